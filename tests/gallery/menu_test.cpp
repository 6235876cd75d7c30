// The main menu: the real door with the caller on a socket pair (the bytes the
// caller receives, byte for byte), and the menu drawn in-process on the
// virtual local screen.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/terminal/kit_fixture.h"

namespace {

const char kWhite[] = "\x1b[1;37m";
const char kCyan[] = "\x1b[0;36m";
const char kQuestion[] = "\x1b[11;1H\x1b[1;33m                          Are you sure [Y/N]? ";
const char kSysopBox[] = "\x1b[41m\xdf\x1b[0;31m[\x1b[1m%\x1b[0;31m]\x1b[1mSysop Functions\x1b[41m\xdf\x1b[40m";

std::string item(bool lit, int row, char letter) {
    return std::string(lit ? kWhite : kCyan) + "\x1b[" + std::to_string(row) + ";4H[" + letter + "]";
}
const std::string kMenuDrawn = item(true, 5, 'S');

std::string door_sys(const char* name, const char* graphics) {
    std::vector<std::string> lines = {
        "COM1:", "2400", "8", "1", "19200", "Y", "N", "N", "N", name, "DALLAS", "214 555-1212",
        "214 555-1213", "SECRET", "20", "5", "12/19/26", "3600", "60", graphics, "23", "N", "1", "1",
        "12/31/99", "5", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS", "C:\\BBS", "SYSOP", "JOHN",
        "00:00", "N", "Y", "N", "7", "0", "12/19/26", "00:00", "00:00", "0", "0", "0", "0", "none", "0", "0",
    };
    std::string out;
    for (const std::string& l : lines) out += l + "\r\n";
    return out;
}

class Menu : public ::testing::Test {
protected:
    void start(const char* name = "JOHN SMITH", const char* graphics = "GR") {
        copy_demo_gallery(dir);
        dir.write("DOOR.SYS", door_sys(name, graphics));
        DoorOptions o;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}};
        ASSERT_TRUE(door.start(o));
        ASSERT_TRUE(door.read_until("\x1b[6n")) << door.received();
        door.send("\x1b[1;1R");
        ASSERT_TRUE(door.read_until(kMenuDrawn)) << door.received();
    }
    // Send keys and wait for exactly `expect` to arrive.
    void step(const std::string& keys, const std::string& expect, const char* why) {
        door.clear_received();
        ASSERT_TRUE(door.send(keys));
        EXPECT_TRUE(door.read_until(expect, 5000)) << why;
        EXPECT_EQ(door.received(), expect) << why;
    }
    TempDir dir;
    DoorProcess door;
};

}  // namespace

TEST_F(Menu, HighlightRingWrapsBothWays) {
    start();
    if (HasFatalFailure()) return;
    struct Case {
        const char* why;
        std::string keys;
        std::string expect;
    };
    const Case cases[] = {
        {"8 on S wraps to Q", "8", item(false, 5, 'S') + item(true, 10, 'Q')},
        {"2 on Q wraps to S", "2", item(false, 10, 'Q') + item(true, 5, 'S')},
        {"2 moves down", "2", item(false, 5, 'S') + item(true, 6, 'U')},
        {"caller's Down arrow (NUL P)", std::string("\0P", 2), item(false, 6, 'U') + item(true, 7, 'V')},
        {"caller's Up arrow (NUL H)", std::string("\0H", 2), item(false, 7, 'V') + item(true, 6, 'U')},
        {"8 moves up", "8", item(false, 6, 'U') + item(true, 5, 'S')},
        {"caller's ANSI Up (ESC [ A) wraps to Q", "\x1b[A", item(false, 5, 'S') + item(true, 10, 'Q')},
        {"caller's ANSI Down (ESC [ B)", "\x1b[B", item(false, 10, 'Q') + item(true, 5, 'S')},
        {"application-mode Down (ESC O B)", "\x1bOB", item(false, 5, 'S') + item(true, 6, 'U')},
        {"Up split across two writes", "\x1b", ""},
        {"its tail", "[A", item(false, 6, 'U') + item(true, 5, 'S')},
    };
    for (const Case& c : cases) step(c.keys, c.expect, c.why);
}

TEST_F(Menu, QuitQuestionNoThenEnterThenYes) {
    start();
    if (HasFatalFailure()) return;
    std::string erase;
    for (int i = 0; i < 23; i++) erase += "\b \b";
    step("q", item(false, 5, 'S') + item(true, 10, 'Q') + kQuestion, "lower-case q asks");
    step("xN", "No!" + erase + "\x1b[10;7H", "other keys are ignored, N erases the question");
    step("\r", kQuestion, "Q stays highlighted: Enter asks again");
    door.clear_received();
    ASSERT_TRUE(door.send("y"));
    ASSERT_TRUE(door.read_until("Yes!\x1b[2J\x1b[H")) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST_F(Menu, SysopBoxAndPercentOnlyForSysops) {
    struct Case {
        const char* name;
        const char* sysop_list;
        bool sysop;
    };
    const Case cases[] = {
        {"caller not listed", "Demo Sysop\r\n", false},
        {"caller listed", "Demo Sysop\r\njohn smith\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir d;
        DoorProcess p;
        copy_demo_gallery(d);
        d.write("SYSOP.LST", c.sysop_list);
        d.write("DOOR.SYS", door_sys("JOHN SMITH", "GR"));
        DoorOptions o;
        o.args = {d.file("DOOR.SYS")};
        o.cwd = d.path;
        ASSERT_TRUE(p.start(o));
        ASSERT_TRUE(p.read_until("\x1b[6n"));
        p.send("\x1b[1;1R");
        ASSERT_TRUE(p.read_until(kMenuDrawn)) << p.received();
        EXPECT_EQ(p.received().find(kSysopBox) != std::string::npos, c.sysop);
        if (!c.sysop) {
            // "%" does nothing at all for anybody else.
            p.clear_received();
            p.send("%");
            p.drain_for(300);
            EXPECT_EQ(p.received(), "");
        }
    }
}

TEST_F(Menu, DrawnWithAnsiForANoGraphicsCallerAndWithTheArtCount) {
    copy_demo_gallery(dir);
    dir.write("6", "art");
    dir.write("7", "art");
    dir.write("9", "beyond a gap: not counted");
    start("JOHN SMITH", "NG");
    if (HasFatalFailure()) return;
    const std::string& got = door.received();
    EXPECT_NE(got.find("\x1b[0;36m   [V]\x1b[1;36m View ANSI [1-7]\r\n"), std::string::npos) << got;
    EXPECT_NE(got.find("\x1b[3;1H\x1b[1;34m" + std::string(80, '\xc4') + "\x1b[3;30H\x1b[1;33mGlyphora 3.20\r\n\r\n"),
              std::string::npos);
    EXPECT_NE(got.find("\x1b[1;37m\x1b[1;3HJOHN SMITH\x1b[1;63H"), std::string::npos);
}

TEST_F(Menu, CommandsRedrawTheMenuWithSHighlighted) {
    start();
    if (HasFatalFailure()) return;
    // From U highlighted, O shows the information screen; any key comes back.
    step("2", item(false, 5, 'S') + item(true, 6, 'U'), "move to U");
    door.clear_received();
    ASSERT_TRUE(door.send("o"));
    ASSERT_TRUE(door.read_until("Glyphora v3.20")) << door.received();
    EXPECT_EQ(door.received().rfind(item(false, 6, 'U') + item(true, 8, 'O'), 0), 0u) << door.received();
    door.clear_received();
    ASSERT_TRUE(door.send("\r"));
    ASSERT_TRUE(door.read_until(kMenuDrawn)) << door.received();
    EXPECT_NE(door.received().find("Quit back to BBS"), std::string::npos);
    // After the redraw the ring starts from S again.
    step("2", item(false, 5, 'S') + item(true, 6, 'U'), "ring restarts at S");
}

// ---------------------------------------------------------------- local screen

class MenuScreen : public kit_test::KitTest {};

TEST_F(MenuScreen, LocalCopyShowsTheMenu) {
    if (!kit_test::video_is_real()) GTEST_SKIP() << "virtual screen not present";
    std::strcpy(caller.full_name, "Jane Doe");
    std::strcpy(caller.connect_speed, "Local");
    art_count = 3;
    sysop_flag = 1;
    gallery_draw_menu();
    sysop_flag = 0;
    using kit_test::screen_row;
    struct Case {
        int row, col;
        const char* text;
        uint8_t attr;  // of the first character
    };
    const Case cases[] = {
        {1, 1, "\xdb", 0x01},
        {1, 3, "Jane Doe", 0x0F},
        {1, 50, "Connected at", 0x0F},
        {1, 63, "Local", 0x0F},
        {3, 30, "Glyphora 3.20", 0x0E},
        {5, 4, "[S]", 0x0F},
        {5, 7, " See Descriptions", 0x0B},
        {6, 4, "[U]", 0x03},
        {7, 7, " View ANSI [1-3]", 0x0B},
        {10, 4, "[Q] Quit back to BBS", 0x03},
        {5, 54, "Be Sure Num Lock is On", 0x0B},
        {8, 50, "Ctrl-K to abort viewing a file", 0x0A},
        {11, 56, "[%]Sysop Functions", 0x04},
    };
    VideoScreen* s = platform_screen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(screen_row(c.row).substr(size_t(c.col - 1), std::strlen(c.text)), c.text);
        EXPECT_EQ(s->attrs[c.row - 1][c.col - 1], c.attr);
    }
}

TEST_F(Menu, ViewAndListTheDemoGalleryAndComeBack) {
    start();
    if (HasFatalFailure()) return;
    door.clear_received();
    ASSERT_TRUE(door.send("v"));
    ASSERT_TRUE(door.read_until("Show which ANSi?")) << door.received();
    EXPECT_NE(door.received().find("\x1b[11;21H\x1b[1;32m\x1b[0;1;32mShow which ANSi?"), std::string::npos);
    ASSERT_TRUE(door.send("1\r"));
    ASSERT_TRUE(door.read_until("Press any key to go on")) << door.received();
    // The picture's last bytes may still be on their way: the display's own
    // Ctrl-K check can take a key sent early, so send until the question is back.
    bool back = false;
    for (int i = 0; i < 20 && !back; i++) {
        ASSERT_TRUE(door.send("k"));
        back = door.read_until("\x1b[24;25H", 500);
    }
    ASSERT_TRUE(back) << door.received();
    ASSERT_TRUE(door.send("q\r"));
    ASSERT_TRUE(door.read_until(kMenuDrawn)) << door.received();

    door.clear_received();
    ASSERT_TRUE(list_all_descriptions(door)) << door.received();
    for (const char* line : {"    1\x1b[1;33m   Glyphora Information\r\n", "    2   \x1b[1;33mSunset at sea",
                             "    5   \x1b[1;33mA cottage at night\r\n"})
        EXPECT_NE(door.received().find(line), std::string::npos) << line;
    ASSERT_TRUE(door.send("x"));
    ASSERT_TRUE(door.read_until(kMenuDrawn)) << door.received();
    EXPECT_TRUE(door.running());
}

TEST_F(Menu, EveryClearHomesTheCursorAndAPictureWithNulsArrivesWhole) {
    // Made the way editors that save blank cells as NUL write a piece: NULs
    // between the blocks, colour codes after them, and an old SAUCE block
    // behind the end-of-file mark.
    static const char kPiece[] = "\x1b[0;1;34m\xdb\xdb\0\0\0\xdb\xdb\x1b[0m\r\n\0\0\x1b[1;33mGLYPH\0ORA\x1b[0m\r\n";
    const std::string piece(kPiece, sizeof kPiece - 1);
    const std::string sauce = std::string("\x1a" "SAUCE00") + std::string(121, '\0');
    start();
    if (HasFatalFailure()) return;
    dir.write("2", piece + sauce);
    struct Step {
        const char* keys;
        std::string until;
    };
    const Step steps[] = {
        {"O", "Glyphora v3.20"}, {"x", kMenuDrawn},         {"V", "Show which ANSi?"},
        {"2\r", piece}, {"x", "\x1b[24;25H"}, {"q\r", "\x1b[0m" + kMenuDrawn},
    };
    std::string got;
    for (const Step& s : steps) {
        door.clear_received();
        ASSERT_TRUE(door.send(s.keys));
        ASSERT_TRUE(door.read_until(s.until)) << s.keys << ": " << door.received();
        got += door.received();
    }
    EXPECT_NE(got.find("\x1b[2J\x1b[H\x1b[0;37m\r\n" + piece), std::string::npos)
        << "the picture, every byte up to its end-of-file mark, right after a homed clear";
    EXPECT_EQ(got.find("SAUCE00"), std::string::npos);
    int clears = 0;
    for (size_t at = got.find("\x1b[2J"); at != std::string::npos; at = got.find("\x1b[2J", at + 1)) {
        clears++;
        EXPECT_EQ(got.compare(at, 7, "\x1b[2J\x1b[H"), 0) << "clear " << clears << " at byte " << at;
    }
    EXPECT_EQ(clears, 4) << "information screen, menu, picture, menu";
}
