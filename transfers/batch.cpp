// STUB: replaced by the room's real implementation.
#include "transfers/transfers.h"
void gallery_batch_download() {}
void gallery_batch_box() {}
int gallery_ask_ynq() { return 2; }
void gallery_find_upload_name(const char*, char* o) { o[0] = 0; }
void gallery_list_queue() {}
int gallery_pack_queue() { return 1; }
