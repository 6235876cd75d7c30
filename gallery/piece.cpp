// A piece shown as its SAUCE record asks, when the extras are on: the
// caller's terminal identified after the ANSI probe, CTerm's iCE mode and
// the piece's font around the piece, the cells and iCE filters for an
// xterm-class caller, and the SAUCE facts of the last piece at the viewer's question.
// With the extras off a piece is door_show_file's, byte for byte, and the
// rest does nothing.
//
// CTerm's modes change the whole screen, the picture already on it too, so
// they stay while the picture does (the viewer's question is asked over it)
// and are put back when it leaves: before the next piece, the listing, the
// viewer's end and the door's own end.  The xterm filters change only what
// is sent (and the scroll region, put back at once), so they end with the
// display.  Texts are CP437 bytes.
#include <cstdio>
#include <cstring>
#include <string>

#include "art/fonts.h"
#include "art/sauce.h"
#include "gallery/gallery.h"

bool gallery_ansi_answered = false;

namespace {

// --- texts
const char kIceOn[] = "\x1b[?33h";
const char kIceOff[] = "\x1b[?33l";
const char kFontFormat[] = "\x1b[0;%d D";
const char kFontDefault[] = "\x1b[0;0 D";
const char kNoPieceYet[] = "No ANSi shown yet.";
const char kNoSauce[] = "No SAUCE record.";
const char kNoValue[] = "-";
const char kIce[] = "iCE colours";
const char kLetters8[] = "8-pixel letters";
const char kLetters9[] = "9-pixel letters";
const char kNoFlags[] = "none";
const char* const kFactLabels[] = {"Title   ", "Artist  ", "Group   ", "Date    ",
                                   "Size    ", "Font    ", "Flags   "};
constexpr int16_t kLabelColour = 2;
constexpr int16_t kValueColour = 10;
constexpr int16_t kRefusalColour = 12;

// The record, its comments and the Ctrl-Z: all a file's end can hold of them.
constexpr long kSauceTail = long(kSauceSize) + 5 + 64 * 255;

struct PieceState {
    bool shown = false;  // a piece was shown in this call
    Sauce sauce;         // the last one's record
    // --- what the caller's terminal was told for it, still to be put back
    bool ice_mode = false;
    bool font_set = false;
};
PieceState piece;

Sauce sauce_of(const char* name) {
    int handle = dos_open(name, DosAccess::read, DosShare::deny_none);
    if (handle < 0) return Sauce{};
    long size = dos_file_size(handle);
    long want = size < kSauceTail ? size : kSauceTail;
    std::string bytes;
    if (want > 0 && dos_seek(handle, size - want, SEEK_SET) == size - want) {
        bytes.resize(size_t(want));
        long got = 0;
        while (got < want) {
            long n = dos_read(handle, bytes.data() + got, size_t(want - got));
            if (n <= 0) break;
            got += n;
        }
        bytes.resize(size_t(got));
    }
    dos_close(handle);
    return art_read_sauce(bytes);
}

// CTerm's modes for the piece, sent to the caller alone (the local screen
// is an ANSI.SYS, which has neither).
void cterm_lead_in(const Sauce& sauce) {
    const TerminalInfo& t = door_terminal;
    // A CTerm too old for the capability question still knows ?33h.
    if (art_sauce_ice(sauce) && (!t.capabilities_known || t.bright_background)) {
        door_remote_puts(kIceOn);
        piece.ice_mode = true;
    }
    int font = art_cterm_font(sauce.font);
    // Font 0 is the terminal's own: nothing to switch for a piece in it.
    if (t.font_selection && font > 0) {
        char seq[24];
        std::snprintf(seq, sizeof seq, kFontFormat, font);
        door_remote_puts(seq);
        piece.font_set = true;
    }
}

std::string size_text(const Sauce& sauce) {
    int columns = art_sauce_columns(sauce), rows = art_sauce_rows(sauce);
    if (columns == 0 && rows == 0) return kNoValue;
    auto number = [](int n) { return n > 0 ? std::to_string(n) : std::string("?"); };
    return number(columns) + " x " + number(rows);
}

std::string flags_text(const Sauce& sauce) {
    std::string text;
    if (art_sauce_ice(sauce)) text = kIce;
    int spacing = art_sauce_letter_spacing(sauce);
    if (spacing != 0) {
        if (!text.empty()) text += ", ";
        text += spacing == 8 ? kLetters8 : kLetters9;
    }
    return text.empty() ? kNoFlags : text;
}

void refuse(const char* text) {
    door_color(kRefusalColour);
    door_puts(text);
    door_newline();
}

}  // namespace

void gallery_identify_terminal() {
    if (!gallery_settings.extras || !gallery_ansi_answered) return;
    door_terminal_identify();
}

void gallery_show_piece(const char* name) {
    if (!gallery_settings.extras) {
        door_show_file(name, DosLinks::refuse);
        return;
    }
    gallery_put_back_piece();
    piece.sauce = sauce_of(name);
    piece.shown = true;
    if (door_terminal.kind == TerminalKind::cterm) cterm_lead_in(piece.sauce);
    const bool xterm = door_terminal.kind == TerminalKind::xterm;
    if (xterm) door_caller_filters_on(true, art_sauce_ice(piece.sauce));
    door_show_file(name, DosLinks::refuse);
    if (xterm) door_caller_filters_off();
}

void gallery_put_back_piece() {
    if (piece.font_set) door_remote_puts(kFontDefault);
    if (piece.ice_mode) door_remote_puts(kIceOff);
    piece.font_set = false;
    piece.ice_mode = false;
}

bool gallery_piece_facts_key(const char* entry) {
    return gallery_settings.extras && (std::strcmp(entry, "S") == 0 || std::strcmp(entry, "s") == 0);
}

void gallery_show_piece_facts() {
    door_newline();
    if (!piece.shown) return refuse(kNoPieceYet);
    const Sauce& s = piece.sauce;
    if (!s.present || s.damaged) return refuse(kNoSauce);
    const std::string date = art_sauce_date_text(s);
    const std::string values[] = {s.title, s.author, s.group, date, size_text(s), s.font, flags_text(s)};
    static_assert(sizeof values / sizeof values[0] == sizeof kFactLabels / sizeof kFactLabels[0]);
    for (size_t i = 0; i < sizeof kFactLabels / sizeof kFactLabels[0]; i++) {
        door_color(kLabelColour);
        door_puts(kFactLabels[i]);
        door_color(kValueColour);
        door_puts(values[i].empty() ? kNoValue : values[i].c_str());
        door_newline();
    }
}
