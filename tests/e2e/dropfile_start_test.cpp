// Starting the real glyphdoor from drop files the way a Linux board does:
// the caller's minutes running out, and a PCBOARD.SYS start with the event
// cut, the file held locked while the door runs and written back at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

// The Synchronet DOOR.SYS of the fixtures (LF line ends) with other minutes.
std::string synchronet_door_sys(const std::string& minutes) {
    std::ifstream in(std::string(GLYPHORA_SOURCE_DIR) + "/tests/door/fixtures/synchronet/DOOR.SYS",
                     std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    EXPECT_EQ(lines.size(), 52u);
    lines.resize(52);
    lines[18] = minutes;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

TEST(DropfileStart, TheDoorEndsWhenTheMinutesRunOut) {
    TempDir dir;
    copy_demo_gallery(dir);
    dir.write("DOOR.SYS", synchronet_door_sys("0"));
    DoorOptions o;
    o.args = {dir.file("DOOR.SYS")};
    o.cwd = dir.path;
    // No minutes left: the first check from the next full minute ends it.
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 10:00:58"}};
    DoorProcess door;
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
    ASSERT_TRUE(door.read_until("Time expired.  Returning to System...", 20000)) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
}

std::string pcboard_sys() {
    std::string b(128, ' ');
    drop_put(b, 0, "-1 0 0 0 ");
    drop_put(b, 9, "-1Y ");
    drop_put(b, 13, "38400");
    drop_put(b, 18, "2400 ");
    drop_put_word(b, 23, 5);
    drop_put(b, 25, "JOHN");
    drop_put(b, 56, "09:50");
    drop_put_word(b, 78, 7);
    drop_put(b, 84, "JOHN SMITH");
    drop_put_word(b, 109, 60);
    b[111] = 2;
    drop_put(b, 112, "10:30");
    drop_put(b, 117, "-1 0");
    b[125] = '1';
    return b;
}

TEST(DropfileStart, PcboardIsCutForTheEventLockedAndWrittenBack) {
    TempDir dir;
    copy_demo_gallery(dir);
    const std::string original = pcboard_sys();
    dir.write("PCBOARD.SYS", original);
    DoorOptions o;
    o.args = {dir.file("PCBOARD.SYS")};
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 10:00:05"}, {"GLYPHDOOR_TICK_MS", "10"}};
    DoorProcess door;
    ASSERT_TRUE(door.start(o));
    // The event at 10:30 leaves 30 of the 60 minutes, said before the menu.
    ASSERT_TRUE(door.read_until("Warning, Time adjusted due to upcoming event!")) << door.received();
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();

    // Another program cannot open the file while the door runs.
    int other = dos_open(dir.file("PCBOARD.SYS").c_str(), DosAccess::read_write, DosShare::deny_all);
    EXPECT_LT(other, 0);
    if (other >= 0) dos_close(other);
    EXPECT_EQ(dir.read("PCBOARD.SYS"), original) << "nothing reaches the file before the end";

    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0);
    std::string expect = original;
    drop_put_word(expect, 109, 30);
    EXPECT_EQ(dir.read("PCBOARD.SYS"), expect);
}

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(GLYPHORA_SOURCE_DIR) + "/tests/door/fixtures/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Remote callers from the files real boards write reach the main menu.
TEST(DropfileStart, RealBoardsReachTheMenu) {
    struct Case {
        const char* fixture;
        const char* name;  // the name the door is started with
    };
    const Case cases[] = {
        {"synchronet/DOOR.SYS", "DOOR.SYS"},
        {"photonbbs/DOOR.SYS", "DOOR.SYS"},
        {"gap/DOOR.SYS", "door.sys"},
        {"synchronet/DORINFO1.DEF", "DORINFO1.DEF"},
        {"photonbbs/DORINFO1.DEF", "dorinfo1.def"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        copy_demo_gallery(dir);
        dir.write(c.name, fixture(c.fixture));
        DoorOptions o;
        o.args = {dir.file(c.name)};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 10:00:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
        DoorProcess door;
        ASSERT_TRUE(door.start(o)) << c.fixture;
        EXPECT_TRUE(answer_ansi_probe(door)) << c.fixture << ": " << door.received();
        EXPECT_TRUE(door.read_until(kMenuMark)) << c.fixture << ": " << door.received();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0) << c.fixture;
    }
}

// Start-up failures end with status 1 and the level on standard output.
TEST(DropfileStart, ErrorLevels) {
    struct Case {
        const char* row;
        const char* name;
        std::string bytes;  // "" with `create` false: no file at all
        bool create;
        bool held;  // another program holds the file
        int level;
    };
    std::string blank = pcboard_sys();
    blank.replace(9, 20, std::string(20, ' '));
    const Case cases[] = {
        {"missing DOOR.SYS", "DOOR.SYS", "", false, false, 1},
        {"empty DOOR.SYS", "DOOR.SYS", "", true, false, 2},
        {"empty CALLINFO.BBS", "CALLINFO.BBS", "", true, false, 2},
        {"missing DORINFO1.DEF", "DORINFO1.DEF", "", false, false, 1},
        {"empty GENERIC.SYS", "GENERIC.SYS", "", true, false, 2},
        {"blank PCBOARD.SYS", "PCBOARD.SYS", blank, true, false, 2},
        {"PCBOARD.SYS held by another program", "PCBOARD.SYS", pcboard_sys(), true, true, 1},
        {"a name the door does not know", "USER.DAT", "x", true, false, 3},
    };
    for (const Case& c : cases) {
        TempDir dir;
        copy_demo_gallery(dir);
        if (c.create) dir.write(c.name, c.bytes);
        int holder =
            c.held ? dos_open(dir.file(c.name).c_str(), DosAccess::read_write, DosShare::deny_all) : -1;
        DoorOptions o;
        o.args = {dir.file(c.name)};
        o.cwd = dir.path;
        DoorProcess door;
        ASSERT_TRUE(door.start(o)) << c.row;
        std::string text = "Error Opening Door, Error level " + std::to_string(c.level) + ".";
        EXPECT_TRUE(door.read_until(text)) << c.row << ": " << door.received();
        EXPECT_EQ(door.wait_exit(), 1) << c.row;
        if (holder >= 0) dos_close(holder);
    }
}

}  // namespace
