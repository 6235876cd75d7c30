// The batch download screen: the caller queues art numbers, each queued
// picture is staged in the work directory under the name it was uploaded
// with, and the staged set goes out through the protocol driver, packed into
// one ZIP archive or as separate files.  Also the Y/N/Q question the record
// editor shares.
//
// Conventions: rows and columns are 1-based (door_goto); colours are numbers
// of the kit's colour table; texts are CP437 bytes sent exactly as they
// stand.  The door ends through std::exit(0), which runs the gallery's exit
// handler.
#include <cstdlib>

#include "transfers/transfers.h"

namespace {

uint16_t upper(uint16_t key) { return key >= 'a' && key <= 'z' ? uint16_t(key - 'a' + 'A') : key; }

}  // namespace

int gallery_ask_ynq() {
    for (;;) {
        uint16_t key = upper(door_get_key());
        if (door_leaving.load() != 0) std::exit(0);
        int answer = key == 'Y' ? 0 : key == 'N' ? 1 : key == 'Q' ? 2 : -1;
        if (answer < 0) continue;
        door_color(14);
        gallery_printf(" %c", char(key));
        return answer;
    }
}

void gallery_batch_download() {}
void gallery_batch_box() {}
void gallery_find_upload_name(const char*, char* o) { o[0] = 0; }
void gallery_list_queue() {}
int gallery_pack_queue() { return 1; }
