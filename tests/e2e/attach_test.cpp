// Attaching a sysop's terminal to a running node, end to end: the real
// glyphdoor with the caller on a socket pair and no terminal of the sysop's,
// and `glyphdoor --attach 1` on a pseudo-terminal of its own, the way a sysop
// runs it in any terminal on the board's machine.
//
// The attached terminal receives the renderer's output (only changed cells,
// with cursor moves and colours between them), so it is searched for words
// without blanks.  The caller's line is checked byte for byte: nothing of an
// attach or a detach may reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysop/sysop.h"
#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/xterm_keys.h"

namespace {

const char kDetachKey[] = "\x1d";
const char kSysopLeaving[] = "Sysop has requested you back to the board...";
const char kShellBegins[] = "Sysop has shelled to DOS.  Please wait.";
const char kShellEnds[] = "Sysop has returned from DOS.  Thanks for waiting.";

// A socket at path that nobody listens on: what a killed door leaves.
void make_stale_socket(const std::string& path) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0) << path;
    close(s);
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The terminal's own mode, read through its slave side.
bool canonical_mode(int master) {
    const char* name = ptsname(master);
    int fd = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (fd < 0) return false;
    struct termios t {};
    bool cooked = tcgetattr(fd, &t) == 0 && (t.c_lflag & ICANON) && (t.c_lflag & ECHO);
    close(fd);
    return cooked;
}

class Attach : public ::testing::Test {
   protected:
    void SetUp() override { copy_demo_gallery(dir); }

    // The door as a Linux board starts it: the caller on standard input
    // and output, no terminal of the sysop's.
    void start_door(DoorProcess& d, std::vector<std::pair<std::string, std::string>> env = {},
                    bool console = false, LineKind line = LineKind::socket_pair) {
        dir.write("DOOR.SYS", drop_door_sys());
        DoorOptions o;
        o.line = line;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = std::move(env);
        o.env.push_back({"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"});
        o.console = console;
        ASSERT_TRUE(d.start(o));
        ASSERT_TRUE(answer_ansi_probe(d)) << d.received();
        ASSERT_TRUE(d.read_until(kMenuMark)) << d.received();
    }
    void start_door() { start_door(door); }

    // `glyphdoor ARGS` in the gallery directory; its terminal is the line of
    // the DoorProcess (a pseudo-terminal), or a plain pipe.
    std::unique_ptr<DoorProcess> run(std::vector<std::string> args, LineKind kind = LineKind::pty) {
        auto p = std::make_unique<DoorProcess>();
        EXPECT_TRUE(start_command(*p, dir.path, std::move(args), kind));
        return p;
    }

    // `glyphdoor --attach 1` from a terminal in its usual cooked mode.
    std::unique_ptr<DoorProcess> run_attach() {
        auto p = std::make_unique<DoorProcess>();
        EXPECT_TRUE(start_attach(*p, dir.path, "1", &held_terminals));
        return p;
    }
    void TearDown() override {
        for (int fd : held_terminals)
            if (fd >= 0) close(fd);
    }
    std::vector<int> held_terminals;

    // The caller's line quiet, the menu drawn whole.
    void settle(DoorProcess& d) {
        d.drain_for(500);
        d.clear_received();
    }

    // An attached sysop who sees the menu and the status line.
    std::unique_ptr<DoorProcess> attach() {
        auto sysop = run_attach();
        EXPECT_TRUE(sysop->read_until(kMenuMark)) << sysop->received();
        EXPECT_TRUE(sysop->read_until("ALT-H=Help")) << sysop->received();
        EXPECT_TRUE(sysop->read_until("-=Glyphora=-")) << sysop->received();
        return sysop;
    }

    std::string nodes_listing() {
        auto lister = run({"--nodes"}, LineKind::pipe_only);
        lister->wait_exit();
        return lister->received();
    }

    TempDir dir;
    DoorProcess door;
};

TEST_F(Attach, SysopSeesTheScreenAndF8SendsTheCallerBack) {
    start_door();
    if (HasFatalFailure()) return;
    std::string listing = nodes_listing();
    EXPECT_NE(listing.find("Node  Caller"), std::string::npos) << listing;
    EXPECT_NE(listing.find("1     JOHN SMITH"), std::string::npos) << listing;

    settle(door);
    auto sysop = attach();
    door.drain_for(200);
    EXPECT_EQ(door.received(), "") << "the caller sees nothing of an attach";

    ASSERT_TRUE(sysop->send(kF8));
    EXPECT_TRUE(door.read_until(kSysopLeaving)) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_TRUE(sysop->read_until("glyphdoor: node 1 has ended.")) << sysop->received();
    EXPECT_EQ(sysop->wait_exit(), 0);
    EXPECT_TRUE(canonical_mode(sysop->line_fd())) << "the sysop's terminal is put back";
    EXPECT_FALSE(dir.exists("nodes/1")) << "the socket goes with the door";
}

TEST_F(Attach, DetachingLeavesTheNodeRunningAndAttachingAgainShowsTheCurrentScreen) {
    start_door();
    if (HasFatalFailure()) return;
    settle(door);
    {
        auto sysop = attach();
        ASSERT_TRUE(sysop->send(kDetachKey));
        EXPECT_TRUE(sysop->read_until("glyphdoor: detached from node 1; it runs on.")) << sysop->received();
        EXPECT_EQ(sysop->wait_exit(), 0);
        EXPECT_TRUE(canonical_mode(sysop->line_fd()));
    }
    door.drain_for(200);
    EXPECT_EQ(door.received(), "") << "the detach key is no key of the door's";

    // The caller goes on while nobody is attached.
    ASSERT_TRUE(door.send("V"));
    ASSERT_TRUE(door.read_until("Show which ANSi?")) << door.received();

    auto again = run_attach();
    EXPECT_TRUE(again->read_until("which")) << again->received();
    EXPECT_TRUE(again->read_until("-=Glyphora=-")) << again->received();
    ASSERT_TRUE(again->send(kDetachKey));
    EXPECT_EQ(again->wait_exit(), 0);
    EXPECT_TRUE(door.running());
}

TEST_F(Attach, LocalKeysWorkAsOnALocalKeyboard) {
    start_door();
    if (HasFatalFailure()) return;
    auto sysop = attach();
    ASSERT_TRUE(sysop->send(kAltH));  // Alt-H: the key-help view of the status line
    EXPECT_TRUE(sysop->read_until("CallAlarm")) << sysop->received();

    settle(door);
    ASSERT_TRUE(sysop->send(kF10));  // F10: chat
    ASSERT_TRUE(door.read_until("Sysop has entered chat mode.  Press [ESC] to exit.")) << door.received();
    ASSERT_TRUE(sysop->send("hi there"));
    EXPECT_TRUE(door.read_until("hi there")) << door.received();
    ASSERT_TRUE(door.send("hello"));
    EXPECT_TRUE(sysop->read_until("hello")) << sysop->received();
    ASSERT_TRUE(sysop->send("\x1b"));
    EXPECT_TRUE(door.read_until("Chat mode ended.")) << door.received();
    ASSERT_TRUE(sysop->send(kDetachKey));
    EXPECT_EQ(sysop->wait_exit(), 0);
}

TEST_F(Attach, TheShellOfF5RunsOnTheAttachedTerminal) {
    start_door(door, {{"SHELL", "/bin/sh"}, {"COMSPEC", ""}, {"PS1", "sysop-shell> "}});
    if (HasFatalFailure()) return;
    auto sysop = attach();
    ASSERT_TRUE(sysop->send(kF5));
    ASSERT_TRUE(door.read_until(kShellBegins)) << door.received();
    // Keys typed before the shell reads are still the door's.
    ASSERT_TRUE(sysop->read_until("sysop-shell> ")) << sysop->received();
    ASSERT_TRUE(sysop->send("echo shell$((40+2))\r"));
    EXPECT_TRUE(sysop->read_until("shell42")) << sysop->received();
    sysop->clear_received();
    ASSERT_TRUE(sysop->send("exit\r"));
    EXPECT_TRUE(door.read_until(kShellEnds)) << door.received();
    EXPECT_TRUE(sysop->read_until("-=Glyphora=-")) << "the door's screen is back: " << sysop->received();
    ASSERT_TRUE(sysop->send(kDetachKey));
    EXPECT_EQ(sysop->wait_exit(), 0);
}

TEST_F(Attach, ASecondSysopIsRefused) {
    struct Case {
        const char* name;
        bool console_at_start;  // the node has a terminal of the sysop's from its start
    };
    const Case cases[] = {
        {"another --attach holds the node", false},
        {"the node's own sysop terminal", true},
    };
    for (const Case& c : cases) {
        DoorProcess d;
        start_door(d, {}, c.console_at_start);
        if (HasFatalFailure()) return;
        std::unique_ptr<DoorProcess> first;
        if (!c.console_at_start) first = attach();
        auto second = run_attach();
        EXPECT_EQ(second->wait_exit(), 1) << c.name;
        EXPECT_NE(second->stderr_text().find(
                      "glyphdoor: node 1 refused: a sysop terminal is already attached to node 1"),
                  std::string::npos)
            << c.name << ": " << second->stderr_text();
        if (first) {
            // The first is undisturbed: it still detaches with its key.
            ASSERT_TRUE(first->send(kDetachKey));
            EXPECT_TRUE(first->read_until("detached from node 1")) << c.name;
            EXPECT_EQ(first->wait_exit(), 0) << c.name;
        }
        d.send("QY");
        EXPECT_EQ(d.wait_exit(), 0) << c.name;
    }
}

// A client of our own that hands the node any descriptor as its terminal;
// the node's first answer line.
std::string hand_over(const std::string& socket_path, int fd) {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket_path.c_str());
    if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return "(no connection)";
    }
    std::string answer;
    if (attach_send_request(s, fd) > 0) {
        char buf[256];
        for (ssize_t n; answer.find('\n') == std::string::npos && (n = read(s, buf, sizeof buf)) > 0;)
            answer.append(buf, size_t(n));
    }
    close(s);
    return answer;
}

TEST_F(Attach, WhatIsNoSysopTerminalIsRefused) {
    // The board runs the door on a terminal of its own: the caller's line.
    start_door(door, {}, false, LineKind::pty);
    if (HasFatalFailure()) return;
    int line_terminal = open(ptsname(door.line_fd()), O_RDWR | O_NOCTTY);
    int not_a_terminal = open("/dev/null", O_RDWR);
    struct Case {
        const char* name;
        int fd;
        const char* answer;
    };
    const Case cases[] = {
        {"the caller's line", line_terminal, "REFUSED that terminal is the caller's line\n"},
        {"a file", not_a_terminal, "REFUSED no terminal came with the request\n"},
    };
    for (const Case& c : cases) {
        ASSERT_GE(c.fd, 0) << c.name;
        EXPECT_EQ(hand_over(dir.file("nodes/1"), c.fd), c.answer) << c.name;
    }
    close(line_terminal);
    close(not_a_terminal);
    settle(door);
    door.send("QY");
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_EQ(door.received().find("\x1b[0m\x1b[H\x1b[2J"), std::string::npos)
        << "no frame reached the caller";
}

TEST_F(Attach, AnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    start_door();
    if (HasFatalFailure()) return;
    // A sysop who opened the directories up: the socket is then reachable,
    // and the door's own check of every connection has to hold.
    chmod(dir.path.c_str(), 0711);
    chmod(dir.file("nodes").c_str(), 0711);
    chmod(dir.file("nodes/1").c_str(), 0777);
    const char* requests[] = {"INFO\n", "ATTACH\n"};
    for (const char* request : requests) {
        int pipefd[2];
        ASSERT_EQ(pipe(pipefd), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(pipefd[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            int s = socket(AF_UNIX, SOCK_STREAM, 0);
            struct sockaddr_un a {};
            a.sun_family = AF_UNIX;
            std::snprintf(a.sun_path, sizeof a.sun_path, "%s/nodes/1", dir.path.c_str());
            if (connect(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) _exit(3);
            // The door may refuse and close before it reads the request; its
            // answer is still there to read.
            signal(SIGPIPE, SIG_IGN);
            ssize_t sent = write(s, request, strlen(request));
            (void)sent;
            char answer[256] = "";
            ssize_t n = 0, got = 0;
            while (n < ssize_t(sizeof answer) - 1 &&
                   (got = read(s, answer + n, sizeof answer - 1 - size_t(n))) > 0)
                n += got;
            if (n > 0 && write(pipefd[1], answer, size_t(n)) < 0) _exit(5);
            _exit(0);
        }
        close(pipefd[1]);
        std::string answer;
        char buf[256];
        for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
        close(pipefd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << request << " status " << status;
        EXPECT_EQ(answer, "REFUSED user 65534 may not attach to node 1\n") << request;
    }
    // The client form will not use a directory others can enter.
    auto lister = run({"--nodes"}, LineKind::pipe_only);
    EXPECT_EQ(lister->wait_exit(), 1);
    EXPECT_NE(lister->stderr_text().find("only it can enter"), std::string::npos) << lister->stderr_text();
    door.send("QY");
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST_F(Attach, TheSocketGoesWithEveryEnding) {
    struct Case {
        const char* name;
        int sig;  // sent to the door; 0: the caller's keys below
        const char* keys;
        bool normal;       // the door ends by itself with status 0 (else the signal ends it)
        const char* told;  // what the attached sysop is told
    };
    const Case cases[] = {
        {"the caller quits", 0, "QY", true, "glyphdoor: node 1 has ended."},
        {"SIGTERM from the board", SIGTERM, "", true, "glyphdoor: node 1 has ended."},
        {"SIGHUP from the board", SIGHUP, "", true, "glyphdoor: node 1 has ended."},
        {"a fatal signal", SIGQUIT, "", false, "glyphdoor: node 1 has gone."},
    };
    for (const Case& c : cases) {
        DoorProcess d;
        start_door(d);
        if (HasFatalFailure()) return;
        ASSERT_TRUE(dir.exists("nodes/1")) << c.name;
        struct stat st {};
        ASSERT_EQ(stat(dir.file("nodes").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name << ": only the owner may enter";
        auto sysop = attach();
        if (c.sig)
            d.signal(c.sig);
        else
            d.send(c.keys);
        int status = d.wait_exit();
        if (c.normal) {
            EXPECT_EQ(status, 0) << c.name;
        } else {
            EXPECT_EQ(status, 128 + c.sig) << c.name;
        }
        EXPECT_FALSE(dir.exists("nodes/1")) << c.name;
        EXPECT_TRUE(sysop->read_until(c.told)) << c.name << ": " << sysop->received();
        EXPECT_EQ(sysop->wait_exit(), c.normal ? 0 : 1) << c.name;
        EXPECT_TRUE(canonical_mode(sysop->line_fd())) << c.name;
    }
}

TEST_F(Attach, AStaleSocketIsReplacedAndALiveOneKept) {
    // Left by a door that was killed before it could remove it.
    mkdir(dir.file("nodes").c_str(), 0700);
    make_stale_socket(dir.file("nodes/1"));
    if (HasFatalFailure()) return;
    {
        DoorProcess killed;
        start_door(killed);
        if (HasFatalFailure()) return;
        EXPECT_NE(nodes_listing().find("JOHN SMITH"), std::string::npos) << "replaced";
        killed.signal(SIGKILL);
        killed.wait_exit();
        EXPECT_TRUE(dir.exists("nodes/1")) << "nothing removes it after SIGKILL";
        EXPECT_EQ(nodes_listing(), "No nodes are running here.\n") << "a stale socket is not listed";
    }
    start_door();
    if (HasFatalFailure()) return;
    ino_t live = inode_of(dir.file("nodes/1"));
    auto sysop = attach();

    // A second door on the same node leaves the first one's socket alone.
    DoorProcess second;
    start_door(second);
    if (HasFatalFailure()) return;
    EXPECT_EQ(inode_of(dir.file("nodes/1")), live);
    EXPECT_NE(second.stderr_text().find("glyphdoor: " + dir.file("nodes/1") +
                                        ": another door is running as this node here, so glyphdoor --attach "
                                        "reaches that one only: give every node its own number"),
              std::string::npos)
        << "the sysop is told: " << second.stderr_text();
    second.send("QY");
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(inode_of(dir.file("nodes/1")), live) << "the second door removed the first one's socket";
    EXPECT_NE(nodes_listing().find("JOHN SMITH"), std::string::npos) << "the first door still answers";

    ASSERT_TRUE(sysop->send(kDetachKey));
    EXPECT_EQ(sysop->wait_exit(), 0);
    door.send("QY");
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST_F(Attach, CommandLineForms) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        LineKind terminal;
        int status;
        const char* out;  // expected in standard output ("" none)
        const char* err;  // expected in standard error ("" none)
    };
    const Case cases[] = {
        {"help", {"--help"}, LineKind::pipe_only, 0, "glyphdoor --attach NODE", ""},
        {"help names the detach key", {"--help"}, LineKind::pipe_only, 0, "Ctrl-] detaches", ""},
        {"no nodes directory", {"--nodes"}, LineKind::pipe_only, 0, "No nodes are running here.\n", ""},
        {"attach without a node", {"--attach"}, LineKind::pty, 1, "", "glyphdoor --attach NODE"},
        {"a node name that is a path", {"--attach", "../1"}, LineKind::pty, 1, "", "is not a node name"},
        {"attach without a terminal", {"--attach", "1"}, LineKind::pipe_only, 1, "", "needs a terminal"},
        {"no such node", {"--attach", "7"}, LineKind::pty, 1, "", "glyphdoor: no node 7 is running here."},
    };
    for (const Case& c : cases) {
        auto p = run(c.args, c.terminal);
        EXPECT_EQ(p->wait_exit(), c.status) << c.name;
        if (*c.out) {
            EXPECT_NE(p->received().find(c.out), std::string::npos) << c.name << ": " << p->received();
        }
        if (*c.err) {
            EXPECT_NE(p->stderr_text().find(c.err), std::string::npos) << c.name << ": " << p->stderr_text();
        }
    }
}

}  // namespace
