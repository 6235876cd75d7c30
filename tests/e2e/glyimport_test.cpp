// glyimport and the real glyphdoor: pictures imported from a ZIP pack with
// SAUCE records are listed with their descriptions and shown up to their
// Ctrl-Z, the SAUCE record never reaching the caller; a UTF-8 name reaches
// the caller in CP437, and a picture that is a link is never sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/tools/run_program.h"

namespace {

std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

// A picture as an editor saves it: Ctrl-Z, one comment line, the record.
std::string with_sauce(const std::string& picture, const std::string& title, const std::string& author,
                       const std::string& group) {
    std::string record = "SAUCE00" + pad(title, 35) + pad(author, 20) + pad(group, 20) + "20241221";
    record += std::string("\x00\x01\x00\x00\x01\x01", 6);
    record += std::string(8, '\0') + '\x01' + std::string(23, '\0');
    return picture + "\x1a" + "COMNT" + pad("made for the gallery test", 64) + record;
}

// The real door on the gallery, with a caller from DOOR.SYS, up to its menu.
bool start_at_menu(const TempDir& dir, DoorProcess& door) {
    dir.write("DOOR.SYS", drop_door_sys());
    DoorOptions o;
    o.args = {dir.file("DOOR.SYS")};
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "5"}};
    return door.start(o) && answer_ansi_probe(door) && door.read_until(kMenuMark);
}

TEST(GlyimportDoor, ImportedPicturesAreListedAndShown) {
    TempDir dir;
    copy_demo_gallery(dir);
    TempDir packs;
    const std::string harbour = with_sauce("\x1b[0;1;36mA harbour at dawn\r\n", "Harbour", "Artie", "Blocktronics");
    const std::string comet = with_sauce("\x1b[0;1;35mComet over the hills\r\n", "Comet", "Zed", "");
    packs.write("src/HARBOUR.ANS", harbour);
    packs.write("src/COMET.ANS", comet);
    ProgramResult zip = run_program("/usr/bin/zip", {"-q", packs.file("pack.zip"), "HARBOUR.ANS", "COMET.ANS"},
                                    packs.file("src"));
    ASSERT_EQ(zip.status, 0) << zip.err;
    ProgramResult r = run_program(bin("glyimport"), {"--live", packs.file("pack.zip")}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(dir.read("6"), harbour);
    ASSERT_EQ(dir.read("7"), comet);

    DoorProcess door;
    ASSERT_TRUE(start_at_menu(dir, door)) << door.received();
    EXPECT_NE(door.received().find("View ANSI [1-7]"), std::string::npos) << door.received();

    // The listing: the descriptions from the SAUCE records.
    door.clear_received();
    ASSERT_TRUE(list_all_descriptions(door)) << door.received();
    for (const char* line : {"    6   \x1b[1;33mHarbour by Artie/Blocktronics", "    7   \x1b[1;33mComet by Zed\r\n"})
        EXPECT_NE(door.received().find(line), std::string::npos) << line << "\n" << door.received();
    ASSERT_TRUE(door.send("x"));
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();

    // The viewer: the picture up to its Ctrl-Z, nothing of the SAUCE record.
    door.clear_received();
    ASSERT_TRUE(door.send("v"));
    ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
    ASSERT_TRUE(door.send("6\r"));
    ASSERT_TRUE(door.read_until("\x1b[0;1;36mA harbour at dawn\r\n")) << door.received();
    // The viewer waits for a key after the picture, then puts the cursor
    // back: everything before that is what the display sent.
    ASSERT_TRUE(door.send_key_until("k", "\x1b[24;25H")) << door.received();
    for (const char* never : {"SAUCE00", "COMNT", "made for the gallery test"})
        EXPECT_EQ(door.received().find(never), std::string::npos) << never;

    door.hang_up();
    EXPECT_EQ(door.wait_exit(10000), 0) << door.stderr_text();
}

TEST(GlyimportDoor, AUtf8NameIsListedInCp437AndALinkedPictureIsMissing) {
    TempDir dir;
    copy_demo_gallery(dir);
    TempDir packs;
    packs.write("pack/caf\xc3\xa9.ans", "\x1b[0;1;32mcaf\xc3\xa9 au lait\r\n");
    ProgramResult r = run_program(bin("glyimport"), {"--live", packs.file("pack")}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("added    6  " + packs.file("pack/caf\xc3\xa9.ans") + "  \"caf\xc3\xa9.ans\""),
              std::string::npos)
        << r.out;
    // Picture 3 made a link to a file outside the gallery.
    packs.write("secret", "the sysop's private notes");
    std::remove(dir.file("3").c_str());
    ASSERT_EQ(symlink(packs.file("secret").c_str(), dir.file("3").c_str()), 0);

    DoorProcess door;
    ASSERT_TRUE(start_at_menu(dir, door)) << door.received();

    door.clear_received();
    ASSERT_TRUE(list_all_descriptions(door)) << door.received();
    EXPECT_NE(door.received().find("    6   \x1b[1;33mcaf\x82.ans\r\n"), std::string::npos) << door.received();
    ASSERT_TRUE(door.send("x"));
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();

    door.clear_received();
    ASSERT_TRUE(door.send("v"));
    ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
    ASSERT_TRUE(door.send("3\r"));
    ASSERT_TRUE(door.read_until("File is Missing.  Inform Sysop.")) << door.received();
    EXPECT_EQ(door.received().find("private notes"), std::string::npos);
    door.hang_up();
    EXPECT_EQ(door.wait_exit(10000), 0);
    EXPECT_NE(door.stderr_text().find("glyphdoor: 3 is a symbolic link; it is not followed.\n"), std::string::npos)
        << door.stderr_text();
}

}  // namespace
