// The cells filter for xterm-class callers: bytes of a piece in, bytes for
// the caller out, one row each, every row also fed split at every point;
// its start and finish; and its idea of ANSI.SYS's cursor and colours held
// against the real local screen fed the same bytes.
#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.h"
#include "tests/terminal/kit_fixture.h"

namespace {

template <size_t N>
std::string bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The start every row has: the cursor home, the window above the status line.
XtermCellsStart window_start(bool ice = false) {
    XtermCellsStart s;
    s.bottom = 22;
    s.ice = ice;
    return s;
}

std::string filtered(const std::string& in, size_t cut, bool ice) {
    XtermCells f;
    std::string start;
    door_xterm_cells_start(&f, window_start(ice), &start);
    std::string out;
    door_xterm_cells_feed(&f, in.data(), cut, &out);
    door_xterm_cells_feed(&f, in.data() + cut, in.size() - cut, &out);
    return out;
}

TEST(XtermCells, RewritesOnlyWhereXtermWouldDiffer) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
        bool ice = false;
    } cases[] = {
        {"text, colours and moves xterm reads alike pass", "ab\x1b[1;31mc\x1b[10;5H\x1b[3A\x1b[5C\x1b[2D\x1b[K\r\n",
         "ab\x1b[1;31mc\x1b[10;5H\x1b[3A\x1b[5C\x1b[2D\x1b[K\r\n"},
        // The last column.
        {"CR LF after the last column gives ANSI.SYS's blank line", "\x1b[1;80HX\r\n", "\x1b[1;80HX\r\n\r\n"},
        {"a glyph after the last column", "\x1b[1;80HXY", "\x1b[1;80HX\r\nY"},
        {"a backspace after the last column", "\x1b[1;80HX\b", "\x1b[1;80HX\r\n\b"},
        {"a relative move after the last column", "\x1b[1;80HX\x1b[2C", "\x1b[1;80HX\r\n\x1b[2C"},
        {"a move right past column 80", "\x1b[5;70H\x1b[20C", "\x1b[5;70H\x1b[5;80H"},
        {"a position past column 80", "\x1b[3;200H", "\x1b[3;80H"},
        // Scrolls.
        {"a line feed on the bottom row in black", "\x1b[23;1H\n", "\x1b[23;1H\n"},
        {"a line feed on the bottom row under a colour", "\x1b[23;1H\x1b[44m\n",
         "\x1b[23;1H\x1b[44m\x1b[0m\n\x1b[0;37;44m"},
        {"a wrap on the bottom row under a colour", "\x1b[23;80H\x1b[44mXY",
         "\x1b[23;80H\x1b[44mX\r\x1b[0m\n\x1b[0;37;44mY"},
        {"blink is a background in an iCE piece", "\x1b[23;1H\x1b[5m\n", "\x1b[23;1H\x1b[5m\x1b[0m\n\x1b[0;5;37;40m",
         true},
        {"and no background otherwise", "\x1b[23;1H\x1b[5m\n", "\x1b[23;1H\x1b[5m\n"},
        // Below the window.
        {"a position below the window scrolls once, a repeat does not", "\x1b[25;3HA\x1b[25;5HB\x1b[24;1HC",
         "\x1b[23;1H\n\x1b[23;3HA\x1b[23;5HB\x1b[23;1H\n\x1b[23;1HC"},
        {"cursor down past the window", "\x1b[23;4H\x1b[5B", "\x1b[23;4H\x1b[23;1H\n\x1b[23;4H"},
        {"a restore is a position", "\x1b[3;4H\x1b[s\x1b[10;1H\x1b[u", "\x1b[3;4H\x1b[10;1H\x1b[3;4H"},
        // Clears.
        {"a clear homes the cursor", "\x1b[5;5H\x1b[2J", "\x1b[5;5H\x1b[2J\x1b[H"},
        {"any other mode is the whole screen", "\x1b[3J", "\x1b[2J\x1b[H"},
        {"an erase mode ANSI.SYS lacks is nothing", "\x1b[5K", ""},
        // Colours.
        {"reverse with bold brightens what it ends with", "\x1b[1;7;34;43m", "\x1b[0;1;33;44m"},
        {"conceal is the background's colour", "\x1b[8;32;41m", "\x1b[0;31;41m"},
        {"codes ANSI.SYS lacks are nothing", "\x1b[4;31m\x1b[93m", "\x1b[0;31;40m\x1b[0;31;40m"},
        {"38;5;n reads as blink", "\x1b[38;5;33m", "\x1b[0;5;33;40m"},
        {"a sub-parameter sequence is nothing", "\x1b[4:3mX", "X"},
        // What else ANSI.SYS reads its own way.
        {"private modes and other escapes are nothing", "\x1b[?7lA\x1b" "7B\x1b(0xC", "ABC"},
        {"a TAB is DOS's blanks", "a\tb", "a       b"},
        {"NUL, C0 glyphs and DEL take a blank cell", std::string("\0x\x01\x7f\x18", 5), " x   "},
        {"a control inside a sequence comes first", "\x1b[1\r;5H", "\r\x1b[1;5H"},
        {"an unknown command is nothing", "\x1b[2LX\x1b[6n", "X"},
    };
    for (const Case& c : cases) {
        for (size_t cut = 0; cut <= c.in.size(); cut++)
            EXPECT_EQ(filtered(c.in, cut, c.ice), c.out) << c.name << " cut " << cut;
    }
}

TEST(XtermCells, TheWindowIsTheScrollRegionForThePiece) {
    XtermCellsStart s = window_start();
    s.row = 3;
    s.col = 4;
    XtermCells f;
    std::string out;
    door_xterm_cells_start(&f, s, &out);
    EXPECT_EQ(out, "\x1b[1;23r\x1b[4;5H");
    out.clear();
    door_xterm_cells_feed(&f, "\x1b[23;80HX\x1b[", 11, &out);  // ends inside a sequence
    EXPECT_EQ(out, "\x1b[23;80HX\r\n");
    out.clear();
    door_xterm_cells_finish(&f, &out);
    EXPECT_EQ(out, "\x1b[r\x1b[23;1H");

    // The whole screen (the local copy off): nothing to set or put back.
    out.clear();
    door_xterm_cells_start(&f, XtermCellsStart{}, &out);
    door_xterm_cells_feed(&f, "\x1b[25;1HA", 8, &out);
    door_xterm_cells_finish(&f, &out);
    EXPECT_EQ(out, "\x1b[25;1HA");
}

// Through the output layer, the local screen fed the same bytes as the
// filter: after each piece the filter's cursor and colours are the local
// screen's, and it never sends the cursor below the window.
class XtermCellsOnTheLine : public kit_test::KitTest {};

TEST_F(XtermCellsOnTheLine, KeepsTheLocalScreensCursorAndColours) {
    const std::string pieces[] = {
        "\x1b[2J" + std::string(80, 'x') + "\r\n" + std::string(79, 'y') + "\x1b[0;1;44mzz\r\n",
        "\x1b[23;75H" + std::string(30, '#') + "\n\n\x1b[25;1H\x1b[25;9H\x1b[24;1H\x1b[99B\x1b[s\x1b[1;1H\x1b[u",
        "\x1b[10;10H\x1b[1;7;8;35;42m\x1b[28;27;22mA\x1b[38;5;33;4;93mB\x1b[?7l\x1b(0C\x1b[;m\x1b[J",
        bytes("\x1b[5;5Ha\tb\t\0\x01\x7f\x08\x08\x1b[1\r;3H\x1b[200C\x1b[200D\x1b[0K\x1b[2K\x1b[3J"),
    };
    for (const std::string& piece : pieces) {
        SCOPED_TRACE(piece);
        door_caller_filters_off();
        XtermCellsStart s;
        s.row = door_local_row() - 1;
        s.col = door_local_column() - 1;
        s.bottom = window_bottom;
        s.remembered_row = door_local_clamped_row();
        s.console = *platform_ansi_console();
        XtermCells f;
        std::string out;
        door_xterm_cells_start(&f, s, &out);
        for (size_t i = 0; i < piece.size(); i += 7) {
            size_t n = std::min<size_t>(7, piece.size() - i);
            door_local_write_ansi(piece.data() + i, n);
            door_xterm_cells_feed(&f, piece.data() + i, n, &out);
            EXPECT_EQ(f.row, door_local_row() - 1) << "after byte " << i + n;
            EXPECT_EQ(f.col, door_local_column() - 1) << "after byte " << i + n;
            EXPECT_EQ(f.console.attr, platform_ansi_console()->attr) << "after byte " << i + n;
            EXPECT_EQ(f.remembered_row, door_local_clamped_row()) << "after byte " << i + n;
        }
        EXPECT_EQ(out.find("\x1b[24;"), std::string::npos);
        EXPECT_EQ(out.find("\x1b[25;"), std::string::npos);
    }
}

TEST_F(XtermCellsOnTheLine, OnlyTheCallersCopyChangesAndBothFiltersApply) {
    door_caller_filters_on(true, true);
    door_puts_ansi("\x1b[5;44m\x1b[1;80HX\r\n");
    door_caller_filters_off();
    door_puts_ansi("\x1b[1;80HY\r\n");
    EXPECT_EQ(kit_test::line_bytes(),
              "\x1b[1;23r\x1b[1;1H"         // the window as the scroll region
              "\x1b[104m\x1b[1;80HX\r\n\r\n"  // blink made iCE, the wrap's own line end
              "\x1b[r\x1b[3;1H"               // the whole screen back, the cursor where it was
              "\x1b[1;80HY\r\n");             // then the door's bytes as they are
    VideoScreen* screen = platform_screen();
    EXPECT_EQ(screen->chars[0][79], 'Y');
    EXPECT_EQ(screen->attrs[0][79], 0x80 | 0x10 | 0x07);  // the local screen keeps the piece's blink
}

}  // namespace
