// The console driver: bytes in, cells, cursor and attribute out; and every
// effect reaching the screen as an int 10h call through the vector table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace {
struct Cell {
    int row, col;
    uint8_t ch, attr;
};

struct Case {
    const char* name;
    std::vector<std::string> writes;  // fed in turn: sequences split across writes
    int want_row, want_col;
    uint8_t want_attr;        // the console's current attribute
    std::vector<Cell> cells;  // cells that must hold these
};

class AnsiConsoleTest : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_set_vector(kVecVideo, bios_video_handler);
        *platform_screen() = VideoScreen{};
    }
    void TearDown() override { platform_set_vector(kVecVideo, bios_video_handler); }

    void feed(AnsiConsole* c, const std::string& bytes) {
        for (char b : bytes) ansi_console_putc(c, uint8_t(b));
    }
};

const std::string k17Zeros = "0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0;0";
}  // namespace

TEST_F(AnsiConsoleTest, InterpretsSequences) {
    // clang-format off
    const Case cases[] = {
        {"printable bytes advance", {"AB"}, 0, 2, 0x07, {{0, 0, 'A', 0x07}, {0, 1, 'B', 0x07}}},
        {"bold yellow", {"\x1b[1;33mX"}, 0, 1, 0x0E, {{0, 0, 'X', 0x0E}}},
        {"red on white", {"\x1b[0;31;47m"}, 0, 0, 0x74, {}},
        {"blinking blue", {"\x1b[5;34m"}, 0, 0, 0x81, {}},
        {"reverse", {"\x1b[7m"}, 0, 0, 0x70, {}},
        {"empty SGR resets", {"\x1b[1;44m\x1b[m"}, 0, 0, 0x07, {}},
        {"colours keep the other half", {"\x1b[42m\x1b[35m"}, 0, 0, 0x25, {}},
        {"bold off keeps the colour", {"\x1b[1;36m\x1b[22m"}, 0, 0, 0x03, {}},
        {"position", {"\x1b[10;20H*"}, 9, 20, 0x07, {{9, 19, '*', 0x07}}},
        {"position with f", {"\x1b[3;4f"}, 2, 3, 0x07, {}},
        {"position defaults", {"\x1b[5;5H\x1b[H"}, 0, 0, 0x07, {}},
        {"column only", {"\x1b[;5H"}, 0, 4, 0x07, {}},
        {"position clamped", {"\x1b[99;999H"}, 24, 79, 0x07, {}},
        {"relative moves", {"\x1b[5;5H\x1b[2A\x1b[3C"}, 2, 7, 0x07, {}},
        {"moves default to one", {"\x1b[5;5H\x1b[A\x1b[D\x1b[B\x1b[B\x1b[C"}, 5, 4, 0x07, {}},
        {"moves stop at the edges", {"\x1b[2;2H\x1b[9A\x1b[9D"}, 0, 0, 0x07, {}},
        {"down stops at row 25", {"\x1b[40B\x1b[100C"}, 24, 79, 0x07, {}},
        {"save and restore", {"\x1b[4;6H\x1b[s\x1b[20;1Hxyz\x1b[u"}, 3, 5, 0x07, {}},
        {"wrap at column 80", {"\x1b[6;80HXY"}, 6, 1, 0x07, {{5, 79, 'X', 0x07}, {6, 0, 'Y', 0x07}}},
        {"clear screen homes", {"abc\x1b[12;12Hd\x1b[2J"}, 0, 0, 0x07, {{0, 0, ' ', 0x07}, {11, 11, ' ', 0x07}}},
        {"clear with the colour", {"\x1b[44m\x1b[2J"}, 0, 0, 0x17, {{24, 79, ' ', 0x17}}},
        {"erase to end of line", {"ABCDE\x1b[1;3H\x1b[K"}, 0, 2, 0x07, {{0, 1, 'B', 0x07}, {0, 2, ' ', 0x07}, {0, 4, ' ', 0x07}}},
        {"erase to start of line", {"ABCDE\x1b[1;3H\x1b[1K"}, 0, 2, 0x07, {{0, 2, ' ', 0x07}, {0, 3, 'D', 0x07}}},
        {"erase below", {"\x1b[3;1Hx\x1b[2;1Hyz\x1b[1;2H\x1b[J"}, 0, 1, 0x07, {{1, 0, ' ', 0x07}, {2, 0, ' ', 0x07}}},
        {"CR LF", {"AB\r\nC"}, 1, 1, 0x07, {{1, 0, 'C', 0x07}}},
        {"backspace is not destructive", {"AB\bC"}, 0, 2, 0x07, {{0, 0, 'A', 0x07}, {0, 1, 'C', 0x07}}},
        {"tab to the next stop of 8", {"A\tB"}, 0, 9, 0x07, {{0, 1, ' ', 0x07}, {0, 8, 'B', 0x07}}},
        {"control bytes are glyphs", {"\x1b[31m\x03"}, 0, 1, 0x04, {{0, 0, 0x03, 0x04}}},
        {"CP437 bytes", {"\xC4\xB3\xDB"}, 0, 3, 0x07, {{0, 0, 0xC4, 0x07}, {0, 2, 0xDB, 0x07}}},
        // Split writes: the parser keeps its place between calls.
        {"split after ESC", {"\x1b", "[1;33mX"}, 0, 1, 0x0E, {{0, 0, 'X', 0x0E}}},
        {"split inside a parameter", {"\x1b[1", "0;2", "0H*"}, 9, 20, 0x07, {{9, 19, '*', 0x07}}},
        {"split before the final", {"\x1b[0;31;47", "m"}, 0, 0, 0x74, {}},
        // Unknown and malformed sequences vanish without a trace.
        {"unknown final", {"\x1b[5zA"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"private mode", {"\x1b[?25lA"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"status report ignored", {"\x1b[6nA"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"charset designation", {"\x1b(BA"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"two-byte escape", {"\x1b" "7A"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"cancel mid-sequence", {"\x1b[31\x18" "A"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
        {"ESC restarts a sequence", {"\x1b[3\x1b[1mA"}, 0, 1, 0x0F, {{0, 0, 'A', 0x0F}}},
        {"CR inside a sequence is carried out", {"xy\x1b[3\r1mA"}, 0, 1, 0x04, {{0, 0, 'A', 0x04}}},
        {"high byte ends a broken sequence", {"\x1b[12\xDB"}, 0, 1, 0x07, {{0, 0, 0xDB, 0x07}}},
        {"parameters past 16 are dropped", {"\x1b[" + k17Zeros + ";31m"}, 0, 0, 0x07, {}},
        {"huge parameter is capped", {"\x1b[5;5H\x1b[99999999999999999999A"}, 0, 4, 0x07, {}},
        {"sub-parameters are ignored", {"\x1b[38:5:1mA"}, 0, 1, 0x07, {{0, 0, 'A', 0x07}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        *platform_screen() = VideoScreen{};
        AnsiConsole con;
        for (const std::string& w : c.writes) feed(&con, w);
        const VideoScreen& s = *platform_screen();
        EXPECT_EQ(s.row, c.want_row) << c.name;
        EXPECT_EQ(s.col, c.want_col) << c.name;
        EXPECT_EQ(con.attr, c.want_attr) << c.name;
        for (const Cell& cell : c.cells) {
            EXPECT_EQ(s.chars[cell.row][cell.col], cell.ch)
                << c.name << " at " << cell.row << "," << cell.col;
            EXPECT_EQ(s.attrs[cell.row][cell.col], cell.attr)
                << c.name << " at " << cell.row << "," << cell.col;
        }
    }
}

TEST_F(AnsiConsoleTest, LineFeedOnTheLastRowScrollsTheScreen) {
    AnsiConsole con;
    feed(&con, "top\x1b[25;1Hbottom\n");
    const VideoScreen& s = *platform_screen();
    EXPECT_EQ(s.row, 24);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.chars[23]), 6), "bottom");
    EXPECT_EQ(s.chars[0][0], ' ');
}

namespace {
struct Call {
    uint8_t ah, al;
    uint16_t cx, dx;
};
std::vector<Call> recorded;
IntHandler passed_to = nullptr;
void recording_hook(Regs& r) {
    recorded.push_back({r.ah(), r.al(), r.cx, r.dx});
    passed_to(r);
}

std::string describe(const std::vector<Call>& calls) {
    std::string out;
    char buf[32];
    for (const Call& c : calls) {
        std::snprintf(buf, sizeof buf, "%02X/%02X ", c.ah, c.al);
        out += buf;
    }
    return out;
}
}  // namespace

TEST_F(AnsiConsoleTest, EveryEffectGoesThroughVector10h) {
    struct Case {
        const char* name;
        const char* setup;  // fed before recording
        const char* bytes;
        const char* want;  // AH/AL of each call, in order
    };
    // clang-format off
    const Case cases[] = {
        {"printable: write, read cursor, move", "", "A", "09/41 03/00 02/00 "},
        {"control bytes by teletype", "", "\r\n\b\a", "0E/0D 0E/0A 0E/08 0E/07 "},
        {"wrap as CR LF", "\x1b[1;80H", "Z", "09/5A 03/00 0E/0D 0E/0A "},
        {"clear screen: blank and home", "", "\x1b[2J", "06/00 02/00 "},
        {"erase to end of line", "", "\x1b[K", "03/00 06/00 "},
        {"cursor position", "", "\x1b[25;1H", "02/00 "},
        {"SGR makes no call", "", "\x1b[1;31m", ""},
    };
    // clang-format on
    passed_to = bios_video_handler;
    platform_set_vector(kVecVideo, recording_hook);
    for (const Case& c : cases) {
        AnsiConsole con;
        feed(&con, c.setup);
        recorded.clear();
        feed(&con, c.bytes);
        EXPECT_EQ(describe(recorded), c.want) << c.name;
    }
    // The full clear covers rows 0-24 (the door's hook is what spares the
    // status rows), and the move to row 25 arrives as row 24 (0-based).
    AnsiConsole con;
    recorded.clear();
    feed(&con, "\x1b[2J\x1b[25;1H");
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[0].cx, 0x0000);
    EXPECT_EQ(recorded[0].dx, 0x184F);
    EXPECT_EQ(recorded[2].dx, 0x1800);
}

TEST_F(AnsiConsoleTest, DosConsoleHandler) {
    AnsiConsole* con = platform_ansi_console();
    *con = AnsiConsole{};
    Regs r;
    r.ax = 0x0200;
    r.dx = 'H';
    dos_console_handler(r);
    EXPECT_FALSE(r.carry);
    EXPECT_EQ(platform_screen()->chars[0][0], 'H');

    const char text[] = "\x1b[1;33mi!";
    for (uint16_t handle : {1, 2}) {
        Regs w;
        w.ax = 0x4000;
        w.bx = handle;
        w.cx = uint16_t(sizeof text - 1);
        w.ptr = text;
        dos_console_handler(w);
        EXPECT_FALSE(w.carry) << "handle " << handle;
        EXPECT_EQ(w.ax, sizeof text - 1) << "handle " << handle;
    }
    EXPECT_EQ(platform_screen()->chars[0][1], 'i');
    EXPECT_EQ(platform_screen()->attrs[0][1], 0x0E);
    EXPECT_EQ(platform_screen()->col, 5);

    struct Refused {
        const char* name;
        uint16_t ax, bx;
    };
    // clang-format off
    const Refused refused[] = {
        {"write to a file handle", 0x4000, 5},
        {"write to standard input", 0x4000, 0},
        {"another function", 0x0900, 0},
    };
    // clang-format on
    for (const Refused& c : refused) {
        Regs q;
        q.ax = c.ax;
        q.bx = c.bx;
        q.cx = 3;
        q.ptr = "abc";
        dos_console_handler(q);
        EXPECT_TRUE(q.carry) << c.name;
    }
    EXPECT_EQ(platform_screen()->col, 5);  // nothing refused reached the screen
}
