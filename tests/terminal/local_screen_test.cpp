// The local screen: the hooks keep every kind of console output inside rows
// 1 to 23 and the status line on rows 24 and 25 standing; the primitives and
// the local keyboard poll.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "tests/terminal/kit_fixture.h"

using namespace kit_test;

namespace {
const std::string kStatus24 = "status line, row 24";
const std::string kStatus25 = "status line, row 25";

class LocalScreen : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        if (!video_is_real()) GTEST_SKIP() << "virtual screen not present yet";
        *platform_ansi_console() = AnsiConsole{};  // no sequence or colour left from another test
        put_screen_text(1, 1, "top row");
        put_screen_text(23, 1, "bottom text row");
        put_screen_text(24, 1, kStatus24, 0x70);
        put_screen_text(25, 1, kStatus25, 0x70);
    }
    void expect_status_standing(const char* what) {
        EXPECT_EQ(screen_row(24).substr(0, kStatus24.size()), kStatus24) << what;
        EXPECT_EQ(screen_row(25).substr(0, kStatus25.size()), kStatus25) << what;
        EXPECT_EQ(platform_screen()->attrs[24][0], 0x70) << what;
    }
    int row() { return platform_screen()->row + 1; }
    int col() { return platform_screen()->col + 1; }

    // The bytes shown three ways: every byte through display output, one
    // write, and a display's segments gathered (split inside sequences);
    // the screen, cursor, attribute, console state and remembered row must
    // come out alike.
    void expect_ways_agree(const char* name, int start_row, const std::string& bytes, uint8_t bottom) {
        enum Way { byte_by_byte, one_write, gathered, kWays };
        VideoScreen shown[kWays];
        AnsiConsole console[kWays];
        uint8_t attribute[kWays] = {};
        int after_move_below[kWays] = {};
        for (int way = 0; way < kWays; way++) {
            // The same start for each: screen, status rows, window, console
            // state and the hook's remembered row (a move below the window).
            door_local_gotoxy(24, 1);
            *platform_ansi_console() = AnsiConsole{};
            video_scroll_up(platform_screen(), 0, 0x07, 0, 0, 24, 79);
            put_screen_text(1, 1, "top row");
            put_screen_text(24, 1, kStatus24, 0x70);
            put_screen_text(25, 1, kStatus25, 0x70);
            video_set_cursor(platform_screen(), start_row, 0);
            window_bottom = bottom;
            door_set_attribute(7);
            if (way == byte_by_byte) {
                for (char b : bytes) {
                    Regs r;
                    r.set_ah(0x02);
                    r.set_dl(uint8_t(b));
                    platform_int(kVecDos, r);
                }
            } else if (way == one_write) {
                door_local_write_ansi(bytes.data(), bytes.size());
            } else {
                door_local_defer(true);
                for (size_t at = 0; at < bytes.size(); at += 253)
                    door_local_write_ansi(bytes.data() + at, std::min<size_t>(253, bytes.size() - at));
                door_local_defer(false);
            }
            video_snapshot(platform_screen(), &shown[way]);
            console[way] = *platform_ansi_console();
            attribute[way] = door_get_attribute();
            // The remembered row shows in whether a move below the window
            // scrolls.
            door_local_write_ansi("\x1b[25;1H", 6);
            after_move_below[way] = platform_screen()->chars[0][0];
            window_bottom = 22;
        }
        for (int way = one_write; way < kWays; way++) {
            SCOPED_TRACE(std::string(name) + (way == one_write ? ", one write" : ", gathered"));
            EXPECT_EQ(std::memcmp(shown[0].chars, shown[way].chars, sizeof shown[0].chars), 0);
            EXPECT_EQ(std::memcmp(shown[0].attrs, shown[way].attrs, sizeof shown[0].attrs), 0);
            EXPECT_EQ(shown[0].row, shown[way].row);
            EXPECT_EQ(shown[0].col, shown[way].col);
            EXPECT_EQ(attribute[0], attribute[way]);
            EXPECT_EQ(after_move_below[0], after_move_below[way]);
            EXPECT_EQ(console[0].state, console[way].state);
            EXPECT_EQ(console[0].attr, console[way].attr);
            EXPECT_EQ(console[0].saved_row, console[way].saved_row);
            EXPECT_EQ(console[0].saved_col, console[way].saved_col);
        }
        if (start_row < 23 && bottom < 23) expect_status_standing(name);
    }
};

TEST_F(LocalScreen, EightyCharactersFromRow23ScrollOnlyTheWindow) {
    door_local_gotoxy(23, 1);
    std::string text(80, 'x');
    door_local_puts(text.c_str());
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(col(), 1);
    EXPECT_EQ(screen_row(22), text);
    EXPECT_EQ(screen_row(23), std::string(80, ' '));
    EXPECT_EQ(screen_row(1).substr(0, 7), "       ") << "row 1 scrolled away";
    expect_status_standing("after the wrap");
}

TEST_F(LocalScreen, ConsoleLineFeedOnRow23ScrollsTheWindow) {
    door_local_gotoxy(23, 5);
    door_local_puts_ansi("\n");
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(screen_row(22).substr(0, 15), "bottom text row");
    expect_status_standing("after the line feed");

    // Above the bottom row a line feed is an ordinary one.
    door_local_gotoxy(10, 1);
    std::string row22 = screen_row(22);
    door_local_puts_ansi("\n");
    EXPECT_EQ(row(), 11);
    EXPECT_EQ(screen_row(22), row22);
}

TEST_F(LocalScreen, CursorMovesBelowTheWindowLandOnRow23) {
    door_local_gotoxy(5, 1);
    door_local_puts_ansi("\x1b[25;1H");
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(screen_row(22).substr(0, 15), "bottom text row") << "one scroll made room";
    door_local_puts_ansi("\x1b[25;1H");
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(screen_row(22).substr(0, 15), "bottom text row") << "a repeat does not scroll again";
    EXPECT_EQ(screen_row(21).substr(0, 15), std::string(15, ' '));
    expect_status_standing("after the moves");
}

TEST_F(LocalScreen, FullClearSparesTheStatusLine) {
    door_local_puts_ansi("\x1b[2J");
    for (int r = 1; r <= 23; r++) EXPECT_EQ(screen_row(r), std::string(80, ' ')) << "row " << r;
    expect_status_standing("after the clear");
}

TEST_F(LocalScreen, ProgramOutputThroughTheStandardHandlesScrollsInTheWindow) {
    door_local_gotoxy(23, 1);
    const char text[] = "child\r\nline";
    for (uint16_t handle : {uint16_t(1), uint16_t(2)}) {
        Regs r;
        r.set_ah(0x40);
        r.bx = handle;
        r.cx = uint16_t(std::strlen(text));
        r.ptr = text;
        platform_int(kVecDos, r);
        EXPECT_FALSE(r.carry) << "handle " << handle;
        EXPECT_EQ(r.ax, r.cx) << "handle " << handle;
    }
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(screen_row(23).substr(0, 4), "line");
    expect_status_standing("after the child's output");
}

TEST_F(LocalScreen, VideoWritesSetTheTextAttribute) {
    door_set_attribute(7);
    door_local_puts_ansi("\x1b[1;33mX");
    EXPECT_EQ(door_get_attribute(), 0x0E);
}

TEST_F(LocalScreen, StatusLineWritesNeverScroll) {
    door_window_full();
    EXPECT_EQ(window_bottom, 24);
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(col(), 1);
    status_line_busy.store(1);
    door_local_gotoxy(24, 80);
    door_local_write("A");
    EXPECT_EQ(row(), 25);
    EXPECT_EQ(col(), 1);
    door_local_write("B");
    EXPECT_EQ(screen_row(24)[79], 'A');
    EXPECT_EQ(screen_row(25)[0], 'B');
    EXPECT_EQ(screen_row(1).substr(0, 7), "top row");
    door_window_text();
    status_line_busy.store(0);
    EXPECT_EQ(window_bottom, 22);
    EXPECT_EQ(row(), 23);
    EXPECT_EQ(col(), 2);
}

TEST_F(LocalScreen, ScreenOffBlanksEverythingAndAsksForARefresh) {
    door_screen_off();
    for (int r = 1; r <= 25; r++) EXPECT_EQ(screen_row(r), std::string(80, ' ')) << "row " << r;
    EXPECT_EQ(row(), 1);
    EXPECT_EQ(col(), 1);
    EXPECT_EQ(window_bottom, 24);
    EXPECT_EQ(status_refresh_request.load(), 1);
}

TEST_F(LocalScreen, RowAndColumnAreOneBased) {
    door_local_gotoxy(12, 34);
    EXPECT_EQ(door_local_row(), 12);
    EXPECT_EQ(door_local_column(), 34);
}

TEST_F(LocalScreen, LocalKeys) {
    struct Case {
        uint16_t word;
        int result;
        uint16_t last;
        uint16_t extended;
    };
    const Case cases[] = {
        {0x1E61, 1, 'a', 0},        // a
        {0x1C0D, 1, 13, 0},         // Enter
        {0x3B00, 2, 0x3B00, 0x3B00},  // F1: not a hot key
        {0x5000, 2, 0x5000, 0x5000},  // Down
    };
    for (const Case& c : cases) {
        platform_key_push(c.word);
        EXPECT_EQ(door_poll_local_key(), c.result) << std::hex << c.word;
        EXPECT_EQ(last_local_key, c.last) << std::hex << c.word;
        EXPECT_EQ(extended_key, c.extended) << std::hex << c.word;
        EXPECT_EQ(extended_key_local, c.extended ? 1 : 0) << std::hex << c.word;
    }
    EXPECT_EQ(door_poll_local_key(), 0);
    EXPECT_EQ(last_local_key, 0);
}
}  // namespace

namespace {
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Coloured lines of block characters, as the gallery's pictures are.
std::string block_lines(int lines) {
    std::string out;
    for (int n = 0; n < lines; n++) {
        out += "\x1b[" + std::to_string(30 + n % 8) + (n % 3 ? ";1m" : "m");
        for (int i = 0; i < 79; i++) out += char(0xB0 + (i + n) % 4);
        out += "\r\n";
    }
    return out;
}
}  // namespace

TEST_F(LocalScreen, RunsThroughTheHooksShowWhatByteByByteOutputShows) {
    // door_local_write_ansi hands the bytes to the console's windowed writes
    // (the hooks' rules on the cells directly), and a display gathers them
    // and shows them in large pieces; the screen, the cursor, the attribute
    // and the remembered row must come out as when every byte passes display
    // output on its own through the hooks.
    struct Case {
        const char* name;
        int start_row;  // 0-based cursor at the start (set on the screen itself)
        std::string bytes;
        uint8_t bottom = 22;  // the window's bottom row
    };
    const std::string line79(79, 'a');
    const std::string demo = std::string(GLYPHORA_SOURCE_DIR) + "/demo/";
    const Case cases[] = {
        {"wrap on the bottom row", 0, "\x1b[23;75H" + std::string(90, 'w') + "end"},
        {"line feeds on the bottom row", 0, "\x1b[22;1Hone\r\ntwo\r\nthree\nfour"},
        {"a row written to its last column", 0, "\x1b[10;1H" + line79 + "b" + "next"},
        {"a move below the window", 0, "\x1b[23;1H\x1b[25;5Hlow text\x1b[24;1Hagain"},
        {"a cursor left below the window: one cell there, then the window", 24, "low text"},
        {"colours inside a run, a sequence across lines", 0,
         std::string("\x1b[1;31mred\x1b[44m blue\r\n\x1b[0m\x1b[") + "5;9Hx\x1b[2Jhome"},
        {"NULs, tabs and controls", 0, std::string("a\0b\tc\x08" "d\x07" "e\x18" "f", 12)},
        {"the demo pictures", 0, file_bytes(demo + "2") + file_bytes(demo + "3") + file_bytes(demo + "4") +
                                     file_bytes(demo + "5")},
        {"a long scroll, a clear in the middle, moves up and back", 3,
         block_lines(700) + "\x1b[s\x1b[5Aup\x1b[u\x1b[2J\x1b[1;44m" + block_lines(40) +
             "\x1b[3;3H\x1b[1Kx\x1b[0J\x1b[10;70H" + line79 + "\x1b[K"},
        {"erasing below the window, a cursor there", 24, "a\x1b[2Kb\x1b[Jc\x1b[1Jd\x1b[25;1He"},
        {"the whole screen as the window", 0, block_lines(60) + "\x1b[25;1Hlast row" + line79 + "\n", 24},
        {"a short window", 0, block_lines(30) + "\x1b[20;1Hbelow" + "\x1b[12;1Hx\n\n", 10},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.bytes.size(), 0u) << c.name;
        expect_ways_agree(c.name, c.start_row, c.bytes, c.bottom);
    }
}

TEST_F(LocalScreen, ArbitraryBytesThroughTheHooksShowWhatByteByByteOutputShows) {
    // Text, line ends, controls and every kind of sequence the console knows
    // (and some it drops), mixed at random with a fixed seed, from starts on
    // and below the window, in windows of every height.
    std::mt19937 rng(2312);
    const char* const finals = "ABCDHJKfmsulh";
    for (int n = 0; n < 150; n++) {
        std::string bytes;
        while (bytes.size() < 2000) {
            switch (rng() % 8) {
                case 0:
                case 1:
                    bytes += std::string(rng() % 120, char('A' + rng() % 26));
                    break;
                case 2:
                    bytes += rng() % 2 ? "\r\n" : "\n";
                    break;
                case 3: {
                    bytes += "\x1b[";
                    if (rng() % 8 == 0) bytes += '?';
                    for (unsigned p = rng() % 4; p > 0; p--) bytes += std::to_string(rng() % 30) + (p > 1 ? ";" : "");
                    bytes += finals[rng() % 13];
                    break;
                }
                case 4:
                    bytes += "\x1b[" + std::to_string(30 + rng() % 18) + ";" + std::to_string(1 + rng() % 7) + "m";
                    break;
                case 5:
                    bytes += char("\t\x08\x07\x18\x1a\x1b\x00\x01"[rng() % 8]);
                    break;
                default:
                    bytes += char(0x80 + rng() % 128);
                    break;
            }
        }
        const uint8_t bottoms[] = {22, 24, 10, 0};
        std::string name = "random bytes " + std::to_string(n);
        expect_ways_agree(name.c_str(), int(rng() % 25), bytes, bottoms[n % 4]);
    }
}

TEST_F(LocalScreen, AGatheredDisplayIsShownBeforeAnythingElseTouchesTheScreen) {
    // While a display gathers its local copy, the cursor read back, the
    // attribute, plain text and a wait of the door each find every byte
    // before them shown.
    const std::string first = block_lines(30) + "\x1b[1;33mhalf";
    door_local_defer(true);
    door_local_write_ansi(first.data(), first.size());
    EXPECT_EQ(door_local_row(), 23);
    EXPECT_EQ(door_local_column(), 5);
    EXPECT_EQ(door_get_attribute(), 0x0E);
    door_local_puts(" plain");
    door_local_write_ansi("\r\nnext", 6);
    platform_delay_ms(1);
    EXPECT_EQ(screen_row(22).substr(0, 9), "half plai");
    EXPECT_EQ(screen_row(23).substr(0, 4), "next");
    door_local_defer(false);
    expect_status_standing("after the display");
}
