// glyphdoor --random DROPFILE and glyphdoor --daily DROPFILE: one validated
// piece for the board's logon sequence, with its title and artist, a key
// waited for (not with --no-wait), and the door's end.  They run the door's
// own start-up and ending (drop file, time limit, hang-up, exit status), and
// whatever the extras switch says: they are command forms of their own.
//
// The piece of the day is the same on every node for a date: it is chosen
// from the date (the door's clock) and the validated pieces in number order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "art/hash.h"
#include "catalog/catalog.h"
#include "gallery/gallery.h"

namespace {

enum class LogonForm : uint8_t { none, random, daily };
struct LogonState {
    LogonForm form = LogonForm::none;
    bool wait = true;
};
LogonState logon;

const char kUsage[] = "Usage: glyphdoor --random|--daily DROPFILE [PORTOPTION] [--no-wait]\n";
const char kNoPiece[] = "no validated piece for the logon: nothing shown";
const char kCaption[] = "\x1b[0;1;32m%s";
const char kCaptionArtist[] = "\x1b[0;32m by \x1b[1m%s";
const char kCaptionWait[] = "\x1b[0;32m  [\x1b[1mPress any key\x1b[0;32m]";

constexpr size_t kTitleWidth = 35, kArtistWidth = 20;

// The day's number: FNV-1a over CCYYMMDD, so days that follow each other
// land far apart in the list.
uint64_t day_key() { return art_bytes_hash(gallery_today_text()); }

uint32_t choose(const std::vector<uint32_t>& pieces) {
    if (logon.form == LogonForm::daily) return pieces[day_key() % pieces.size()];
    std::random_device seed;
    std::uniform_int_distribution<size_t> pick(0, pieces.size() - 1);
    return pieces[pick(seed)];
}

}  // namespace

void gallery_logon_piece_form(int argc, char** argv) {
    if (argc < 2) return;
    if (std::strcmp(argv[1], "--random") == 0)
        logon.form = LogonForm::random;
    else if (std::strcmp(argv[1], "--daily") == 0)
        logon.form = LogonForm::daily;
    else
        return;
    // What is left is a door's command line: the drop file and the port option.
    int kept = 1;
    for (int i = 2; i < argc; i++) {
        if (std::strcmp(argv[i], "--no-wait") == 0)
            logon.wait = false;
        else
            argv[kept++] = argv[i];
    }
    for (int i = kept; i < argc; i++) argv[i] = nullptr;
    if (kept < 2 || kept > 3) {
        std::fputs(kUsage, stderr);
        std::exit(2);
    }
}

void gallery_logon_piece() {
    if (logon.form == LogonForm::none) return;
    std::string notice;
    bool open = gallery_scene_open_index(&notice);
    if (!notice.empty()) door_sysop_notice(notice.c_str());
    std::vector<uint32_t> pieces;
    if (open) pieces = catalog_validated();
    if (pieces.empty()) {
        door_sysop_notice(kNoPiece);
        std::exit(0);
    }
    uint32_t n = choose(pieces);
    // Pictures are ANSI whatever the drop file says, as the menu has it.
    colour_enabled = 1;
    door_set_ansi(1);
    gallery_display_art(n);
    CatalogPiece p;
    catalog_piece(n, &p);
    door_goto(24, 1);
    gallery_printf(kCaption, gallery_shown_text(p.title.empty() ? p.description : p.title, kTitleWidth).c_str());
    if (!p.artist.empty()) gallery_printf(kCaptionArtist, gallery_shown_text(p.artist, kArtistWidth).c_str());
    if (logon.wait) {
        door_puts_ansi(kCaptionWait);
        door_get_key();
    }
    std::exit(0);
}
