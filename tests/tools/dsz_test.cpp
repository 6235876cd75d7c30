// dsz against a real lrzsz on the caller's side: both ends of a socket pair
// run through a relay in the test, which can cut the line after a number of
// bytes (a caller who drops or aborts) and sees every byte dsz puts on the
// line.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/line_child.h"
#include "tests/tools/run_program.h"

namespace {

// Bytes of every value, ZMODEM's escaped ones included, different per seed.
std::string picture(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

struct Transfer {
    std::vector<std::string> peer;  // the caller's lrzsz command
    std::string peer_dir;
    std::string tail;  // dsz's one argument
    std::string dsz_dir;
    std::string log;      // DSZLOG; empty: unset
    long cut_after = -1;  // bytes through the relay before the caller drops
    int cut_signal = 0;   // instead of dropping: this signal to dsz (the board ends the door)
    bool pty = false;     // dsz's line is a pseudo-terminal in raw mode, as many boards give it
};

struct Outcome {
    int peer_status = -1;
    int dsz_status = -1;
    std::string from_dsz;  // every byte dsz put on the line
    std::string dsz_stderr;
};

Outcome run_transfer(const Transfer& t) {
    Outcome o;
    int peer_pair[2], dsz_pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, peer_pair);
    if (t.pty) {
        struct termios raw {};
        openpty(&dsz_pair[0], &dsz_pair[1], nullptr, nullptr, nullptr);
        tcgetattr(dsz_pair[1], &raw);
        cfmakeraw(&raw);
        tcsetattr(dsz_pair[1], TCSANOW, &raw);
    } else {
        socketpair(AF_UNIX, SOCK_STREAM, 0, dsz_pair);
    }
    char err_name[] = "/tmp/dsz-test-stderr.XXXXXX";
    int err_fd = mkstemp(err_name);
    pid_t peer = line_child_start(t.peer, t.peer_dir, peer_pair[1], {{"DSZLOG", ""}});
    pid_t dsz = line_child_start({bin("dsz"), t.tail}, t.dsz_dir, dsz_pair[1], {{"DSZLOG", t.log}}, err_fd);
    close(peer_pair[1]);
    close(dsz_pair[1]);
    close(err_fd);
    signal(SIGPIPE, SIG_IGN);

    int peer_fd = peer_pair[0], dsz_fd = dsz_pair[0];
    long relayed = 0;
    bool cut = false;
    while (peer_fd >= 0 || dsz_fd >= 0) {
        struct pollfd fds[2] = {{peer_fd, POLLIN, 0}, {dsz_fd, POLLIN, 0}};
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; i++) {
            int& from = i == 0 ? peer_fd : dsz_fd;
            int& to = i == 0 ? dsz_fd : peer_fd;
            if (from < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0) {
                // One side gone: the line is gone for the other, too.
                close(from);
                from = -1;
                if (to >= 0 && shutdown(to, SHUT_WR) != 0) {
                    close(to);  // a pseudo-terminal cannot be half closed
                    to = -1;
                }
                continue;
            }
            if (i == 1) o.from_dsz.append(buf, size_t(n));
            if (t.cut_after >= 0 && relayed + n > t.cut_after && !cut && t.cut_signal) {
                cut = true;
                kill(dsz, t.cut_signal);
            } else if (t.cut_after >= 0 && relayed + n > t.cut_after && !cut) {
                cut = true;
                kill(peer, SIGKILL);
                for (int* fd : {&peer_fd, &dsz_fd}) {
                    if (*fd >= 0) close(*fd);
                    *fd = -1;
                }
                break;
            }
            relayed += n;
            if (to >= 0) {
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = write(to, buf + off, size_t(n - off));
                    if (w <= 0) break;
                    off += w;
                }
            }
        }
    }
    if (peer_fd >= 0) close(peer_fd);
    if (dsz_fd >= 0) close(dsz_fd);
    o.peer_status = line_child_wait(peer, 60000);
    o.dsz_status = line_child_wait(dsz, 60000);
    FILE* f = fopen(err_name, "r");
    if (f) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) o.dsz_stderr.append(buf, n);
        fclose(f);
    }
    unlink(err_name);
    return o;
}

// One log line read the way the door reads it.
struct LogLine {
    char letter = 0;
    unsigned size = 0, bps = 0, cps = 0, errors = 0, flows = 0;
    int block = 0, serial = 0;
    std::string name;
};

std::vector<LogLine> read_log(const std::string& text) {
    std::vector<LogLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        LogLine l;
        char name[128] = "";
        int got = sscanf(line.c_str(), "%c %u %u bps %u cps %u errors %u %d %127s %d\n", &l.letter, &l.size,
                         &l.bps, &l.cps, &l.errors, &l.flows, &l.block, name, &l.serial);
        if (got != 9) {
            ADD_FAILURE() << "log line does not read as nine fields: " << line;
            break;
        }
        l.name = name;
        lines.push_back(l);
    }
    return lines;
}

// Entries of a directory (hidden ones included), sorted.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string letters(const std::vector<LogLine>& log) {
    std::string s;
    for (const LogLine& l : log) s += l.letter;
    return s;
}

// Caller and door side by side: caller/ is the caller's disk, work/ dsz's
// current directory, the log beside them named with a DOS path as the door
// names it.
struct Line {
    TempDir root;
    std::string caller = root.file("caller");
    std::string work = root.file("work");
    std::string log = root.path + "\\DSZLOG.TXT";
    Line() {
        mkdir(caller.c_str(), 0755);
        mkdir(work.c_str(), 0755);
    }
    std::string log_text() const { return root.read("DSZLOG.TXT"); }
};

void expect_quiet_line(const Outcome& o, const std::string& what) {
    // lrzsz's progress reports go to its standard error; none may reach the caller.
    for (const char* text : {"Bytes", "Receiving", "Sending", "waiting to receive", "dsz:"})
        EXPECT_EQ(o.from_dsz.find(text), std::string::npos)
            << what << ": \"" << text << "\" went down the line";
}

TEST(Dsz, ReceivesUploads) {
    const std::string a = picture(3000, 1), b = picture(70001, 2), c = picture(5, 3);
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        std::string tail;
        std::vector<std::pair<std::string, std::string>> expect;  // name, content
        std::string log_letters;
    } cases[] = {
        {"ZMODEM batch of three",
         {"sz", "A.ANS", "BIG.ANS", "c.ans"},
         "port 1 restrict rz -m",
         {{"A.ANS", a}, {"BIG.ANS", b}, {"c.ans", c}},
         "zzz"},
        {"YMODEM batch of three",
         {"sb", "-k", "A.ANS", "BIG.ANS", "c.ans"},
         "port 2 restrict rb -k",
         {{"A.ANS", a}, {"BIG.ANS", b}, {"c.ans", c}},
         "yyy"},
        // XMODEM fills the last block with ^Z, as on DOS.
        {"XMODEM with a typed DOS path",
         {"sx", "A.ANS"},
         "port 1 rx C:\\ART\\X.ANS",
         {{"X.ANS", a + std::string(3072 - 3000, '\x1a')}},
         "x"},
        {"XMODEM CRC",
         {"sx", "c.ans"},
         "port 1 rc PIC.ANS",
         {{"PIC.ANS", c + std::string(123, '\x1a')}},
         "c"},
    };
    for (const Case& k : cases) {
        Line line;
        line.root.write("caller/A.ANS", a);
        line.root.write("caller/BIG.ANS", b);
        line.root.write("caller/c.ans", c);
        Outcome o = run_transfer({k.peer, line.caller, k.tail, line.work, line.log});
        EXPECT_EQ(o.dsz_status, 0) << k.what << ": " << o.dsz_stderr;
        EXPECT_EQ(o.peer_status, 0) << k.what;
        std::vector<std::string> names;
        for (const auto& [name, content] : k.expect) {
            names.push_back(name);
            EXPECT_TRUE(line.root.read("work/" + name) == content) << k.what << ": " << name << " differs";
        }
        std::sort(names.begin(), names.end());
        EXPECT_EQ(entries(line.work), names) << k.what;
        std::vector<LogLine> log = read_log(line.log_text());
        EXPECT_EQ(letters(log), k.log_letters) << k.what;
        for (size_t i = 0; i < log.size() && i < k.expect.size(); i++) {
            EXPECT_EQ(log[i].name, k.expect[i].first) << k.what;
            EXPECT_EQ(log[i].size, k.expect[i].second.size()) << k.what;
        }
        expect_quiet_line(o, k.what);
    }
}

TEST(Dsz, SendsDownloads) {
    const std::string one = picture(1200, 4), two = picture(40000, 5);
    struct Case {
        const char* what;
        std::string tail;
        std::vector<std::string> peer;
        std::vector<std::string> arrive;
        std::string log_letters;
    } cases[] = {
        {"ZMODEM, DOS wildcard", "port 1 sz -m *.*", {"rz", "-b"}, {"GLYPHORA.ANS", "PIC2.ANS"}, "ZZ"},
        {"YMODEM, lower-case wildcard",
         "port 1 sb -k *.ans",
         {"rb", "-b"},
         {"GLYPHORA.ANS", "PIC2.ANS"},
         "YY"},
        {"ZMODEM, name in another case", "port 1 sz -m pic2.ans", {"rz", "-b"}, {"PIC2.ANS"}, "Z"},
        {"XMODEM, one file", "port 1 sx GLYPHORA.ANS", {"rx", "-b", "GOT.ANS"}, {"GOT.ANS"}, "X"},
    };
    for (const Case& k : cases) {
        Line line;
        line.root.write("work/GLYPHORA.ANS", one);
        line.root.write("work/PIC2.ANS", two);
        Outcome o = run_transfer({k.peer, line.caller, k.tail, line.work, line.log});
        EXPECT_EQ(o.dsz_status, 0) << k.what << ": " << o.dsz_stderr;
        EXPECT_EQ(entries(line.caller), k.arrive) << k.what;
        if (k.arrive.size() == 2) {
            EXPECT_TRUE(line.root.read("caller/GLYPHORA.ANS") == one) << k.what;
            EXPECT_TRUE(line.root.read("caller/PIC2.ANS") == two) << k.what;
        }
        std::vector<LogLine> log = read_log(line.log_text());
        EXPECT_EQ(letters(log), k.log_letters) << k.what;
        if (!log.empty() && k.arrive.size() == 2) {
            EXPECT_EQ(log[0].name, "GLYPHORA.ANS") << k.what;
            EXPECT_EQ(log[0].size, one.size()) << k.what;
            EXPECT_EQ(log[1].name, "PIC2.ANS") << k.what;
            EXPECT_EQ(log[1].size, two.size()) << k.what;
        }
        EXPECT_EQ(entries(line.work), (std::vector<std::string>{"GLYPHORA.ANS", "PIC2.ANS"})) << k.what;
        expect_quiet_line(o, k.what);
    }
}

TEST(Dsz, AbortedTransfersLeaveNothingPartial) {
    const std::string small = picture(2000, 6), big = picture(400000, 7);
    struct Case {
        const char* what;
        bool upload;
        std::vector<std::string> peer;
        std::string tail;
        std::vector<std::string> kept;  // files left in the work directory afterwards
        std::string log_letters;
    } cases[] = {
        {"ZMODEM upload cut in the second file",
         true,
         {"sz", "A.ANS", "B.ANS", "C.ANS"},
         "port 1 restrict rz -m",
         {"A.ANS"},
         "zE"},
        {"YMODEM upload cut in the first file",
         true,
         {"sb", "-k", "B.ANS"},
         "port 1 restrict rb -k",
         {},
         "E"},
        {"XMODEM upload cut", true, {"sx", "B.ANS"}, "port 1 rx B.ANS", {}, "E"},
        {"ZMODEM download cut in the second file",
         false,
         {"rz", "-b"},
         "port 1 sz -m *.*",
         {"A.ANS", "B.ANS", "C.ANS"},
         "ZEE"},
    };
    for (const Case& k : cases) {
        Line line;
        // A small file, then a big one that the line drops in the middle of.
        std::string side = k.upload ? "caller/" : "work/";
        line.root.write(side + "A.ANS", small);
        line.root.write(side + "B.ANS", big);
        line.root.write(side + "C.ANS", small);
        Outcome o = run_transfer({k.peer, line.caller, k.tail, line.work, line.log, 150000});
        EXPECT_NE(o.dsz_status, 0) << k.what;
        EXPECT_EQ(entries(line.work), k.kept) << k.what;
        if (k.upload && !k.kept.empty()) {
            EXPECT_TRUE(line.root.read("work/A.ANS") == small) << k.what;
        }
        EXPECT_EQ(letters(read_log(line.log_text())), k.log_letters) << k.what << "\n" << line.log_text();
    }
}

TEST(Dsz, OverAPseudoTerminal) {
    const std::string a = picture(3000, 11), b = picture(70000, 12);
    struct Case {
        const char* what;
        bool upload;
        std::vector<std::string> peer;
        std::string tail;
        std::string log_letters;
    } cases[] = {
        {"ZMODEM upload", true, {"sz", "A.ANS", "B.ANS"}, "port 1 restrict rz -m", "zz"},
        {"ZMODEM download", false, {"rz", "-b"}, "port 1 sz -m *.*", "ZZ"},
    };
    for (const Case& k : cases) {
        Line line;
        std::string from = k.upload ? "caller/" : "work/", to = k.upload ? "work/" : "caller/";
        line.root.write(from + "A.ANS", a);
        line.root.write(from + "B.ANS", b);
        Transfer t{k.peer, line.caller, k.tail, line.work, line.log};
        t.pty = true;
        Outcome o = run_transfer(t);
        EXPECT_EQ(o.dsz_status, 0) << k.what << ": " << o.dsz_stderr;
        EXPECT_TRUE(line.root.read(to + "A.ANS") == a) << k.what;
        EXPECT_TRUE(line.root.read(to + "B.ANS") == b) << k.what;
        std::vector<LogLine> log = read_log(line.log_text());
        EXPECT_EQ(letters(log), k.log_letters) << k.what;
        // A terminal has a speed to report; a socket has none.
        if (!log.empty()) {
            EXPECT_GT(log[0].bps, 0u) << k.what;
        }
        expect_quiet_line(o, k.what);
    }
}

TEST(Dsz, EndedByTheBoardMidUpload) {
    // SIGHUP or SIGTERM: lrzsz is stopped with it, and the partial file goes.
    for (int sig : {SIGHUP, SIGTERM}) {
        Line line;
        line.root.write("caller/A.ANS", picture(2000, 9));
        line.root.write("caller/B.ANS", picture(400000, 10));
        Transfer t{
            {"sz", "A.ANS", "B.ANS"}, line.caller, "port 1 restrict rz -m", line.work, line.log, 150000};
        t.cut_signal = sig;
        Outcome o = run_transfer(t);
        EXPECT_NE(o.dsz_status, 0) << strsignal(sig);
        EXPECT_EQ(entries(line.work), std::vector<std::string>{"A.ANS"}) << strsignal(sig);
        EXPECT_EQ(letters(read_log(line.log_text())), "zE") << strsignal(sig);
    }
}

TEST(Dsz, CallerChosenNamesStayPlainAndInside) {
    const std::string data = picture(500, 8);
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        std::string tail;
        std::vector<std::string> work_after;
        std::string log_name;
    } cases[] = {
        {"leading dash", {"sz", "./-x"}, "port 1 restrict rz -m", {"x"}, "x"},
        {"blank in the name", {"sz", "A B.ANS"}, "port 1 restrict rz -m", {"A_B.ANS"}, "A_B.ANS"},
        {"parent directory", {"sz", "-f", "../evil.txt"}, "port 1 restrict rz -m", {}, "evil.txt"},
        {"XMODEM name with directories", {"sx", "A B.ANS"}, "port 1 rx ..\\..\\up.ans", {"up.ans"}, "up.ans"},
        {"XMODEM name that is an option",
         {"sx", "A B.ANS"},
         "port 1 rx --unrestrict",
         {"unrestrict"},
         "unrestrict"},
    };
    for (const Case& k : cases) {
        Line line;
        // The caller's program runs one level down, so "../evil.txt" is a
        // real file there; on our side it would be the line's root.
        std::string deep = line.caller + "/deep";
        mkdir(deep.c_str(), 0755);
        line.root.write("caller/deep/-x", data);
        line.root.write("caller/deep/A B.ANS", data);
        line.root.write("caller/evil.txt", data);
        line.root.write("caller/deep/dummy", data);
        line.root.write("DSZLOG.TXT", "");
        std::vector<std::string> before = entries(line.root.path);
        Outcome o = run_transfer({k.peer, deep, k.tail, line.work, line.log});
        EXPECT_EQ(entries(line.work), k.work_after) << k.what;
        EXPECT_EQ(entries(line.root.path), before)
            << k.what << ": something was written beside the work directory";
        std::vector<LogLine> log = read_log(line.log_text());
        ASSERT_FALSE(log.empty()) << k.what;
        EXPECT_EQ(log.back().name, k.log_name) << k.what;
        EXPECT_EQ(log.back().letter == 'E', k.work_after.empty()) << k.what;
    }
}

TEST(Dsz, NeverReplacesAFileInTheWorkDirectory) {
    // The door finds files without regard to case, so same.ans is SAME.ANS.
    struct Case {
        const char* what;
        std::vector<std::string> peer;
        std::string tail;
    } cases[] = {
        {"ZMODEM", {"sz", "SAME.ANS"}, "port 1 restrict rz -m"},
        {"XMODEM", {"sx", "SAME.ANS"}, "port 1 rx SAME.ANS"},
    };
    for (const Case& k : cases) {
        Line line;
        line.root.write("caller/SAME.ANS", "new bytes");
        line.root.write("work/same.ans", "kept");
        Outcome o = run_transfer({k.peer, line.caller, k.tail, line.work, line.log});
        EXPECT_NE(o.dsz_status, 0) << k.what;
        EXPECT_EQ(entries(line.work), std::vector<std::string>{"same.ans"}) << k.what;
        EXPECT_EQ(line.root.read("work/same.ans"), "kept") << k.what;
        EXPECT_EQ(letters(read_log(line.log_text())), "E") << k.what;
    }
}

TEST(Dsz, TailsWithoutATransfer) {
    Line line;
    line.root.write("work/ONE.ANS", "x");
    // A refused transfer is cancelled towards the caller's program, which may
    // be running already; a tail that names no transfer sends nothing.
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string line;
    } cases[] = {
        {"no command", {"port 1"}, 2, ""},
        {"unknown command", {"port 1 qz FILE"}, 2, ""},
        {"nothing matches", {"port 1 sz -m *.ZIP"}, 1, cancel},
        {"missing file", {"port 1 sx NOPE.ANS"}, 1, cancel},
        {"XMODEM receive without a name", {"port 1 rx"}, 1, cancel},
        {"name that reduces to nothing", {"port 1 rc ..\\--"}, 1, cancel},
    };
    for (const Case& k : cases) {
        ProgramResult r = run_program(bin("dsz"), k.args, line.work, {{"DSZLOG", line.log}});
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.err;
        EXPECT_EQ(r.out, k.line) << k.what << ": what dsz wrote to the line";
        EXPECT_EQ(entries(line.work), std::vector<std::string>{"ONE.ANS"}) << k.what;
    }
    EXPECT_FALSE(line.root.exists("DSZLOG.TXT"));
    EXPECT_EQ(run_program(bin("dsz"), {"--help"}, line.work).status, 0);
}

TEST(Dsz, WorksWithoutALog) {
    Line line;
    line.root.write("caller/A.ANS", "abc");
    Outcome o = run_transfer({{"sz", "A.ANS"}, line.caller, "port 1 rz", line.work, ""});
    EXPECT_EQ(o.dsz_status, 0) << o.dsz_stderr;
    EXPECT_EQ(line.root.read("work/A.ANS"), "abc");
    EXPECT_FALSE(line.root.exists("DSZLOG.TXT"));
}

}  // namespace
