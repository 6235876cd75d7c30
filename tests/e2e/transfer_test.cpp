// Transfers end to end: the real glyphdoor on a socket pair running the real
// dsz (and pkzip) from its own directory, with lrzsz on the caller's side of
// the line.  While the door's driver runs, the caller's program owns the
// test's end of the line; the test reads the door again once it has ended.
//
// The demo gallery holds pictures 1 to 5; records 2 to 5 were uploaded as
// SUNSET.ANS, MOUNTAIN.ANS, RAINBOW.ANS and COTTAGE.ANS with 12, 7, 123 and 0
// downloads.  The tick runs every 10 ms, so the settling wait after a
// download takes about half a second.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/line_child.h"
#include "tests/support/wait_until.h"

namespace {

const char kReadyReceiveMany[] = "Ready to Receive Multiple ANSi's (Press Ctrl-X a few times to abort)";
const char kReadyReceiveOne[] = "Ready to Receive ANSi (Press Ctrl-X a few times to abort)";
const char kCompleted[] = "Transfer Completed.";
const char kUploadAborted[] = "\x1b[1;31mTransfer aborted.\r\n\x1b[0;34m[\x1b[1mPress Enter to continue\x1b[0;34m]";

bool have(const char* program) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (access((std::string(dir) + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs a program with the caller's end of the line as its standard input and
// output, in cwd, and waits for it; its exit status, or -1 when it had to be
// killed after timeout_ms.
int run_on_line(int line_fd, const std::string& cwd, const std::vector<std::string>& args, int timeout_ms = 60000) {
    return line_child_wait(line_child_start(args, cwd, line_fd), timeout_ms);
}

// Output of a command line run in cwd (tests only: fixed arguments).
std::string capture(const std::string& cwd, const std::string& command) {
    std::string out;
    std::string full = "cd '" + cwd + "' && " + command + " 2>/dev/null";
    FILE* p = popen(full.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

GalleryRecord record_of(const std::string& data, unsigned n) {
    GalleryRecord r{};
    size_t at = size_t(n - 2) * sizeof r;
    if (data.size() >= at + sizeof r) std::memcpy(&r, data.data() + at, sizeof r);
    return r;
}
std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Waits for `cue` in what `node` sent past *seen, and moves *seen past it.
bool wait_past(DoorProcess& node, size_t* seen, const std::string& cue, int timeout_ms = 20000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t at;
    while ((at = node.received().find(cue, *seen)) == std::string::npos) {
        if (std::chrono::steady_clock::now() > until || !node.running()) return false;
        node.read_until(std::string("\x01never sent\x02"), 100);
    }
    *seen = at + cue.size();
    return true;
}


// The caller's program on a line of the test's own, relayed to the door's
// line in both directions.  After hold_after bytes from the caller the relay
// stops passing them on until released, so a transfer can be caught in the
// middle however fast the machine is.  What the door sent while the program
// ran is kept (from_door): the door's own screens may come before the
// program has gone.
class RelayedCaller {
public:
    // lf_to_crlf: every LF the door sends reaches the program as CR LF, as
    // ENiGMA 1/2 passes a door's output on.
    RelayedCaller(const std::vector<std::string>& args, const std::string& cwd, int door_fd, long hold_after = -1,
                  bool lf_to_crlf = false)
        : door_fd_(door_fd), hold_after_(hold_after), lf_to_crlf_(lf_to_crlf) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_ = line_child_start(args, cwd, pair[1]);
        close(pair[1]);
        caller_fd_ = pair[0];
        relay_ = std::thread([this] { run(); });
    }
    ~RelayedCaller() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        wait(1000);
    }
    bool holding() const { return holding_.load(); }
    void release() { released_.store(true); }
    // The program's exit status once the relay has seen it go (-1: killed
    // after timeout_ms).
    int wait(int timeout_ms) {
        int status = pid_ > 0 ? line_child_wait(pid_, timeout_ms) : -1;
        pid_ = -1;
        stop_.store(true);
        if (relay_.joinable()) relay_.join();
        if (caller_fd_ >= 0) close(caller_fd_);
        caller_fd_ = -1;
        return status;
    }
    std::string from_door;

private:
    static void pass(int fd, const char* buf, ssize_t n) {
        for (ssize_t off = 0; off < n;) {
            ssize_t w = ::send(fd, buf + off, size_t(n - off), MSG_NOSIGNAL);
            if (w <= 0) return;
            off += w;
        }
    }
    void run() {
        long passed = 0;
        bool caller_open = true;
        while (caller_open && !stop_.load()) {
            bool hold = hold_after_ >= 0 && passed >= hold_after_ && !released_.load();
            if (hold) holding_.store(true);
            struct pollfd fds[2] = {{caller_fd_, short(hold ? 0 : POLLIN), 0}, {door_fd_, POLLIN, 0}};
            if (poll(fds, 2, 10) < 0) break;
            char buf[8192];
            if (fds[1].revents & POLLIN) {
                ssize_t n = read(door_fd_, buf, sizeof buf);
                if (n <= 0) break;
                from_door.append(buf, size_t(n));
                if (lf_to_crlf_) {
                    std::string board;
                    for (ssize_t i = 0; i < n; i++) board += buf[i] == '\n' ? std::string("\r\n") : std::string(1, buf[i]);
                    pass(caller_fd_, board.data(), ssize_t(board.size()));
                } else {
                    pass(caller_fd_, buf, n);
                }
            }
            if (!hold && (fds[0].revents & (POLLIN | POLLHUP))) {
                ssize_t n = read(caller_fd_, buf, sizeof buf);
                if (n <= 0) caller_open = false;
                else {
                    pass(door_fd_, buf, n);
                    passed += n;
                }
            }
        }
    }
    int door_fd_ = -1, caller_fd_ = -1;
    long hold_after_ = -1;
    bool lf_to_crlf_ = false;
    pid_t pid_ = -1;
    std::thread relay_;
    std::atomic<bool> holding_{false}, released_{false}, stop_{false};
};

// Waits for each cue in turn past *seen and types its keys.
::testing::AssertionResult walk(DoorProcess& node, size_t* seen,
                                const std::vector<std::pair<std::string, std::string>>& steps) {
    for (const auto& [cue, keys] : steps) {
        if (!wait_past(node, seen, cue))
            return ::testing::AssertionFailure() << "waiting for: " << cue << "\n" << node.received();
        if (!keys.empty()) node.send(keys);
    }
    return ::testing::AssertionSuccess();
}

// What the door showed after an upload's "Transfer aborted." and its Enter
// prompt, within half a second of them; its screen since shown_from, part
// of which may have reached the relay before the caller's program went.
// The cancel the door answers a straggling protocol byte with is no screen
// and is left out.
::testing::AssertionResult shown_after_abort(DoorProcess& node, const RelayedCaller& relay, size_t shown_from,
                                             std::string* after) {
    auto shown = [&] { return relay.from_door + node.received().substr(shown_from); };
    bool came = wait_until(
        [&] {
            node.drain_for(10);
            return shown().find(kUploadAborted) != std::string::npos;
        },
        20000);
    if (!came) return ::testing::AssertionFailure() << "no \"Transfer aborted.\" in:\n" << shown();
    node.drain_for(500);
    *after = shown().substr(shown().find(kUploadAborted) + std::strlen(kUploadAborted));
    const std::string cancel = std::string(10, '\x18') + std::string(10, '\b');
    for (size_t at; (at = after->find(cancel)) != std::string::npos;) after->erase(at, cancel.size());
    return ::testing::AssertionSuccess();
}

// The process named `name` whose parent's parent is `grandparent` (the
// door's driver's lrzsz), or -1.
pid_t grandchild_named(pid_t grandparent, const std::string& name) {
    auto parent_of = [](pid_t pid, std::string* comm) -> pid_t {
        std::string stat;
        FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
        if (f == nullptr) return -1;
        char buf[512];
        size_t n = std::fread(buf, 1, sizeof buf - 1, f);
        std::fclose(f);
        stat.assign(buf, n);
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) return -1;
        if (comm) *comm = stat.substr(open + 1, close - open - 1);
        return pid_t(std::atol(stat.c_str() + close + 4));  // ") S ppid"
    };
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::string entry = e.path().filename().string();
        if (entry.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string comm;
        pid_t parent = parent_of(pid_t(std::atol(entry.c_str())), &comm);
        if ((comm == name || comm == "l" + name) && parent > 0 && parent_of(parent, nullptr) == grandparent)
            return pid_t(std::atol(entry.c_str()));
    }
    return -1;
}

class Transfer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("sz") || !have("rz")) GTEST_SKIP() << "lrzsz is not installed";
        copy_demo_gallery(dir);
        dir.write("DOOR.SYS", drop_door_sys());
        std::filesystem::create_directories(caller_dir.path);
    }
    void start(std::vector<std::pair<std::string, std::string>> env = {}) {
        start_node(door, "DOOR.SYS", env);
    }
    // Another door on the same gallery, started from its own drop file.
    void start_node(DoorProcess& node, const std::string& drop_file,
                    std::vector<std::pair<std::string, std::string>> env = {}) {
        DoorOptions o;
        o.args = {dir.file(drop_file)};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
        for (auto& e : env) o.env.push_back(e);
        ASSERT_TRUE(node.start(o));
        ASSERT_TRUE(answer_ansi_probe(node)) << node.received();
        // The menu mark is left for the test's first cue.
        ASSERT_TRUE(node.read_until(kMenuMark)) << node.received();
    }
    // Waits for `cue` past everything waited for so far, then types `keys`.
    void on(const std::string& cue, const std::string& keys, int timeout_ms = 20000) {
        ASSERT_TRUE(wait_for(cue, timeout_ms)) << "waiting for: " << cue << "\n" << since();
        if (!keys.empty()) door.send(keys);
    }
    bool wait_for(const std::string& cue, int timeout_ms = 20000) { return wait_past(door, &seen, cue, timeout_ms); }
    // The caller cancels with Ctrl-X until `cue` shows: bytes that reach the
    // door before its driver has taken the line over are the door's.
    void cancel_until(const std::string& cue) {
        for (int i = 0; i < 60; i++) {
            door.send(std::string(10, '\x18'));
            if (wait_for(cue, 500)) return;
        }
        ADD_FAILURE() << "waiting for: " << cue << "\n" << since();
    }
    size_t seen_bytes() const { return seen; }
    // What arrived after the last cue waited for.
    std::string since() const { return door.received().substr(std::min(seen, door.received().size())); }
    // Queue these numbers on the batch screen and start the transfer.
    void queue(const std::vector<std::string>& numbers) {
        on(kMenuMark, "D");
        for (const std::string& n : numbers) {
            on(kAddPrompt, n + "\r");
            if (HasFatalFailure()) return;
            on(kAdded, "");
            if (HasFatalFailure()) return;
        }
        on(kAddPrompt, "\r");
    }
    // Queue these numbers, send them unpacked with ZMODEM and wait until the
    // door's driver says `ready` (the caller's program starts after it).
    void download_unpacked(const std::vector<std::string>& numbers, const std::string& ready) {
        queue(numbers);
        if (HasFatalFailure()) return;
        on(kPack, "N");
        on(kChoose, "Z");
        on(ready, "");
    }
    uint16_t downloads(unsigned n) { return record_of(dir.read("ANSI.DAT"), n).downloads; }
    void upload_whose_driver_dies(bool kill_receiver);

    TempDir dir;
    TempDir caller_dir;
    DoorProcess door;
    size_t seen = 0;
};

}  // namespace

TEST_F(Transfer, ZmodemBatchUploadGivesConsecutiveNumbersWithTheirOwnDescriptions) {
    start();
    if (HasFatalFailure()) return;
    const char* names[] = {"A.ANS", "B.ANS", "C.ANS"};
    for (const char* n : names) caller_dir.write(n, std::string("\x1b[1;3") + n[0] + "mpicture " + n + "\r\n");
    on(kMenuMark, "U");
    on(kChoose, "Z");
    on(kReadyReceiveMany, "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"sz", "-b", "A.ANS", "B.ANS", "C.ANS"}), 0);

    const char* descriptions[] = {"the first", "the second", "the third"};
    for (int i = 0; i < 3; i++) {
        on(std::string("Please enter a description for ") + names[i] + ":\r\n", std::string(descriptions[i]) + "\r");
        if (HasFatalFailure()) return;
    }
    on(kMenuMark, "");

    std::string data = dir.read("ANSI.DAT");
    for (int i = 0; i < 3; i++) {
        unsigned n = 6 + unsigned(i);
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(dir.read(std::to_string(n) + ".NEW"), caller_dir.read(names[i]));
        EXPECT_FALSE(dir.exists(std::to_string(n)));
        GalleryRecord r = record_of(data, n);
        EXPECT_EQ(text(r.number, 5), std::to_string(n));
        EXPECT_EQ(text(r.description, 65), descriptions[i]);
        EXPECT_EQ(text(r.uploader, 26), "JOHN SMITH");
        EXPECT_EQ(text(r.upload_name, 13), names[i]);
        EXPECT_EQ(r.downloads, 0);
    }
    EXPECT_EQ(data.size(), 7 * sizeof(GalleryRecord));
    EXPECT_TRUE(files_in(dir.file("work/node1")).empty());
}

TEST_F(Transfer, XmodemUploadTakesTheNameWithoutDriveOrDirectory) {
    start();
    if (HasFatalFailure()) return;
    // Whole 128-byte blocks, so XMODEM's padding does not show.
    std::string picture;
    while (picture.size() < 256) picture += "\x1b[1;35mX marks the spot\r\n";
    picture.resize(256);
    caller_dir.write("mine.ans", picture);
    on(kMenuMark, "U");
    on(kChoose, "X");
    on("Please enter filename: \r\n", "C:\\ART\\X.ANS\r");
    on(kReadyReceiveOne, "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"sx", "-b", "mine.ans"}), 0);
    on("Please enter a description for X.ANS:\r\n", "marks\r");
    on(kMenuMark, "");
    EXPECT_EQ(dir.read("6.NEW"), picture);
    GalleryRecord r = record_of(dir.read("ANSI.DAT"), 6);
    EXPECT_EQ(text(r.upload_name, 13), "X.ANS");
    EXPECT_EQ(text(r.description, 65), "marks");
}

TEST_F(Transfer, AbortedUploadTakesNothingIn) {
    start();
    if (HasFatalFailure()) return;
    on(kMenuMark, "U");
    on(kChoose, "Z");
    on(kReadyReceiveMany, "");
    cancel_until("\x1b[1;31mTransfer aborted.\r\n\x1b[0;34m[\x1b[1mPress Enter to continue\x1b[0;34m]");
    // A burst of cancels sent just before the text showed reaches the Enter
    // wait, which takes it as the transfer program's and throws away what
    // follows until the line is quiet: an Enter is pressed again until the
    // menu comes, as a caller would.
    bool menu = false;
    for (int i = 0; i < 10 && !menu && !HasFailure(); i++) {
        door.send("\r");
        menu = wait_for(kMenuMark, 2000);
    }
    ASSERT_TRUE(menu) << since();
    EXPECT_FALSE(dir.exists("6.NEW"));
    EXPECT_FALSE(dir.exists("6"));
    EXPECT_EQ(dir.read("ANSI.DAT").size(), 4 * sizeof(GalleryRecord));
    EXPECT_TRUE(files_in(dir.file("work/node1")).empty());
}

TEST_F(Transfer, PackedDownloadArrivesAsOneZipAndCountsEveryQueuedPicture) {
    if (!have("zip") || !have("unzip")) GTEST_SKIP() << "zip or unzip is not installed";
    dir.write("GLYPHORA.AD", "Visit our board!\r\n");
    start();
    if (HasFatalFailure()) return;
    queue({"2", "3", "4"});
    if (HasFatalFailure()) return;
    EXPECT_EQ(dir.read("ANSITAG-node1.LST"), "2\r\n3\r\n4\r\n");
    on(kPack, "Y");
    on(kChoose, "Z");
    on(".ZIP (Press Ctrl-X a few times to abort)", "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kCompleted, "");
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");

    std::vector<std::string> got = files_in(caller_dir.path);
    ASSERT_EQ(got.size(), 1u);
    const std::string& zip = got[0];
    EXPECT_EQ(zip.substr(0, 3), "GLY");
    EXPECT_EQ(zip.substr(zip.size() - 4), ".ZIP");
    std::string listing = capture(caller_dir.path, "unzip -Z1 " + zip);
    EXPECT_EQ(listing, "MOUNTAIN.ANS\nRAINBOW.ANS\nSUNSET.ANS\nGLYPHORA.AD\n");
    struct Member {
        const char* name;
        const char* art;
    };
    const Member members[] = {{"SUNSET.ANS", "2"}, {"MOUNTAIN.ANS", "3"}, {"RAINBOW.ANS", "4"}};
    for (const Member& m : members)
        EXPECT_EQ(capture(caller_dir.path, "unzip -p " + zip + " " + m.name), dir.read(m.art)) << m.name;
    EXPECT_EQ(downloads(2), 13);
    EXPECT_EQ(downloads(3), 8);
    EXPECT_EQ(downloads(4), 124);
    EXPECT_EQ(downloads(5), 0);
    EXPECT_TRUE(files_in(dir.file("work/node1")).empty());
}

TEST_F(Transfer, UnpackedDownloadOfTwoUsesTheBatchMenu) {
    start();
    if (HasFatalFailure()) return;
    queue({"3", "2"});
    if (HasFatalFailure()) return;
    on(kPack, "N");
    on(kChoose, "");
    // The batch menu offers no XMODEM: X is passed over without an echo.
    door.send("X");
    door.drain_for(300);
    EXPECT_EQ(since(), "");
    door.send("Z");
    on("Z\x1b[1;34m\r\nReady to Send ANSi files (Press Ctrl-X a few times to abort)", "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kCompleted, "");
    size_t report = seen;
    on(kEnterToContinue, "");
    std::string shown = door.received().substr(report);
    EXPECT_NE(shown.find("MOUNTAIN.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mFinished."), std::string::npos);
    EXPECT_NE(shown.find("SUNSET.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mFinished."), std::string::npos) << shown;
    door.send("\r");
    on(kMenuMark, "");
    EXPECT_EQ(files_in(caller_dir.path), (std::vector<std::string>{"MOUNTAIN.ANS", "SUNSET.ANS"}));
    EXPECT_EQ(caller_dir.read("SUNSET.ANS"), dir.read("2"));
    EXPECT_EQ(caller_dir.read("MOUNTAIN.ANS"), dir.read("3"));
    // Sent in name order, queued the other way round: both counted.
    EXPECT_EQ(downloads(2), 13);
    EXPECT_EQ(downloads(3), 8);
}

TEST_F(Transfer, DownloadTheCallerCancelsCountsNothing) {
    start();
    if (HasFatalFailure()) return;
    download_unpacked({"4"}, "Ready to Send RAINBOW.ANS (Press Ctrl-X a few times to abort)");
    if (HasFatalFailure()) return;
    cancel_until(kCompleted);
    size_t report = seen;
    on(kEnterToContinue, "");
    std::string shown = door.received().substr(report);
    EXPECT_NE(shown.find("RAINBOW.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mAborted.\r\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Finished."), std::string::npos);
    std::string log = dir.read("DSZLOG-node1.TXT");
    EXPECT_EQ(log.substr(0, 2), "E ") << log;
    EXPECT_EQ(downloads(4), 123);
}

TEST_F(Transfer, DszlogHasTheBoardsValueAgainAfterADownload) {
    // The upload's driver run sees DSZLOG as the door was given it; the
    // download's run before it wrote its log into the gallery directory.
    std::string board_log = caller_dir.file("board.log");
    start({{"DSZLOG", board_log}});
    if (HasFatalFailure()) return;
    std::filesystem::create_directories(caller_dir.file("in"));
    download_unpacked({"5"}, "Ready to Send COTTAGE.ANS");
    if (HasFatalFailure()) return;
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.file("in"), {"rz", "-b"}), 0);
    on(kEnterToContinue, "\r");
    EXPECT_EQ(downloads(5), 1);
    EXPECT_NE(dir.read("DSZLOG-node1.TXT").find(" COTTAGE.ANS "), std::string::npos) << dir.read("DSZLOG-node1.TXT");
    EXPECT_FALSE(std::filesystem::exists(board_log));

    caller_dir.write("NEW.ANS", "new picture\r\n");
    on(kMenuMark, "U");
    on(kChoose, "Z");
    on(kReadyReceiveMany, "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"sz", "-b", "NEW.ANS"}), 0);
    on("Please enter a description for NEW.ANS:", "new\r");
    on(kMenuMark, "");
    std::string board = caller_dir.read("board.log");
    EXPECT_NE(board.find(" NEW.ANS "), std::string::npos) << board;
    EXPECT_EQ(board.find("COTTAGE"), std::string::npos) << board;
}

// A sysop's own DSZ-compatible driver knows nothing of DOS paths: it sends
// with real sz and appends its log line to the file DSZLOG names, exactly as
// named.  The download must be counted all the same.
TEST_F(Transfer, AnotherDriverWritesItsLogWhereDszlogSaysAndTheDownloadCounts) {
    TempDir drivers;
    const std::string as_given = drivers.file("dszlog-as-given");
    drivers.write("dsz", logging_driver_script("printf '%s' \"$DSZLOG\" > '" + as_given + "'\n",
                                               "sz -b \"$file\" || exit 1\n"));
    chmod(drivers.file("dsz").c_str(), 0755);
    dir.write("glyphora.cfg", make_config(drivers.path, "work", false, ""));
    start();
    if (HasFatalFailure()) return;
    download_unpacked({"4"}, "Ready to Send RAINBOW.ANS (Press Ctrl-X a few times to abort)");
    if (HasFatalFailure()) return;
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kCompleted, "");
    size_t report = seen_bytes();
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    EXPECT_EQ(drivers.read("dszlog-as-given"), dir.path + "/DSZLOG-node1.TXT");
    std::string shown = door.received().substr(report);
    EXPECT_NE(shown.find("RAINBOW.ANS \x1b[0;32m-\x1b[1m>  \x1b[1;33mFinished."), std::string::npos) << shown;
    EXPECT_EQ(caller_dir.read("RAINBOW.ANS"), dir.read("4"));
    EXPECT_EQ(downloads(4), 124);
    // Nothing written under a DOS spelling beside the gallery.
    for (const std::string& name : files_in(std::filesystem::path(dir.path).parent_path().string()))
        EXPECT_EQ(name.find("DSZLOG"), std::string::npos) << name;
}

// Nodes 1 and 2 share the gallery and its work directory.  Node 2 starting up
// empties only its own directory: node 1's staged download survives it and
// reaches node 1's caller whole, and node 2's caller can use the gallery at
// the same time.
TEST_F(Transfer, NodeStartingUpLeavesAnotherNodesWorkAlone) {
    dir.write("node2/DOOR.SYS", drop_door_sys({.changes = {{4, "2"}}}));  // line 4: the node
    start();
    if (HasFatalFailure()) return;
    queue({"2"});
    if (HasFatalFailure()) return;
    on(kPack, "");
    ASSERT_EQ(dir.read("work/node1/SUNSET.ANS"), dir.read("2"));
    // Left over from node 2's last caller: emptied at its start.
    dir.write("work/node2/OLD.ANS", "stale");

    DoorProcess node2;
    start_node(node2, "node2/DOOR.SYS");
    if (HasFatalFailure()) return;
    EXPECT_FALSE(dir.exists("work/node2/OLD.ANS"));
    EXPECT_EQ(dir.read("work/node1/SUNSET.ANS"), dir.read("2")) << "node 2's start-up took node 1's file";

    door.send("N");
    on(kChoose, "Z");
    on("Ready to Send SUNSET.ANS", "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    EXPECT_EQ(caller_dir.read("SUNSET.ANS"), dir.read("2"));
    EXPECT_EQ(downloads(2), 13);
    EXPECT_TRUE(files_in(dir.file("work/node1")).empty());
    EXPECT_EQ(files_in(dir.file("work")), (std::vector<std::string>{"node1", "node2"}));

    node2.hang_up();
    EXPECT_EQ(node2.wait_exit(), 0) << node2.stderr_text();
    EXPECT_TRUE(files_in(dir.file("work/node2")).empty());
}

// Two nodes download at the same moment: each driver writes its own log and
// each door pairs it with its own queue, so both counts arrive and neither
// node's log or queue is deleted or read by the other.
TEST_F(Transfer, TwoNodesDownloadingAtOnceBothCount) {
    dir.write("node2/DOOR.SYS", drop_door_sys({.changes = {{4, "2"}}}));  // line 4: the node
    TempDir caller2_dir;
    start();
    if (HasFatalFailure()) return;
    download_unpacked({"2"}, "Ready to Send SUNSET.ANS");
    if (HasFatalFailure()) return;

    // Node 2 queues and starts its own download while node 1's driver waits.
    DoorProcess node2;
    start_node(node2, "node2/DOOR.SYS");
    if (HasFatalFailure()) return;
    size_t seen2 = 0;
    const std::pair<std::string, std::string> steps[] = {
        {kMenuMark, "D"}, {kAddPrompt, "3\r"}, {kAdded, ""},   {kAddPrompt, "\r"},
        {kPack, "N"},     {kChoose, "Z"},       {"Ready to Send MOUNTAIN.ANS", ""},
    };
    for (const auto& [cue, keys] : steps) {
        ASSERT_TRUE(wait_past(node2, &seen2, cue)) << "node 2 waiting for: " << cue << "\n" << node2.received();
        if (!keys.empty()) node2.send(keys);
    }
    EXPECT_EQ(dir.read("ANSITAG-node1.LST"), "2\r\n");
    EXPECT_EQ(dir.read("ANSITAG-node2.LST"), "3\r\n");

    pid_t first = line_child_start({"rz", "-b"}, caller_dir.path, door.line_fd());
    pid_t second = line_child_start({"rz", "-b"}, caller2_dir.path, node2.line_fd());
    EXPECT_EQ(line_child_wait(first, 60000), 0);
    EXPECT_EQ(line_child_wait(second, 60000), 0);

    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    for (const char* cue : {kEnterToContinue, kMenuMark}) {
        ASSERT_TRUE(wait_past(node2, &seen2, cue)) << "node 2 waiting for: " << cue << "\n" << node2.received();
        if (std::string(cue) == kEnterToContinue) node2.send("\r");
    }
    EXPECT_EQ(caller_dir.read("SUNSET.ANS"), dir.read("2"));
    EXPECT_EQ(caller2_dir.read("MOUNTAIN.ANS"), dir.read("3"));
    EXPECT_EQ(downloads(2), 13);
    EXPECT_EQ(downloads(3), 8);
    std::string log1 = dir.read("DSZLOG-node1.TXT"), log2 = dir.read("DSZLOG-node2.TXT");
    EXPECT_NE(log1.find(" SUNSET.ANS "), std::string::npos) << log1;
    EXPECT_EQ(log1.find("MOUNTAIN"), std::string::npos) << log1;
    EXPECT_NE(log2.find(" MOUNTAIN.ANS "), std::string::npos) << log2;
    EXPECT_EQ(log2.find("SUNSET"), std::string::npos) << log2;

    node2.hang_up();
    EXPECT_EQ(node2.wait_exit(), 0) << node2.stderr_text();
}

// Faults of the caller's upload: the driver's lrzsz dies with the caller's sz
// still sending (killed outright, or by a file-size limit on the door and
// what it runs).  The caller's sz is told to stop, nothing of the file is
// kept, and what it still sent never reaches the door as keys: the door
// stays at its prompt until Enter is pressed.
void Transfer::upload_whose_driver_dies(bool kill_receiver) {
    start();
    if (HasFatalFailure()) return;
    // Random bytes: every value, carriage returns and menu letters among them.
    std::string big(1 << 20, '\0');
    uint32_t x = 12345;
    for (char& b : big) b = char((x = x * 1103515245u + 12345u) >> 16);
    caller_dir.write("BIG.ANS", big);
    if (!kill_receiver) {
        struct rlimit limit = {64 * 1024, 64 * 1024};
        ASSERT_EQ(prlimit(door.pid(), RLIMIT_FSIZE, &limit, nullptr), 0);
    }
    std::string data_before = dir.read("ANSI.DAT");
    on(kMenuMark, "U");
    on(kChoose, "Z");
    on(kReadyReceiveMany, "");
    size_t shown_from = door.received().size();
    RelayedCaller sz({"sz", "-b", "BIG.ANS"}, caller_dir.path, door.line_fd(), kill_receiver ? 256 * 1024 : -1);
    if (kill_receiver) {
        ASSERT_TRUE(wait_until([&] { return sz.holding(); }, 30000));
        pid_t rz = grandchild_named(door.pid(), "rz");
        ASSERT_GT(rz, 0);
        kill(rz, SIGKILL);
        sz.release();
    }
    EXPECT_NE(sz.wait(30000), 0) << "the caller's sz was never told to stop";
    std::string after;
    ASSERT_TRUE(shown_after_abort(door, sz, shown_from, &after));
    EXPECT_EQ(after, "") << "the door went on by itself";
    seen = door.received().size();
    door.send("\r");
    on(kMenuMark, "");
    EXPECT_FALSE(dir.exists("6.NEW"));
    EXPECT_FALSE(dir.exists("6"));
    EXPECT_EQ(dir.read("ANSI.DAT"), data_before);
    EXPECT_TRUE(files_in(dir.file("work/node1")).empty());
}

TEST_F(Transfer, UploadWhoseReceiverIsKilledLeavesTheDoorAtItsPrompt) { upload_whose_driver_dies(true); }

TEST_F(Transfer, UploadOverAFileSizeLimitLeavesTheDoorAtItsPrompt) { upload_whose_driver_dies(false); }

// A caller whose terminal starts its upload the moment the protocol is
// chosen: sz's opening ("rz\r", a ZRQINIT header) is in the door's buffers
// before the driver has the line.  None of it may come back as a
// description.
TEST_F(Transfer, FastCallersDescriptionsAreExactlyWhatWasTyped) {
    start();
    if (HasFatalFailure()) return;
    caller_dir.write("A.ANS", "first picture\r\n");
    caller_dir.write("B.ANS", "second picture\r\n");
    on(kMenuMark, "U");
    on(kChoose, "");
    door.send(std::string("Z") + "rz\r**\x18" "B00000000000000\r\x8a\x11");
    on(kReadyReceiveMany, "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"sz", "-b", "A.ANS", "B.ANS"}), 0);
    on("Please enter a description for A.ANS:\r\n", "first\r");
    on("Please enter a description for B.ANS:\r\n", "second\r");
    on(kMenuMark, "");
    std::string data = dir.read("ANSI.DAT");
    EXPECT_EQ(text(record_of(data, 6).description, 65), "first");
    EXPECT_EQ(text(record_of(data, 7).description, 65), "second");
    EXPECT_EQ(dir.read("6.NEW"), caller_dir.read("A.ANS"));
    EXPECT_EQ(dir.read("7.NEW"), caller_dir.read("B.ANS"));
}

// Without lrzsz the driver cannot send: what it says reaches the door's
// standard error (a board's log), never the caller's line.
TEST_F(Transfer, DriverWithoutLrzszIsHeardOnStandardError) {
    TempDir empty_path;
    start({{"PATH", empty_path.path}});
    if (HasFatalFailure()) return;
    download_unpacked({"4"}, "Ready to Send RAINBOW.ANS (Press Ctrl-X a few times to abort)");
    if (HasFatalFailure()) return;
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    EXPECT_NE(door.stderr_text().find("dsz: cannot start sz (is lrzsz installed?)\n"), std::string::npos)
        << door.stderr_text();
    EXPECT_EQ(door.received().find("cannot start"), std::string::npos);
    EXPECT_EQ(downloads(4), 123);
}

// A board that ignores SIGCHLD passes that on to the door; the packer's
// status must still be waited for, and the packed download go out.
TEST_F(Transfer, DoorStartedWithSigchldIgnoredPacksAndSendsAZip) {
    if (!have("zip") || !have("unzip")) GTEST_SKIP() << "zip or unzip is not installed";
    struct sigaction ignore {}, before {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGCHLD, &ignore, &before);
    start();
    sigaction(SIGCHLD, &before, nullptr);
    if (HasFatalFailure()) return;
    queue({"2", "3"});
    if (HasFatalFailure()) return;
    on(kPack, "Y");
    on(kChoose, "Z");
    on(".ZIP (Press Ctrl-X a few times to abort)", "");
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    std::vector<std::string> got = files_in(caller_dir.path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(capture(caller_dir.path, "unzip -Z1 " + got[0]), "MOUNTAIN.ANS\nSUNSET.ANS\n");
    EXPECT_EQ(downloads(2), 13);
    EXPECT_EQ(downloads(3), 8);
}

// A board that turns every LF the door sends into CR LF (ENiGMA 1/2, on
// both of its I/O modes): with escape_controls the driver escapes every
// control byte, so a picture full of LF and CR arrives whole and counts.
// Without it the same relay breaks the transfer, which shows the relay does
// what the board does.
TEST_F(Transfer, EscapedControlsGetThroughABoardThatTurnsLfIntoCrLf) {
    std::string picture;
    for (int i = 0; i < 4096; i++) picture += "\n\r\x11\x13\x18\x7f\xff"[i % 7];
    for (int i = 0; i < 256; i++) picture += char(i);
    dir.write("4", picture);
    struct Case {
        const char* settings;
        bool arrives;
    };
    const Case cases[] = {{"# for ENiGMA\nescape_controls = yes\ncolour = blue\n", true}, {"", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        dir.write("glyphora.ini", c.settings);
        TempDir in;
        DoorProcess node;
        start_node(node, "DOOR.SYS");
        if (HasFatalFailure()) return;
        size_t at = 0;
        ASSERT_TRUE(walk(node, &at,
                         {{kMenuMark, "D"}, {kAddPrompt, "4\r"}, {kAdded, ""}, {kAddPrompt, "\r"}, {kPack, "N"},
                          {kChoose, "Z"}, {"Ready to Send RAINBOW.ANS", ""}}));
        uint16_t before = downloads(4);
        RelayedCaller rz({"rz", "-b"}, in.path, node.line_fd(), -1, true);
        int status = rz.wait(120000);
        if (c.arrives) {
            EXPECT_EQ(status, 0);
            EXPECT_EQ(in.read("RAINBOW.ANS"), picture);
        } else {
            EXPECT_TRUE(status != 0 || in.read("RAINBOW.ANS") != picture) << "the relay changed nothing";
        }
        // After a broken transfer the door discards until the line is quiet
        // (30 s at most), which a loaded machine can stretch.
        ASSERT_TRUE(node.send_key_until("\r", kMenuMark, 30)) << node.received();
        EXPECT_EQ(downloads(4), before + (c.arrives ? 1 : 0));
        node.hang_up();
        EXPECT_EQ(node.wait_exit(), 0);
        // A key the door does not know is named for the sysop, and the rest
        // of the file still counts.
        EXPECT_EQ(node.stderr_text().find("glyphdoor: glyphora.ini line 3: unknown setting \"colour\"; ignored\n") !=
                      std::string::npos,
                  c.arrives)
            << node.stderr_text();
    }
}

// Cancelled uploads with the caller's real sz still sending: a name the
// receiver refuses, and a driver that failed before the caller's sz even
// started (no lrzsz for the door), so that sz's opening and its repeats
// ("rz\r**\x18B0000...", CRs among them) reach the door's Enter wait.  sz
// is told to stop (left alone it repeats for half a minute), and none of
// its bytes moves the door on.
TEST_F(Transfer, CancelledUploadStopsTheSenderAndLeavesTheDoorAtItsPrompt) {
    TempDir empty_path;
    struct Case {
        const char* what;
        const char* name;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"a name the receiver refuses", ".hidden.ans", {}},
        {"the driver failed before the sender started", "BIG.ANS", {{"PATH", empty_path.path}}},
    };
    std::string big(256 * 1024, '\0');
    uint32_t x = 99;
    for (char& b : big) b = char((x = x * 1103515245u + 12345u) >> 16);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        caller_dir.write(c.name, big);
        DoorProcess node;
        start_node(node, "DOOR.SYS", c.env);
        if (HasFatalFailure()) return;
        size_t at = 0;
        ASSERT_TRUE(walk(node, &at, {{kMenuMark, "U"}, {kChoose, "Z"}, {kReadyReceiveMany, ""}}));
        size_t shown_from = node.received().size();
        auto started = std::chrono::steady_clock::now();
        RelayedCaller sz({"sz", "-b", c.name}, caller_dir.path, node.line_fd());
        EXPECT_NE(sz.wait(60000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
            << "sz was never told to stop";
        std::string after;
        ASSERT_TRUE(shown_after_abort(node, sz, shown_from, &after));
        EXPECT_EQ(after, "") << "the door went on by itself";
        at = node.received().size();
        node.send("\r");
        EXPECT_TRUE(wait_past(node, &at, kMenuMark)) << node.received().substr(shown_from);
        EXPECT_FALSE(dir.exists("6.NEW"));
        node.hang_up();
        EXPECT_EQ(node.wait_exit(), 0);
    }
}

// The usual first mistake: the gallery set up by root, the door run by the
// board as another user.  The door runs as nobody here (the tests run as
// root), on a gallery that belongs to root.
class TransferAsNobody : public Transfer {
protected:
    void SetUp() override {
        Transfer::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
        ASSERT_EQ(chmod(dir.path.c_str(), 0755), 0);
    }
    void start_as_nobody() {
        DoorOptions o;
        o.program = "/usr/bin/setpriv";
        o.args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", bin("glyphdoor"), dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "10"}};
        ASSERT_TRUE(door.start(o));
        ASSERT_TRUE(answer_ansi_probe(door)) << door.received() << door.stderr_text();
        ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    }
    static void give_to_nobody(const std::string& path) { ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path; }
};

// The door's user can stage and send, but cannot write the gallery: the
// picture reaches the caller, who is not told of a clean, counted success;
// the sysop learns why.
TEST_F(TransferAsNobody, DownloadWithoutAWritableLogIsNoCleanSuccess) {
    give_to_nobody(dir.file("work"));
    start_as_nobody();
    if (HasFatalFailure()) return;
    download_unpacked({"4"}, "Ready to Send RAINBOW.ANS (Press Ctrl-X a few times to abort)");
    if (HasFatalFailure()) return;
    ASSERT_EQ(run_on_line(door.line_fd(), caller_dir.path, {"rz", "-b"}), 0);
    on(kCompleted, "");
    on("Your download could not be checked or counted.  Please tell the sysop.\r\n", "");
    on(kEnterToContinue, "\r");
    on(kMenuMark, "");
    EXPECT_EQ(caller_dir.read("RAINBOW.ANS"), dir.read("4"));
    EXPECT_EQ(downloads(4), 123);
    std::string err = door.stderr_text();
    EXPECT_NE(err.find("glyphdoor: the transfer log " + dir.path + "/DSZLOG-node1.TXT cannot be written"),
              std::string::npos)
        << err;
    EXPECT_EQ(door.received().find("DSZLOG"), std::string::npos);
}

// A work directory the door's user cannot write: the picture is not said
// to be queued, the sysop is told, and the caller can leave the screen.
TEST_F(TransferAsNobody, UnwritableWorkDirectoryQueuesNothingAndLeavesTheCallerFree) {
    give_to_nobody(dir.path);
    start_as_nobody();
    if (HasFatalFailure()) return;
    on(kMenuMark, "D");
    on(kAddPrompt, "4\r");
    ASSERT_TRUE(wait_for("could not be staged.  Please tell the sysop.   ")) << since();
    EXPECT_EQ(door.received().find(kAdded), std::string::npos);
    on(kAddPrompt, "Q\r");
    on(kMenuMark, "");
    EXPECT_NE(door.stderr_text().find("glyphdoor: picture 4 could not be copied into the work directory"),
              std::string::npos)
        << door.stderr_text();
}

// Uploads through the same board with escape_controls on: the door's
// receiver asks the caller's sz to escape control bytes too (the board only
// changes what goes to the caller, where rz sends headers alone), and the
// picture still arrives whole.
TEST_F(Transfer, EscapedUploadGetsThroughABoardThatTurnsLfIntoCrLf) {
    dir.write("glyphora.ini", "escape_controls = yes\n");
    std::string picture;
    for (int i = 0; i < 2048; i++) picture += "\n\r\x11\x13\x18\xff"[i % 6];
    caller_dir.write("CONTROL.ANS", picture);
    start();
    if (HasFatalFailure()) return;
    on(kMenuMark, "U");
    on(kChoose, "Z");
    on(kReadyReceiveMany, "");
    RelayedCaller sz({"sz", "-b", "CONTROL.ANS"}, caller_dir.path, door.line_fd(), -1, true);
    ASSERT_EQ(sz.wait(60000), 0);
    seen = 0;
    std::string cue = "Please enter a description for CONTROL.ANS:\r\n";
    ASSERT_TRUE(wait_until([&] {
        door.drain_for(10);
        return (sz.from_door + door.received()).find(cue) != std::string::npos;
    }));
    seen = door.received().size();
    door.send("escaped\r");
    on(kMenuMark, "");
    EXPECT_EQ(dir.read("6.NEW"), picture);
}
