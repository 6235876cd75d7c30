// The record editor on the real glyphdoor: a sysop caller on a socket pair
// opens it from the main menu, changes a count, steps, jumps, deletes a
// picture with its record, and goes back to the menu; a hang-up inside the
// editor ends the door with the data file whole.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

const char kEditorMark[] = "Quit back to Main Menu";

std::string header(const std::string& number, unsigned last) {
    return "\x1b[0;1;37m " + number + " \x1b[0;0;37mof \x1b[0;1;37m" + std::to_string(last) + "\x1b[0m";
}

struct Rec {
    std::string number;
    uint16_t downloads;
};
std::vector<Rec> records_of(const std::string& bytes) {
    std::vector<Rec> out;
    for (size_t at = 0; at + sizeof(GalleryRecord) <= bytes.size(); at += sizeof(GalleryRecord)) {
        GalleryRecord r;
        std::memcpy(&r, bytes.data() + at, sizeof r);
        out.push_back({std::string(r.number, strnlen(r.number, sizeof r.number)), r.downloads});
    }
    return out;
}

class EditorLine : public ::testing::Test, public RenewableDoor {
   protected:
    void start() {
        copy_demo_gallery(dir());
        dir().write("SYSOP.LST", "Sue Sysop\r\n");
        dir().write("DOOR.SYS", drop_door_sys({.name = "SUE SYSOP"}));
        original = dir().read("ANSI.DAT");
        ASSERT_EQ(original.size() % sizeof(GalleryRecord), 0u);
        DoorOptions o;
        o.args = {dir().file("DOOR.SYS")};
        o.cwd = dir().path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "5"}};
        ASSERT_TRUE(door().start(o));
        ASSERT_TRUE(answer_ansi_probe(door())) << door().received();
        ASSERT_TRUE(door().read_until(kMenuMark)) << door().received();
        door().clear_received();
        door().send("%");
        ASSERT_TRUE(door().read_until(kEditorMark)) << door().received();
        ASSERT_TRUE(door().read_until("\x1b[12;13H")) << door().received();
    }
    // Send keys and wait for what they bring.
    void expect_after(const std::string& keys, const std::string& shows) {
        door().clear_received();
        door().send(keys);
        ASSERT_TRUE(door().read_until(shows)) << "after " << keys << ":\n" << door().received();
    }
    std::string original;
};

}  // namespace

TEST_F(EditorLine, ASysopEditsStepsJumpsAndDeletes) {
    start();
    unsigned last = unsigned(original.size() / sizeof(GalleryRecord)) + 1;
    ASSERT_GE(last, 5u) << "the demo gallery has pictures 1 to 5 at least";
    expect_after("b", "\x1b[6;24H");
    expect_after("70000\r", "4464\x1b[12;13H");
    expect_after("]", header("3", last));
    expect_after("[", header("2", last));
    expect_after("[", header(std::to_string(last), last));
    expect_after("J", "Jump to which number: ");
    expect_after("4\r", header("4", last));

    // Delete art 4 with its file: the pictures above move down.
    const std::string picture5 = dir().read("5");
    expect_after("F", "Delete [Y/N/Q]:");
    expect_after("Y", "Kill file[Y/N]: ");
    expect_after("Y", header("4", last - 1));
    EXPECT_EQ(dir().read("4"), picture5);
    EXPECT_FALSE(dir().exists(std::to_string(last)));

    expect_after("Q", kMenuMark);
    door().hang_up();
    EXPECT_EQ(door().wait_exit(), 0);

    std::vector<Rec> after = records_of(dir().read("ANSI.DAT"));
    ASSERT_EQ(after.size(), size_t(last - 2));
    for (size_t i = 0; i < after.size(); i++) EXPECT_EQ(after[i].number, std::to_string(i + 2));
    EXPECT_EQ(after[0].downloads, 4464);
    EXPECT_EQ(dir().read("ANSI.OLD").size(), original.size())
        << "the data as it was before the first rebuild";
    EXPECT_EQ(records_of(dir().read("ANSI.OLD"))[0].downloads, 4464)
        << "edits in place come before the rebuild";
    EXPECT_FALSE(dir().exists("ANSI.TMP"));
}

TEST_F(EditorLine, AHangUpInsideTheEditorEndsTheDoorWithTheDataWhole) {
    struct Case {
        const char* keys;  // what the sysop was doing
        const char* shows;
    };
    const Case cases[] = {
        {"D", "\x1b[10;9H"},         // typing a description
        {"FY", "Kill file[Y/N]: "},  // at the question after a delete
        {"", "\x1b[12;13H"},         // waiting for a key
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        fresh();
        start();
        if (*c.keys) expect_after(c.keys, c.shows);
        if (std::string(c.keys) == "D") door().send("half typed");
        door().hang_up();
        EXPECT_EQ(door().wait_exit(), 0);
        std::string data = dir().read("ANSI.DAT");
        EXPECT_FALSE(data.empty());
        EXPECT_EQ(data.size() % sizeof(GalleryRecord), 0u);
        EXPECT_EQ(data.find("half typed"), std::string::npos);
        EXPECT_FALSE(dir().exists("ANSI.TMP"));
    }
}
