// The start-up check end to end: the real glyphdoor started as a board
// starts it, in galleries set up wrong the usual ways (made by root for a
// door that runs as nobody, a missing work directory, no dsz, a small sysop
// terminal), with a real user switch.  Each problem gives its line on
// standard error and stays on the sysop's status line after the first
// screens until the sysop has read it, while the caller gets the door as
// always.  Also: the door's own argument vector is left as given.
//
// The sysop's screen is rebuilt from the renderer's output (cursor moves,
// clears and UTF-8 cells) so that rows 24 and 25 can be read as they stand.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/wait_until.h"
#include "tests/support/xterm_keys.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the sysop's terminal

struct SysopScreen {
    std::vector<std::string> rows = std::vector<std::string>(25, std::string(80, ' '));
    int row = 0, col = 0;

    void put(char c) {
        if (row >= 0 && row < 25 && col >= 0 && col < 80) rows[size_t(row)][size_t(col)] = c;
        col++;
    }
    void feed(const std::string& bytes) {
        for (size_t i = 0; i < bytes.size(); i++) {
            uint8_t b = uint8_t(bytes[i]);
            if (b == 0x1B && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7E)) end++;
                if (end >= bytes.size()) return;
                std::string params = bytes.substr(i + 2, end - i - 2);
                char final = bytes[end];
                if (final == 'H') {
                    int r = 1, c = 1;
                    std::sscanf(params.c_str(), "%d;%d", &r, &c);
                    row = r - 1;
                    col = c - 1;
                } else if (final == 'J' && params == "2") {
                    for (std::string& line : rows) line.assign(80, ' ');
                }
                i = end;
            } else if (b == '\r') {
                col = 0;
            } else if (b == '\n') {
                row++;
            } else if (b >= 0x20 && b < 0x7F) {
                put(char(b));
            } else if (b >= 0xC0) {
                put('?');  // one cell for each UTF-8 glyph
            }
        }
    }
    std::string status() const { return rows[23] + "\n" + rows[24]; }
};

SysopScreen screen_of(const DoorProcess& door) {
    SysopScreen s;
    s.feed(door.console_received());
    return s;
}

// Wait until the sysop's status rows hold `text`.
bool status_shows(DoorProcess& door, const std::string& text, int timeout_ms = 10000) {
    return wait_until(
        [&] {
            door.console_read_until("\x01(never sent)", 50);
            return screen_of(door).status().find(text) != std::string::npos;
        },
        timeout_ms);
}

// ---------------------------------------------------------------- galleries

uid_t nobody_uid() { return getpwnam("nobody")->pw_uid; }
gid_t nobody_gid() { return getpwnam("nobody")->pw_gid; }

void own_all(const std::string& path, uid_t uid, gid_t gid) {
    ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_directory(path)) return;
    for (const auto& e : fs::recursive_directory_iterator(path))
        ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

// The demo gallery with the example caller's DOOR.SYS (node 1), as root made
// it: everything owned by root, the directories 755, the files 644.
void root_gallery(const TempDir& dir) {
    copy_demo_gallery(dir);
    dir.write("DOOR.SYS", drop_door_sys());
    ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
}

// The same handed to the door's user.
void nobody_gallery(const TempDir& dir) {
    root_gallery(dir);
    own_all(dir.path, nobody_uid(), nobody_gid());
}

void ansi_dat_root_600(const TempDir& dir) {
    nobody_gallery(dir);
    ASSERT_EQ(chown(dir.file("ANSI.DAT").c_str(), 0, 0), 0);
    ASSERT_EQ(chmod(dir.file("ANSI.DAT").c_str(), 0600), 0);
}

// Left by a glyimport run as root: two pictures and the gallery lock.
void pictures_and_lock_root(const TempDir& dir) {
    nobody_gallery(dir);
    dir.write("GLYPHORA.LCK", "");
    for (const char* name : {"3", "4", "GLYPHORA.LCK"}) {
        ASSERT_EQ(chown(dir.file(name).c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(dir.file(name).c_str(), std::string(name) == "GLYPHORA.LCK" ? 0644 : 0600), 0);
    }
}

void work_dir_root(const TempDir& dir) {
    nobody_gallery(dir);
    ASSERT_EQ(chown(dir.file("work").c_str(), 0, 0), 0);
}

// Node 150's own folder made for the door's user in a work directory it
// cannot write: nothing to tell, as long as the check looks where the door
// works (node150, not the two characters of the record's node field).
void node_150_folder_made(const TempDir& dir) {
    work_dir_root(dir);
    DoorSysCaller caller;
    caller.changes = {{4, "150"}};
    dir.write("DOOR.SYS", drop_door_sys(caller));
    fs::create_directories(dir.file("work/node150"));
    ASSERT_EQ(chown(dir.file("work/node150").c_str(), nobody_uid(), nobody_gid()), 0);
    ASSERT_EQ(chown(dir.file("DOOR.SYS").c_str(), nobody_uid(), nobody_gid()), 0);
}

void work_dir_missing(const TempDir& dir) {
    root_gallery(dir);
    fs::remove(dir.file("work"));
}

void no_protocol_driver(const TempDir& dir) {
    root_gallery(dir);
    fs::create_directories(dir.file("empty"));
    dir.write("glyphora.cfg", make_config(dir.file("empty"), "work", false, ""));
}

// Ten bytes that would set a terminal's title, where 245 belong.
void damaged_config(const TempDir& dir) {
    root_gallery(dir);
    dir.write("glyphora.cfg", "\x1b]0;OWNED\a");
}

struct Case {
    const char* name;
    void (*prepare)(const TempDir&);
    const char* user;  // "" the test's own (root)
    int console_rows;
    // Each a whole line of standard error, without the program's name.
    std::vector<std::string> err;
};

// '@' in an expected text stands for the gallery's path.
std::string with_gallery(std::string text, const std::string& gallery) {
    for (size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, gallery);
    return text;
}

const char kOneUser[] = "run the door, glyimport and glyinst as one user, or chown";

TEST(StartupCheck, EachProblemIsToldOnStandardErrorAndStaysOnTheStatusLine) {
    const Case cases[] = {
        {"gallery made by root, the door run as nobody", root_gallery, "nobody", 25,
         {std::string("@: the door cannot read and write the gallery directory (owner root, mode 755, the door "
                      "runs as nobody), so uploads, download counts and transfer logs fail: ") +
              kOneUser + " -R nobody @\n",
          std::string("@/work/node1: the door cannot make this node's folder in the work directory (owner root, "
                      "mode 755, the door runs as nobody), so uploads and downloads cannot run: ") +
              kOneUser + " -R nobody @/work\n",
          std::string("@/ANSI.DAT: the door cannot write ANSI.DAT (owner root, mode 644, the door runs as nobody), so "
                      "uploads, download counts and the editor's changes are not stored: ") +
              kOneUser + " nobody @/ANSI.DAT\n",
          std::string("@/nodes/1: the door could not make its attach socket (owner root, mode 755, the door runs as "
                      "nobody), so glyphdoor --nodes and --attach cannot reach this node: ") +
              kOneUser + " -R nobody @\n"}},
        {"ANSI.DAT root's, mode 600", ansi_dat_root_600, "nobody", 25,
         {std::string("@/ANSI.DAT: the door cannot read ANSI.DAT (owner root, mode 600, the door runs as nobody), so "
                      "the listing shows only picture 1 and the editor (%) does nothing: ") +
          kOneUser + " nobody @/ANSI.DAT\n"}},
        {"pictures and the lock root's", pictures_and_lock_root, "nobody", 25,
         {std::string("@/GLYPHORA.LCK: the door cannot open the gallery lock (owner root, mode 644, the door runs as "
                      "nobody), so nodes sharing the gallery may lose uploads and counts: ") +
              kOneUser + " nobody @/GLYPHORA.LCK\n",
          std::string("@/3: the door cannot read picture 3 (and 1 more) (owner root, mode 600, the door runs as "
                      "nobody), so callers get nothing of it: ") +
              kOneUser + " -R nobody @\n"}},
        {"work directory root's", work_dir_root, "nobody", 25,
         {std::string("@/work/node1: the door cannot make this node's folder in the work directory (owner root, "
                      "mode 755, the door runs as nobody), so uploads and downloads cannot run: ") +
          kOneUser + " -R nobody @/work\n"}},
        {"node 150's folder made, the work directory root's", node_150_folder_made, "nobody", 25, {}},
        {"work directory missing", work_dir_missing, "", 25,
         {"@/work: the work directory does not exist, so uploads and downloads cannot run: create it: mkdir @/work "
          "(as root, or chown root it)\n"}},
        {"no protocol driver", no_protocol_driver, "", 25,
         {"@/empty: the protocol driver directory has no DSZ or dsz, so uploads and downloads fail: install dsz "
          "there, or name its directory with glyinst --protocol-dir\n"}},
        {"glyphora.cfg damaged", damaged_config, "", 25,
         {"@/glyphora.cfg: glyphora.cfg is 10 bytes, not 245 (damaged): write it again with glyinst\n",
          "@/glyphora.cfg: glyphora.cfg names no work directory, so uploads and downloads cannot run: set one with "
          "glyinst --work-dir DIR\n",
          "@/glyphora.cfg: glyphora.cfg's protocol driver directory holds control bytes (damaged): write it again "
          "with glyinst\n",
          "@/_]0;OWNED_: the protocol driver directory has no DSZ or dsz, so uploads and downloads fail: install dsz "
          "there, or name its directory with glyinst --protocol-dir\n"}},
        {"a sysop terminal of 24 rows", root_gallery, "", 24,
         {"sysop terminal is 80x24; the door's screen is 80x25: make it at least that size\n"}},
        {"everything the door's user's", nobody_gallery, "nobody", 25, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.prepare(dir);
        if (::testing::Test::HasFatalFailure()) return;
        DoorOptions o;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.console = true;
        o.console_rows = c.console_rows;
        o.user = c.user;
        o.env = {{"GLYPHDOOR_TICK_MS", "10"}};
        DoorProcess door;
        ASSERT_TRUE(door.start(o));
        // The caller gets the door as always.
        ASSERT_TRUE(answer_ansi_probe(door)) << door.received() << door.stderr_text();
        ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();

        std::string expected;
        for (const std::string& line : c.err) expected += "glyphdoor: " + with_gallery(line, dir.path);
        EXPECT_TRUE(wait_until([&] { return door.stderr_text().size() >= expected.size(); }, 10000));
        EXPECT_EQ(door.stderr_text(), expected);

        // After the probe's clear and the menu the first problem is still on
        // the status line; each Alt-H reads one, and the caller view follows
        // (its first row, which a terminal of 24 rows shows too).
        ASSERT_TRUE(wait_until(
            [&] {
                door.console_read_until("\x01(never sent)", 50);
                for (const std::string& row : screen_of(door).rows)
                    if (row.find(kMenuMark) != std::string::npos) return true;
                return false;
            },
            10000))
            << door.console_received();
        for (const std::string& line : c.err) {
            // What it says after the path (control bytes in a path show as
            // their CP437 glyphs there, as '_' on standard error).
            std::string shown = line.substr(line[0] == '@' ? line.find(": ") + 2 : 0, 30);
            EXPECT_TRUE(status_shows(door, shown)) << shown << "\n" << screen_of(door).status();
            EXPECT_EQ(screen_of(door).status().find("ALT-H=Help"), std::string::npos);
            ASSERT_TRUE(door.console_send(kAltH));
        }
        EXPECT_TRUE(status_shows(door, "JOHN SMITH - DALLAS")) << screen_of(door).status();

        door.clear_received();
        ASSERT_TRUE(door.send("v"));
        ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
}

// The demo gallery's door for the example caller, whose DOOR.SYS is at
// `drop` in the gallery, at its main menu.
void start_at_menu(const TempDir& dir, const std::string& drop, DoorProcess& door) {
    copy_demo_gallery(dir);
    dir.write(drop, drop_door_sys());
    DoorOptions o;
    o.args = {dir.file(drop)};
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_TICK_MS", "10"}};
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
}

// A sysop who attaches from a terminal of 24 rows is told, once the terminal
// is back (the node's first frame would clear anything said before).
TEST(StartupCheck, AttachingFromASmallTerminalIsToldAfterwards) {
    TempDir dir;
    DoorProcess door;
    start_at_menu(dir, "DOOR.SYS", door);
    if (::testing::Test::HasFatalFailure()) return;

    DoorOptions a;
    a.args = {"--attach", "1"};
    a.cwd = dir.path;
    a.line = LineKind::pty;
    DoorProcess sysop;
    ASSERT_TRUE(sysop.start(a));
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(sysop.line_fd(), TIOCSWINSZ, &size), 0);
    ASSERT_TRUE(sysop.read_until("JOHN SMITH")) << sysop.received();
    EXPECT_EQ(sysop.received().find("ALT-H=Help"), std::string::npos) << "row 25 is not drawn";
    ASSERT_TRUE(sysop.send("\x1d"));  // Ctrl-]: detach
    EXPECT_EQ(sysop.wait_exit(), 0) << sysop.stderr_text();
    EXPECT_EQ(sysop.stderr_text(),
              "glyphdoor: this terminal is 80x24; the node's screen is 80x25, so part of it (at 24 rows the status "
              "line's second row) was cut off\n");
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0);
}

// ps, pgrep -f and the board's log show the argument as the board gave it.
TEST(StartupCheck, TheProgramsArgumentsStayAsGiven) {
    TempDir dir;
    DoorProcess door;
    start_at_menu(dir, "node1/door.sys", door);
    if (::testing::Test::HasFatalFailure()) return;
    std::string cmdline;
    {
        FILE* f = std::fopen(("/proc/" + std::to_string(door.pid()) + "/cmdline").c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        size_t got = std::fread(buf, 1, sizeof buf, f);
        std::fclose(f);
        cmdline.assign(buf, got);
    }
    EXPECT_EQ(cmdline, bin("glyphdoor") + std::string(1, '\0') + dir.file("node1/door.sys") + std::string(1, '\0'));
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
