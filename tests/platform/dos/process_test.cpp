// Child programs: exit statuses, programs that cannot start, PATH search, and
// what a child inherits (descriptors, signals, standard streams).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/line/line.h"
#include "platform/platform.h"

namespace {

class DosProcess : public ::testing::Test {
protected:
    std::string root;
    std::string old_cwd;
    std::string old_path;

    void SetUp() override {
        char tmpl[] = "/tmp/glydosprocXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        old_cwd = buf;
        const char* p = getenv("PATH");
        old_path = p ? p : "/usr/bin:/bin";
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override {
        dos_setenv("PATH", old_path.c_str());
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void script(const std::string& path, const std::string& body, mode_t mode = 0755) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(body.c_str(), f);
        std::fclose(f);
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    static int sh(const std::string& command, ChildConsole console = ChildConsole::none) {
        const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
        return dos_spawn("/bin/sh", argv, false, console);
    }
};

TEST_F(DosProcess, ExitStatusOrMinusOneWhenItCannotStart) {
    ASSERT_EQ(mkdir("adir", 0777), 0);
    script("notexec", "#!/bin/sh\nexit 0\n", 0644);
    script("noshebang", "exit 0\n");
    script("badinterp", "#!/nonexistent/interpreter\nexit 0\n");
    struct Case {
        const char* name;
        const char* program;
        std::vector<const char*> args;
        bool search_path;
        int status;
    } cases[] = {
        {"exit 0", "/bin/sh", {"sh", "-c", "exit 0"}, false, 0},
        {"exit 3", "/bin/sh", {"sh", "-c", "exit 3"}, false, 3},
        {"exit 255", "/bin/sh", {"sh", "-c", "exit 255"}, false, 255},
        {"killed by SIGTERM", "/bin/sh", {"sh", "-c", "kill -TERM $$; sleep 5"}, false, 128 + SIGTERM},
        {"killed by SIGKILL", "/bin/sh", {"sh", "-c", "kill -KILL $$; sleep 5"}, false, 128 + SIGKILL},
        {"arguments passed as they are", "/bin/sh", {"sh", "-c", "[ \"$1\" = 'a b;|*' ] && exit 9", "x", "a b;|*"},
         false, 9},
        {"missing program", "/nonexistent/prog", {"prog"}, false, -1},
        {"missing, searched", "glyphora-no-such-program", {"x"}, true, -1},
        {"a directory", "adir", {"adir"}, false, -1},
        {"not executable", "notexec", {"notexec"}, false, -1},
        {"no interpreter line", "noshebang", {"noshebang"}, false, -1},
        {"interpreter missing", "badinterp", {"badinterp"}, false, -1},
        {"empty name", "", {"x"}, true, -1},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = c.args;
        argv.push_back(nullptr);
        EXPECT_EQ(dos_spawn(c.program, argv.data(), c.search_path, ChildConsole::none), c.status) << c.name;
    }
}

TEST_F(DosProcess, PathSearchOnlyWhenAskedAndOnlyForBareNames) {
    ASSERT_EQ(mkdir("Bin", 0777), 0);
    script("Bin/glytool", "#!/bin/sh\nexit 7\n");
    script("local", "#!/bin/sh\nexit 8\n");
    ASSERT_EQ(dos_setenv("PATH", (root + "/Bin:/usr/bin:/bin").c_str()), 0);
    const char* argv[] = {"glytool", nullptr};
    struct Case {
        const char* name;
        const char* program;
        bool search_path;
        int status;
    } cases[] = {
        {"found in PATH", "glytool", true, 7},
        {"not searched: a path relative to here", "glytool", false, -1},
        {"DOS path, any case", "BIN\\GLYTOOL", false, 7},
        {"a name with a directory is never searched", "BIN/glytool", true, 7},
        {"current directory is not in PATH", "local", true, -1},
        {"current directory by path", "LOCAL", false, 8},
        {"no argument vector", "glytool", true, 7},
    };
    for (const Case& c : cases) {
        const char* const* v = std::string(c.name) == "no argument vector" ? nullptr : argv;
        EXPECT_EQ(dos_spawn(c.program, v, c.search_path, ChildConsole::none), c.status) << c.name;
    }
    ASSERT_EQ(dos_setenv("PATH", "/nonexistent"), 0);
    EXPECT_EQ(dos_spawn("sh", argv, true, ChildConsole::none), -1) << "PATH as set for children";
}

TEST_F(DosProcess, ChildGetsOnlyItsStandardStreams) {
    // A descriptor the board or the door left open without close-on-exec.
    int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    int high = dup2(leaked, 200);
    ASSERT_EQ(high, 200);
    int handle = dos_create("ANSI.DAT");
    ASSERT_GE(handle, 0);
    std::string check = "for fd in " + std::to_string(leaked) + " 200 " + std::to_string(handle) +
                        "; do [ -e /proc/$$/fd/$fd ] && exit 1; done; "
                        "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 2; done; "
                        "exit 0";
    EXPECT_EQ(sh(check, ChildConsole::none), 0);
    // No sysop terminal attached: its child gets /dev/null as well.
    EXPECT_EQ(sh(check, ChildConsole::sysop_terminal), 0);
    // Closing our copies must still work: nothing was taken from the parent.
    EXPECT_EQ(close(high), 0);
    EXPECT_EQ(close(leaked), 0);
    EXPECT_EQ(dos_close(handle), 0);
}

TEST_F(DosProcess, ChildStartsWithDefaultSignals) {
    sigset_t usr1, old_mask;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
    struct sigaction ign {}, old_int {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGINT, &ign, &old_int), 0);

    EXPECT_EQ(sh("kill -USR1 $$; sleep 5; exit 0"), 128 + SIGUSR1) << "blocked in the parent";
    EXPECT_EQ(sh("kill -INT $$; sleep 5; exit 0"), 128 + SIGINT) << "ignored in the parent";

    sigaction(SIGINT, &old_int, nullptr);
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

TEST_F(DosProcess, ChildSeesTheEnvironmentAsSet) {
    ASSERT_EQ(dos_setenv("DSZLOG", "C:\\WORK\\DSZLOG.TXT"), 0);
    EXPECT_EQ(sh("[ \"$DSZLOG\" = 'C:\\WORK\\DSZLOG.TXT' ]"), 0);
    ASSERT_EQ(dos_setenv("DSZLOG", nullptr), 0);
    EXPECT_EQ(sh("[ -z \"${DSZLOG+set}\" ]"), 0);
}

TEST_F(DosProcess, LineChildTalksToTheCallerAndNotOnStderr) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    auto* pump = new LinePump;
    ASSERT_TRUE(line_pump_open(pump, ("fd:" + std::to_string(sv[1])).c_str(), LineClient{}));
    line_set_active(pump);

    // The caller answers only once the child asks, so the bytes cannot have
    // been taken by the line's own reader.
    std::string seen;
    std::thread caller([&] {
        auto read_until = [&](const char* text) {
            while (seen.find(text) == std::string::npos) {
                struct pollfd pf = {sv[0], POLLIN, 0};
                if (poll(&pf, 1, 20000) <= 0) return false;
                char buf[256];
                ssize_t n = read(sv[0], buf, sizeof buf);
                if (n <= 0) return false;
                seen.append(buf, size_t(n));
            }
            return true;
        };
        if (read_until("ready\n")) {
            ssize_t w = write(sv[0], "hello\n", 6);
            (void)w;
            read_until("got:hello\n");
        }
    });
    int status = sh("echo ready; read x; echo noise >&2; echo \"got:$x\"; "
                    "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]",
                    ChildConsole::line);
    caller.join();
    EXPECT_EQ(status, 0) << "stderr of a line child is /dev/null";
    EXPECT_EQ(seen, "ready\ngot:hello\n");

    line_set_active(nullptr);
    line_pump_close(pump, 0);
    delete pump;
    close(sv[0]);
    close(sv[1]);
}

TEST_F(DosProcess, LineChildGetsTheLineAndNothingElse) {
    // The line on an inherited descriptor above 2 (a DOOR32.SYS handle), and
    // descriptors the board left open: lrzsz, zip and the shell see the line
    // as 0 and 1 only.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int board_left = open("/dev/null", O_RDONLY);
    ASSERT_GE(board_left, 3);
    auto* pump = new LinePump;
    ASSERT_TRUE(line_pump_open(pump, ("fd:" + std::to_string(sv[1])).c_str(), LineClient{}));
    line_set_active(pump);
    int data = dos_create("ANSI.DAT");
    ASSERT_GE(data, 0);

    std::string fds;
    for (int fd = 3; fd < 64; fd++) fds.append(" ").append(std::to_string(fd));
    std::string check = "for fd in" + fds + "; do [ -e /proc/$$/fd/$fd ] && exit 1; done; "
                        "[ \"$(readlink /proc/$$/fd/0)\" = \"$(readlink /proc/$$/fd/1)\" ] || exit 2; "
                        "case \"$(readlink /proc/$$/fd/0)\" in socket:*) exit 0;; esac; exit 3";
    EXPECT_EQ(sh(check, ChildConsole::line), 0) << "1: a descriptor above 2 leaked, 2 or 3: the line is not 0 and 1";

    line_set_active(nullptr);
    line_pump_close(pump, 0);
    delete pump;
    EXPECT_EQ(dos_close(data), 0);
    close(board_left);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
