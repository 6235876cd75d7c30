// The art viewer (the menu's V): asks for an art number, sends the picture
// file (unchanged, unless the extras are on: piece.cpp), and after a key asks
// again over the bottom of the picture.  "?" lists the descriptions in
// between, and with the extras on S shows the last piece's SAUCE facts and B
// picks the display speed (pace.cpp); Q or an empty answer goes back.
//
// Conventions: rows and columns are 1-based; the picture is looked up by the
// decimal text of its number in the door's directory.  The door ends through
// std::exit(0), which runs the gallery's exit handler.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gallery/gallery.h"

namespace {

// --- texts: the question, and the question again after the listing; with
// the extras on they name the SAUCE facts' and the display speed's keys too
struct ViewerQuestions {
    const char* ask;
    const char* ask_again;
};
const ViewerQuestions kQuestions[2] = {
    {"\x1b[0;1;32mShow which ANSi? \x1b[0;32m[\x1b[1m1-%u\x1b[0;32m,\x1b[1m?\x1b[0;32m,\x1b[1mQ\x1b[0;32m]  ",
     "\r\n\x1b[0;1;32m\x1b[27CShow which ANSi? \x1b[0;32m[\x1b[1m1-%u\x1b[0;32m,\x1b[1m?\x1b[0;32m,\x1b[1mQ\x1b[0;32m] "},
    {"\x1b[0;1;32mShow which ANSi? \x1b[0;32m[\x1b[1m1-%u\x1b[0;32m,\x1b[1m?\x1b[0;32m,\x1b[1mS\x1b[0;32mauce,"
     "\x1b[1mB\x1b[0;32maud,\x1b[1mQ\x1b[0;32m]  ",
     "\r\n\x1b[0;1;32m\x1b[27CShow which ANSi? \x1b[0;32m[\x1b[1m1-%u\x1b[0;32m,\x1b[1m?\x1b[0;32m,\x1b[1mS\x1b[0;32mauce,"
     "\x1b[1mB\x1b[0;32maud,"
     "\x1b[1mQ\x1b[0;32m] "},
};
const char kNotValidated[] = "File Not Validated By Sysop.";
const char kMissing[] = "File is Missing.  Inform Sysop.";

constexpr int kEntryLength = 5;

// The entry's value as a signed number: leading blanks and a sign are
// accepted, reading stops at the first character that is not a digit, and
// text without digits is 0.  The entry is at most five characters, so the
// value cannot overflow.
long entry_value(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    long v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + (*text++ - '0');
    return negative ? -v : v;
}

void refuse(const char* message) {
    door_newline();
    door_color(12);
    door_puts(message);
    door_newline();
    gallery_pause();
}

void refuse_invalid() {
    door_newline();
    gallery_invalid_input();
    gallery_pause();
}

// The caller's terminal is put back whichever way the viewer ends.
struct PieceLeaves {
    PieceLeaves() = default;
    ~PieceLeaves() { gallery_put_back_piece(); }
    PieceLeaves(const PieceLeaves&) = delete;
    PieceLeaves& operator=(const PieceLeaves&) = delete;
};

}  // namespace

void gallery_view_art() {
    PieceLeaves piece_leaves;
    const ViewerQuestions& questions = kQuestions[gallery_settings.extras ? 1 : 0];
    char entry[kEntryLength + 1] = "";
    for (;;) {
        if (door_leaving.load() == 0) {
            door_color(10);
            gallery_printf_long(questions.ask, unsigned(art_count));
        }
        door_input(entry, kEntryLength);
        while (std::strcmp(entry, "?") == 0 || gallery_piece_facts_key(entry) || gallery_pace_key(entry)) {
            if (gallery_piece_facts_key(entry)) {
                gallery_show_piece_facts();
            } else if (gallery_pace_key(entry)) {
                gallery_pace_choose();
            } else {
                gallery_put_back_piece();
                listing_embedded = 1;
                gallery_list_descriptions();
            }
            door_color(10);
            gallery_printf_long(questions.ask_again, unsigned(art_count));
            door_input(entry, kEntryLength);
        }
        if (entry[0] == '\0' || std::strcmp(entry, "Q") == 0 || std::strcmp(entry, "q") == 0) return;

        long n = entry_value(entry);
        if (n < 1) {
            refuse_invalid();
            return;
        }
        char name[8];
        std::snprintf(name, sizeof name, "%u", unsigned(uint16_t(n)));
        // A picture that is a symbolic link is missing to the caller.
        bool linked = dos_is_link(name);
        if (linked) gallery_note_refused_link(name);
        if (linked || !dos_is_file(name)) {
            char upload[kEntryLength + 5];
            std::snprintf(upload, sizeof upload, "%s.NEW", entry);
            if (dos_exists(upload)) {
                refuse(kNotValidated);
                return;
            }
            if (uint32_t(n) <= art_count) {
                refuse(kMissing);
                return;
            }
        }
        if (uint32_t(n) > art_count) break;
        gallery_display_art(uint32_t(n));
        door_get_key();
        door_goto(24, 25);
    }
    refuse_invalid();
    if (door_leaving.load() != 0) std::exit(0);
}

void gallery_display_art(uint32_t n) {
    char name[8];
    std::snprintf(name, sizeof name, "%u", unsigned(uint16_t(n)));
    gallery_pace_piece(name);
    door_cls();
    door_color(7);
    gallery_show_piece(name);
    door_pace_end();
    gallery_scene_viewed(n);
}
