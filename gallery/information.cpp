// The information screen (the menu's O): the door's name and release, the
// drop files it reads, and a column of boxes naming boards where the door is
// supported.  Drawn from built-in text only, the same for every caller.
//
// Conventions: rows and columns are 1-based; frames are CP437 single-line box
// characters.  The screen goes out as a series of strings, each but the last
// ending with "save cursor, CR LF" and the next starting with "restore
// cursor", so the line ends between them never move the drawing.
#include <cstdio>
#include <string>
#include <vector>

#include "gallery/gallery.h"

namespace {

const char kClear[] = "\x1b[40m\x1b[2J\x1b[H";  // homed: xterm-like terminals do not home on 2J
const char kTitle[] = "\x1b[0;1mGlyphora v3.20";
const char kFrame[] = "\x1b[0;34m";
const char kSave[] = "\x1b[s\r\n";
const char kRestore[] = "\x1b[u";
const char kEnd[] = "\x1b[0m\r\n";

// The support boxes: board names in bright yellow, the telephone line in green
// with the number in bright green.  The numbers are from the range kept for
// fiction (555-0100 to 555-0199), so no real line is ever dialled from here.
struct SupportEntry {
    const char* board;
    const char* number;
};
const SupportEntry kSupport[] = {
    {.board = "Glyphora Home Board", .number = "(555) 010-0142"},
    {.board = "The Pixel Loft", .number = "(555) 010-0163"},
    {.board = "Block & Shade BBS", .number = "(555) 010-0177"},
    {.board = "Midnight Palette", .number = "(555) 010-0199"},
};
const char kBoardColour[] = "\x1b[1;33m";
const char kLineLabel[] = "\x1b[0;32mTel \x1b[1;32m";

const char* const kDropFileLines[] = {
    "Supports DOOR.SYS, CHAIN.TXT, ",
    "DORINFOx.DEF, PCBOARD.SYS,    ",
    "and CALLINFO.BBS systems.",
};
const char kDropFileColour[] = "\x1b[1;34m";

constexpr int kBoxLeft = 40, kBoxRight = 76, kBoxText = 42;
constexpr int kDropBoxLeft = 6, kDropBoxRight = 38, kDropBoxText = 8, kDropBoxTop = 9;

std::string at(int row, int col) {
    char b[16];
    std::snprintf(b, sizeof b, "\x1b[%d;%dH", row, col);
    return b;
}

std::string border(int row, int left, int right, char first, char last) {
    return at(row, left) + kFrame + first + std::string(size_t(right - left - 1), '\xc4') + last;
}

std::string framed_line(int row, int left, int right, int text_col, const std::string& text) {
    return at(row, left) + kFrame + "\xb3" + at(row, text_col) + text + at(row, right) + kFrame + "\xb3";
}

// Every piece of the screen, in drawing order.
std::vector<std::string> build_screen() {
    std::vector<std::string> pieces;
    pieces.push_back(std::string(kClear) + at(1, 28) + kTitle);
    for (int b = 0; b < 4; b++) {
        int top = 3 + 4 * b;
        pieces.push_back(border(top, kBoxLeft, kBoxRight, '\xda', '\xbf'));
        pieces.push_back(framed_line(top + 1, kBoxLeft, kBoxRight, kBoxText,
                                     std::string(kBoardColour) + kSupport[b].board));
        pieces.push_back(framed_line(top + 2, kBoxLeft, kBoxRight, kBoxText,
                                     std::string(kLineLabel) + kSupport[b].number));
        pieces.push_back(border(top + 3, kBoxLeft, kBoxRight, '\xc0', '\xd9'));
        if (b == 1) {
            pieces.push_back(border(kDropBoxTop, kDropBoxLeft, kDropBoxRight, '\xda', '\xbf'));
            for (int i = 0; i < 3; i++)
                pieces.push_back(framed_line(kDropBoxTop + 1 + i, kDropBoxLeft, kDropBoxRight, kDropBoxText,
                                             std::string(kDropFileColour) + kDropFileLines[i]));
            pieces.push_back(border(kDropBoxTop + 4, kDropBoxLeft, kDropBoxRight, '\xc0', '\xd9'));
        }
    }
    for (size_t i = 0; i < pieces.size(); i++) {
        if (i > 0) pieces[i] = kRestore + pieces[i];
        pieces[i] += i + 1 < pieces.size() ? kSave : kEnd;
    }
    return pieces;
}

}  // namespace

void gallery_show_information() {
    static const std::vector<std::string> screen = build_screen();
    door_goto(13, 1);
    for (const std::string& piece : screen) door_puts_ansi(piece.c_str());
    door_color(9);
    door_get_key();
}
