// The real glyphdoor started the way each board of the README's recipes
// starts it, with the drop file that board writes (tests/door/fixtures): the
// caller gets the ANSI probe and then the menu, and the board's hang-up ends
// the door with status 0.  Also CALLINFO.BBS as Synchronet and WWIV write it,
// which names the port where their layout has it.
//
// A recipe's command is given as the board runs it, with @GALLERY@ (the
// gallery directory), @BBS@ (the board's own directory, its node directory
// @BBS@/node1) and @BIN@ (where glyphdoor is installed) standing for the paths
// the README spells /srv/bbs/gallery, the board's directory and /opt/glyphora/bin.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(GLYPHORA_SOURCE_DIR) + "/tests/door/fixtures/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string expand(std::string text, const std::string& gallery, const std::string& bbs) {
    const std::pair<std::string, std::string> words[] = {
        {"@GALLERY@", gallery}, {"@BBS@", bbs}, {"@BIN@", GLYPHORA_BIN_DIR}};
    for (const auto& [word, value] : words)
        for (size_t at; (at = text.find(word)) != std::string::npos;) text.replace(at, word.size(), value);
    return text;
}

enum class HangUp { sighup, line_closed };

// Starts the door as given (with the tests' clock and tick), expects the
// ANSI probe and then the menu, hangs up the given way and expects the door
// to end with status 0.
void expect_menu_then_clean_end(DoorOptions o, HangUp hang_up) {
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
    DoorProcess door;
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received() << door.stderr_text();
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    if (hang_up == HangUp::sighup)
        door.signal(SIGHUP);
    else
        door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
}

struct Recipe {
    const char* board;
    const char* fixture;    // under tests/door/fixtures
    const char* drop_file;  // as the board names it in its node directory
    LineKind line;          // what the board puts on the door's standard input and output
    std::vector<std::string> command;
    const char* cwd;              // where the board starts it
    const char* script = nullptr;  // the wrapper the recipe has the sysop write, as @GALLERY@/glyphora.sh
    HangUp hang_up = HangUp::line_closed;
};

}  // namespace

TEST(BoardRecipes, EachBoardStartsTheDoorAsItsRecipeSays) {
    const Recipe recipes[] = {
        // SCFG online program: Start-up Directory the gallery, Command Line
        // "glyphdoor %f", Native, Standard I/O (a pseudo-terminal), GAP
        // DOOR.SYS in the node directory.  Hang-up: SIGHUP.
        {"Synchronet", "synchronet/DOOR.SYS", "DOOR.SYS", LineKind::pty,
         {"@BIN@/glyphdoor", "@BBS@/node1/DOOR.SYS"}, "@GALLERY@", nullptr, HangUp::sighup},
        // Menu command D3 whose data line Mystic runs through /bin/sh with the
        // caller on standard input and output; DOOR32.SYS names Mystic's own
        // socket (here fd 5, opened first as the board's stand-in), which
        // GLYPHDOOR_COM1=stdio overrules.
        {"Mystic", "mystic/DOOR32.SYS", "DOOR32.SYS", LineKind::socket_pair,
         {"/bin/sh", "-c",
          "exec 5</dev/null; cd @GALLERY@ && GLYPHDOOR_COM1=stdio @BIN@/glyphdoor @BBS@/node1/DOOR32.SYS"},
         "@BBS@"},
        // abracadabra: cmd glyphdoor, args ["{dropFilePath}"], cwd the
        // gallery, io stdio (node-pty), dropFileType DOOR.  Hang-up: the pty's
        // kill, SIGHUP.
        {"ENiGMA", "enigma/DOOR.SYS", "DOOR.SYS", LineKind::pty, {"@BIN@/glyphdoor", "@BBS@/node1/DOOR.SYS"},
         "@GALLERY@", nullptr, HangUp::sighup},
        // A chain whose command line is "@GALLERY@/glyphora.sh %R" (WWIV's
        // full path of door.sys), run on standard input and output.
        {"WWIV", "wwiv/remote/DOOR.SYS", "door.sys", LineKind::socket_pair,
         {"@GALLERY@/glyphora.sh", "@BBS@/node1/door.sys"}, "@BBS@",
         "#!/bin/sh\ncd \"$(dirname \"$0\")\" || exit 1\nexec @BIN@/glyphdoor \"$1\"\n"},
        // doors.ini: Command the wrapper, Stdio true (a pseudo-terminal);
        // Magicka passes the node number and its socket and writes
        // BBS_PATH/nodeN/door.sys.  Hang-up: Magicka closes the terminal.
        {"Magicka", "magicka/door.sys", "door.sys", LineKind::pty, {"@GALLERY@/glyphora.sh", "1", "9"}, "@BBS@",
         "#!/bin/sh\ncd @GALLERY@ || exit 1\nexec @BIN@/glyphdoor \"@BBS@/node$1/door.sys\"\n"},
    };
    for (const Recipe& r : recipes) {
        SCOPED_TRACE(r.board);
        TempDir gallery, bbs;
        copy_demo_gallery(gallery);
        std::filesystem::create_directories(bbs.file("node1"));
        bbs.write(std::string("node1/") + r.drop_file, fixture(r.fixture));
        if (r.script != nullptr) {
            gallery.write("glyphora.sh", expand(r.script, gallery.path, bbs.path));
            chmod(gallery.file("glyphora.sh").c_str(), 0755);
        }
        DoorOptions o;
        o.program = expand(r.command[0], gallery.path, bbs.path);
        for (size_t i = 1; i < r.command.size(); i++) o.args.push_back(expand(r.command[i], gallery.path, bbs.path));
        o.cwd = expand(r.cwd, gallery.path, bbs.path);
        o.line = r.line;
        expect_menu_then_clean_end(o, r.hang_up);
    }
}

// ENiGMA½'s io: socket: abracadabra runs cmd /usr/bin/env with the args
// "GLYPHDOOR_COM1=tcp:127.0.0.1:{srvPort}", glyphdoor and the drop file, and
// the caller is on the connection the door makes back to {srvPort}.
TEST(BoardRecipes, EnigmaSocketFormConnectsBackToTheBoard) {
    TempDir gallery, bbs;
    copy_demo_gallery(gallery);
    std::filesystem::create_directories(bbs.file("node1"));
    bbs.write("node1/DOOR.SYS", fixture("enigma/DOOR.SYS"));
    int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    struct sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);

    DoorOptions o;
    o.program = "/usr/bin/env";
    o.args = {"GLYPHDOOR_COM1=tcp:127.0.0.1:" + std::to_string(ntohs(address.sin_port)),
              std::string(GLYPHORA_BIN_DIR) + "/glyphdoor", bbs.file("node1/DOOR.SYS")};
    o.cwd = gallery.path;
    o.line = LineKind::pipe_only;
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
    DoorProcess door;
    ASSERT_TRUE(door.start(o));
    struct pollfd waiting = {server, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 20000), 1) << door.stderr_text();
    int caller = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    close(server);
    ASSERT_GE(caller, 0);
    std::string seen;
    auto read_until = [&](const std::string& needle) {
        while (seen.find(needle) == std::string::npos) {
            struct pollfd p = {caller, POLLIN, 0};
            if (poll(&p, 1, 20000) != 1) return false;
            char buf[4096];
            ssize_t n = read(caller, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
        }
        return true;
    };
    ASSERT_TRUE(read_until("\x1b[6n")) << seen << door.stderr_text();
    ASSERT_EQ(write(caller, "\x1b[1;1R", 6), 6);
    EXPECT_TRUE(read_until(kMenuMark)) << seen;
    close(caller);  // the caller hangs up
    EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
}

TEST(CallinfoStart, TheBoardsCallinfoStartsARemoteCallerOnItsPort) {
    // Both name COM1 (Synchronet "COM1", WWIV a bare "1") on line 29.
    for (const char* file : {"synchronet/CALLINFO.BBS", "wwiv/remote/CALLINFO.BBS"}) {
        SCOPED_TRACE(file);
        TempDir gallery;
        copy_demo_gallery(gallery);
        gallery.write("CALLINFO.BBS", fixture(file));
        DoorOptions o;
        o.args = {gallery.file("CALLINFO.BBS")};
        o.cwd = gallery.path;
        expect_menu_then_clean_end(o, HangUp::line_closed);
    }
}
