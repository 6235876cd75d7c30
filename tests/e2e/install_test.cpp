// The install as a sysop gets it: `cmake --install` into a scratch prefix
// lays out the programs, the helpers, the manual pages, the default screens
// and the examples; every page reads without a warning; and a gallery made
// with the installed glyinst alone takes a glyimport of a ZIP pack and
// serves a picture and a download (real lrzsz) through the installed door.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/line_child.h"
#include "tests/tools/run_program.h"

namespace {

const char* const kBinPrograms[] = {"glyphdoor", "glyinst", "glyimport", "glyweb", "cvt310", "cvt31b"};
const char* const kHelpers[] = {"dsz", "pkzip"};
const char* const kScreens[] = {"INFO.ANS", "PROTOCOL.ANS", "PROT2.ANS", "PROT3.ANS"};

bool is_program(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool have(const char* program) {
    for (const char* dir : {"/usr/bin", "/bin"})
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// One install for the whole file, into a prefix of its own.
class Install : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        prefix_ = new TempDir;
        result_ = new ProgramResult(
            run_program(GLYPHORA_CMAKE, {"--install", GLYPHORA_BIN_DIR, "--prefix", prefix_->path}, "/"));
    }
    static void TearDownTestSuite() {
        delete prefix_;
        delete result_;
    }
    void SetUp() override { ASSERT_EQ(result_->status, 0) << result_->out << result_->err; }
    static std::string at(const std::string& rel) { return prefix_->file(rel); }
    static TempDir* prefix_;
    static ProgramResult* result_;
};
TempDir* Install::prefix_ = nullptr;
ProgramResult* Install::result_ = nullptr;

TEST_F(Install, LaysOutProgramsHelpersPagesScreensAndExamples) {
    for (const char* p : kBinPrograms) {
        EXPECT_TRUE(is_program(at("bin/") + p)) << p;
        EXPECT_TRUE(prefix_->exists(std::string("share/man/man1/") + p + ".1")) << p;
    }
    for (const char* p : kHelpers) {
        EXPECT_TRUE(is_program(at("libexec/glyphora/") + p)) << p;
        EXPECT_FALSE(prefix_->exists(std::string("bin/") + p)) << p << " is not for the system's bin/";
        EXPECT_TRUE(prefix_->exists(std::string("share/man/man1/") + p + ".1")) << p;
    }
    for (const char* s : kScreens) {
        std::string bytes = prefix_->read(std::string("share/glyphora/") + s);
        ASSERT_FALSE(bytes.empty()) << s;
        EXPECT_EQ(bytes.back(), '\x1a') << s << " ends in Ctrl-Z";
    }
    for (const char* e : {"glyphora.socket", "glyphora@.service", "README"})
        EXPECT_TRUE(prefix_->exists(std::string("share/doc/glyphora/examples/") + e)) << e;
    EXPECT_TRUE(is_program(at("share/doc/glyphora/examples/glyphora-telnet")));
    EXPECT_NE(prefix_->read("share/doc/glyphora/examples/glyphora.socket").find("Accept=yes"),
              std::string::npos);
}

TEST_F(Install, EveryManualPageReadsWithoutWarnings) {
    if (!have("man")) GTEST_SKIP() << "man-db is not installed";
    std::vector<std::string> pages;
    for (const char* p : kBinPrograms) pages.push_back(p);
    for (const char* p : kHelpers) pages.push_back(p);
    for (const std::string& p : pages) {
        std::string file = at("share/man/man1/" + p + ".1");
        ProgramResult r =
            run_program("/usr/bin/man", {"--warnings", "-l", file}, "/",
                        {{"MANROFFSEQ", ""}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
        EXPECT_EQ(r.status, 0) << p;
        EXPECT_EQ(r.err, "") << p;
        EXPECT_NE(r.out.find("NAME"), std::string::npos) << p;
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << p;
    }
    // The door's page names every setting the README does.
    std::string door = prefix_->read("share/man/man1/glyphdoor.1");
    for (const char* v : {"GLYPHDOOR_COM1", "GLYPHDOOR_FOSSIL", "GLYPHDOOR_TELNET", "GLYPHDOOR_CHARSET",
                          "GLYPHDOOR_CONSOLE", "GLYPHDOOR_TICK_MS", "GLYPHDOOR_CLOCK"})
        EXPECT_NE(door.find(v), std::string::npos) << v;
}

TEST_F(Install, ANewGalleryFromTheInstallAloneTakesAPackAndServesAPictureAndADownload) {
    if (!have("sz") || !have("rz") || !have("zip")) GTEST_SKIP() << "lrzsz and zip are needed";
    TempDir gallery;
    ProgramResult r =
        run_program(at("bin/glyinst"), {"--work-dir", "work", "--create-work-dir", "--uploads-live", "yes"},
                    gallery.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The helpers' directory as installed, found from glyinst's own.
    std::string cfg = gallery.read("glyphora.cfg");
    ASSERT_EQ(cfg.size(), 245u);
    EXPECT_EQ(std::string(cfg.c_str()), at("libexec/glyphora"));
    EXPECT_EQ(gallery.read("1"), prefix_->read("share/glyphora/INFO.ANS"));

    TempDir packs;
    const std::string lighthouse = "\x1b[0;1;33mA lighthouse at night\r\n";
    const std::string orchard = "\x1b[0;1;32mAn orchard in spring\r\n";
    packs.write("src/LIGHT.ANS", lighthouse);
    packs.write("src/ORCHARD.ANS", orchard);
    ProgramResult zip = run_program(
        "/usr/bin/zip", {"-q", packs.file("pack.zip"), "LIGHT.ANS", "ORCHARD.ANS"}, packs.file("src"));
    ASSERT_EQ(zip.status, 0) << zip.err;
    r = run_program(at("bin/glyimport"), {packs.file("pack.zip")}, gallery.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(gallery.read("2"), lighthouse);
    ASSERT_EQ(gallery.read("3"), orchard);

    gallery.write("DOOR.SYS", drop_door_sys());
    DoorProcess door;
    DoorOptions o;
    o.program = at("bin/glyphdoor");
    o.args = {gallery.file("DOOR.SYS")};
    o.cwd = gallery.path;
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    EXPECT_NE(door.received().find("View ANSI [1-3]"), std::string::npos) << door.received();

    // The information picture, then an imported one.
    ASSERT_TRUE(door.send("v"));
    ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
    door.clear_received();
    ASSERT_TRUE(door.send("1\r"));
    ASSERT_TRUE(door.read_until("Glyphora for Linux")) << door.received();
    ASSERT_TRUE(door.send_key_until("k", kViewQuestion)) << door.received();
    ASSERT_TRUE(door.send("3\r"));
    ASSERT_TRUE(door.read_until(orchard)) << door.received();
    door.clear_received();
    ASSERT_TRUE(door.send_key_until("k", kViewQuestion)) << door.received();
    // (The information picture names the menu's commands too.)
    door.clear_received();
    ASSERT_TRUE(door.send("\r"));
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();

    // A download of picture 2 with ZMODEM through the installed dsz; the
    // installed one-file menu is shown before the prompt.
    door.clear_received();
    ASSERT_TRUE(door.send("d"));
    ASSERT_TRUE(door.read_until("Add which ANSi to batch [1-")) << door.received();
    ASSERT_TRUE(door.send("2\r"));
    ASSERT_TRUE(door.read_until("added to batch transfer.")) << door.received();
    door.clear_received();
    ASSERT_TRUE(door.send("\r"));
    ASSERT_TRUE(door.read_until("\x1b[1;37m:")) << door.received();
    ASSERT_TRUE(door.send("n"));
    ASSERT_TRUE(door.read_until("Choose Protocol: ")) << door.received();
    EXPECT_NE(door.received().find("Download Protocols"), std::string::npos) << door.received();
    ASSERT_TRUE(door.send("z"));
    ASSERT_TRUE(door.read_until("Ready to Send")) << door.received();
    TempDir caller;
    ASSERT_EQ(line_child_wait(line_child_start({"rz", "-b"}, caller.path, door.line_fd()), 60000), 0);
    ASSERT_TRUE(door.read_until("Transfer Completed.", 20000)) << door.received();
    ASSERT_TRUE(door.read_until("Press Enter to Continue", 20000)) << door.received();
    EXPECT_EQ(caller.read("LIGHT.ANS"), lighthouse);
    door.send("\r");
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    door.hang_up();
    EXPECT_EQ(door.wait_exit(10000), 0) << door.stderr_text();
}

// The example wrapper as socat, inetd or systemd's Accept=yes start it: the
// caller's raw telnet connection on standard input and output, a node number
// of its own for each caller at once.
TEST_F(Install, TheTelnetExampleGivesEachCallerANodeOfItsOwn) {
    TempDir gallery;
    ProgramResult r =
        run_program(at("bin/glyinst"), {"--work-dir", "work", "--create-work-dir"}, gallery.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // A caller connects: the wrapper starts the installed door at its menu.
    auto connect = [&](DoorProcess* door, const char* caller) {
        DoorOptions o;
        o.program = at("share/doc/glyphora/examples/glyphora-telnet");
        o.args = {gallery.path};
        o.cwd = "/";
        o.env = {
            {"GLYPHDOOR", at("bin/glyphdoor")}, {"GLYPHDOOR_TICK_MS", "10"}, {"GLYPHORA_CALLER", caller}};
        ASSERT_TRUE(door->start(o));
        ASSERT_TRUE(answer_ansi_probe(*door)) << door->received() << door->stderr_text();
        ASSERT_TRUE(door->read_until(kMenuMark)) << door->received();
        // Telnet: the door offered to echo itself, as on a raw telnet line.
        EXPECT_NE(door->received().find("\xff\xfb\x01"), std::string::npos);
    };
    DoorProcess first, second, third;
    connect(&first, "");
    if (HasFatalFailure()) return;
    connect(&second, "");
    if (HasFatalFailure()) return;
    for (int node : {1, 2}) {
        std::string drop = gallery.read("telnet/node" + std::to_string(node) + "/DOOR.SYS");
        std::vector<std::string> lines;
        for (size_t at = 0, end; (end = drop.find("\r\n", at)) != std::string::npos; at = end + 2)
            lines.push_back(drop.substr(at, end - at));
        ASSERT_EQ(lines.size(), 52u) << node;
        EXPECT_EQ(lines[0], "COM1:");
        EXPECT_EQ(lines[3], std::to_string(node));
        EXPECT_EQ(lines[9], "Guest");
    }
    // A node that ended is free for the next caller.
    first.hang_up();
    EXPECT_EQ(first.wait_exit(10000), 0) << first.stderr_text();
    connect(&third, "Third Caller");
    if (HasFatalFailure()) return;
    EXPECT_NE(gallery.read("telnet/node1/DOOR.SYS").find("\r\nThird Caller\r\n"), std::string::npos);
    for (DoorProcess* door : {&second, &third}) {
        door->hang_up();
        EXPECT_EQ(door->wait_exit(10000), 0) << door->stderr_text();
    }
}

}  // namespace
