// The caller's line, measured on the real glyphdoor with the caller on a
// local socket pair (DOOR.SYS on COM1, the line on standard input and
// output), each figure next to its baseline from the same run:
//
//   bench_line [--quick] [--wait-seconds N] [--rounds R] [--starts S]
//              (defaults 20, 3 and 15; --quick: 1, 1 and 3 with a 256 KiB
//              picture, for a smoke run)
//
// 1. A 4 MiB picture shown to the caller (from the caller's "1" + Enter in
//    the viewer to the picture's last byte), without a sysop terminal and
//    with one (a pseudo-terminal as GLYPHDOOR_CONSOLE, read as fast as it
//    comes), next to `cat` of the same file into a socket read by the same
//    reader: the best of R rounds each (the three take turns, so a machine
//    whose speed drifts slows them alike), and the ratio door/cat.
// 2. Processor time of a door waiting N seconds at the main menu, without
//    and with a sysop terminal, as a share of one core (the door's process
//    CPU clock, all threads, read from outside), next to a process that does
//    nothing but sleep on the door's 18.2 Hz tick (what keeping the tick
//    costs on this machine); and of a door whose caller stopped reading in
//    the middle of the picture.
// 3. Start to the drawn main menu, the caller answering the ANSI probe at
//    once, next to starting and ending /bin/true: the median of S starts.
// 4. Peak memory (ru_maxrss) of the door runs, pictures included.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_door.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kEndMark[] = "\x1b[0m<<END OF PICTURE>>";
// The menu's last drawing: the highlight put on its first item.
const char kMenuDrawn[] = "\x1b[1;37m\x1b[5;4H[S]";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A sysop terminal: a pseudo-terminal whose master side is read, and
// thrown away, as fast as the door writes it.
struct Console {
    int master = -1;
    std::string slave_name;
    std::atomic<bool> stop{false};
    std::thread reader;

    bool open() {
        int slave = -1;
        char name[256] = {};
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, name, nullptr, &ws) != 0) return false;
        close(slave);  // the door opens it by name
        slave_name = name;
        reader = std::thread([this] {
            char buf[1 << 16];
            while (!stop.load()) {
                struct pollfd f = {master, POLLIN, 0};
                if (poll(&f, 1, 50) <= 0) continue;
                if (read(master, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) break;
            }
        });
        return true;
    }
    ~Console() {
        stop.store(true);
        if (reader.joinable()) reader.join();
        if (master >= 0) close(master);
    }
};

struct Child {
    pid_t pid = -1;
    int line = -1;  // our end of the socket pair
    Clock::time_point started;
};

Child spawn(const std::vector<std::string>& argv, const std::string& cwd, bool door, const Console* console) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
    Child c;
    c.started = Clock::now();
    c.pid = fork();
    if (c.pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(sv[0]);
        close(sv[1]);
        setsid();  // the console pty, if any, must not become our terminal
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (door) {
            setenv("GLYPHDOOR_CLOCK", "2026-12-20 22:30:00", 1);
            if (console) setenv("GLYPHDOOR_CONSOLE", console->slave_name.c_str(), 1);
            else unsetenv("GLYPHDOOR_CONSOLE");
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(sv[1]);
    c.line = sv[0];
    return c;
}

// The reader every measurement shares: everything that arrives, until the
// text `until` has been seen (answering the door's ANSI probe at once on
// the way).
bool read_until(int fd, std::string& seen, const std::string& until, int timeout_ms, size_t* total = nullptr) {
    static char buf[1 << 16];
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t keep = until.size() + 8;
    while (Clock::now() < end) {
        struct pollfd f = {fd, POLLIN, 0};
        if (poll(&f, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (total) *total += size_t(n);
        seen.append(buf, size_t(n));
        bench::answer_probe(fd, seen);
        if (seen.find(until) != std::string::npos) return true;
        if (seen.size() > keep * 4) seen.erase(0, seen.size() - keep);
    }
    return false;
}

// Hang up as a board does (the door's own carrier watch would take seconds).
long finish(Child& c) {
    close(c.line);
    kill(c.pid, SIGHUP);
    int status = 0;
    struct rusage usage {};
    wait4(c.pid, &status, 0, &usage);
    return usage.ru_maxrss;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Setup {
    fs::path dir;
    std::string door_bin, drop, picture_path;
    size_t picture_bytes = 0;
    long peak_kib = 0;
};

// From the main menu: V, and the picture's number once the viewer asks.
// Returns the moment the number was sent.
Clock::time_point ask_for_picture(Child& c, std::string& seen) {
    ssize_t w = write(c.line, "V", 1);
    seen.clear();
    read_until(c.line, seen, "Show which ANSi?", 10000);
    seen.clear();
    auto sent = Clock::now();
    w = write(c.line, "1\r", 2);
    (void)w;
    return sent;
}

// Seconds of one display of the picture, 0 on failure.
double one_display(Setup& s, const Console* console) {
    Child c = spawn({s.door_bin, s.drop}, s.dir.string(), true, console);
    std::string seen;
    if (!read_until(c.line, seen, kMenuDrawn, 20000)) {
        finish(c);
        return 0;
    }
    size_t total = 0;
    auto t0 = ask_for_picture(c, seen);
    bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 120000, &total);
    double took = since(t0);
    s.peak_kib = std::max(s.peak_kib, finish(c));
    return ok ? took : 0;
}

// Seconds of one `cat` of the same file into a socket, 0 on failure.
double one_cat(const Setup& s) {
    Child c = spawn({"/bin/cat", s.picture_path}, "", false, nullptr);
    std::string seen;
    auto t0 = Clock::now();
    bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 30000);
    double took = since(t0);
    finish(c);
    return ok ? took : 0;
}

// The best of what a measurement gave, 0 when it never succeeded.
void keep_best(double& best, double took) {
    if (took > 0 && (best == 0 || took < best)) best = took;
}

// Share of one core the process used over the next `wait_seconds`.
double share_of_core(pid_t pid, int wait_seconds) {
    double before = bench::cpu_seconds_of(pid);
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(wait_seconds));
    double used = bench::cpu_seconds_of(pid) - before;
    return used / since(t0);
}

// Share of one core while the door waits at the main menu, -1 on failure.
double idle_share(Setup& s, int wait_seconds, const Console* console) {
    Child c = spawn({s.door_bin, s.drop}, s.dir.string(), true, console);
    std::string seen;
    if (!read_until(c.line, seen, kMenuDrawn, 20000)) {
        finish(c);
        return -1;
    }
    // Let the last frame reach the sysop terminal first.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double share = share_of_core(c.pid, wait_seconds);
    s.peak_kib = std::max(s.peak_kib, finish(c));
    return share;
}

// Share of one core while the door waits for a caller who stopped reading
// in the middle of the picture, -1 on failure.
double stalled_share(Setup& s, int wait_seconds) {
    Child c = spawn({s.door_bin, s.drop}, s.dir.string(), true, nullptr);
    std::string seen;
    if (!read_until(c.line, seen, kMenuDrawn, 20000)) {
        finish(c);
        return -1;
    }
    ask_for_picture(c, seen);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    double share = share_of_core(c.pid, wait_seconds);
    s.peak_kib = std::max(s.peak_kib, finish(c));
    return share;
}

// Share of one core of a process that only sleeps from tick to tick.
double tick_floor_share(int wait_seconds) {
    pid_t pid = bench::start_tick_sleeper();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double share = share_of_core(pid, wait_seconds);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return share;
}

// Seconds from fork to the drawn menu, -1 on failure.
double start_time(Setup& s) {
    Child c = spawn({s.door_bin, s.drop}, s.dir.string(), true, nullptr);
    std::string seen;
    bool ok = read_until(c.line, seen, kMenuDrawn, 20000);
    double took = since(c.started);
    s.peak_kib = std::max(s.peak_kib, finish(c));
    return ok ? took : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int wait_seconds = 20, rounds = 3, starts = 15;
    size_t picture_bytes = 4u << 20;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            wait_seconds = 1;
            rounds = 1;
            starts = 3;
            picture_bytes = 256u << 10;
        }
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--wait-seconds") == 0) wait_seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--starts") == 0) starts = std::max(1, std::atoi(argv[i + 1]));
    }
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    Setup s;
    s.dir = tmpl;
    fs::copy(fs::path(GLYPHORA_SOURCE_DIR) / "demo", s.dir, fs::copy_options::recursive);
    fs::create_directories(s.dir / "work");
    std::string line;
    for (int i = 0; i < 78; i++) line += char('!' + i % 90);
    line += "\r\n";
    std::string picture;
    while (picture.size() + line.size() + sizeof kEndMark < picture_bytes) picture += line;
    picture += kEndMark;
    s.picture_bytes = picture.size();
    s.picture_path = (s.dir / "1").string();
    {
        std::ofstream(s.picture_path, std::ios::binary) << picture;
        std::ofstream(s.dir / "DOOR.SYS", std::ios::binary) << bench::example_door_sys();
    }
    s.door_bin = std::string(GLYPHORA_BIN_DIR) + "/glyphdoor";
    s.drop = (s.dir / "DOOR.SYS").string();

    int failures = 0;
    auto mbps = [&](double secs) { return secs > 0 ? double(s.picture_bytes) / secs / 1e6 : 0.0; };

    // --- 1: the picture, and cat of the same file
    double cat = 0, plain = 0, with_console = 0;
    {
        Console console;
        bool console_ok = console.open();
        for (int r = 0; r < rounds; r++) {
            keep_best(cat, one_cat(s));
            keep_best(plain, one_display(s, nullptr));
            if (console_ok) keep_best(with_console, one_display(s, &console));
        }
    }
    if (plain == 0 || with_console == 0) failures++;
    std::printf("%.1f MiB picture, cat into a socket:     %8.2f ms  %8.1f MB/s\n", double(s.picture_bytes) / 1048576.0,
                cat * 1e3, mbps(cat));
    std::printf("  the door, no sysop terminal:          %8.2f ms  %8.1f MB/s   door/cat %.1f\n", plain * 1e3,
                mbps(plain), cat > 0 ? plain / cat : 0.0);
    std::printf("  the door, sysop terminal (pty):       %8.2f ms  %8.1f MB/s   door/cat %.1f\n",
                with_console * 1e3, mbps(with_console), cat > 0 ? with_console / cat : 0.0);

    // --- 2: waiting at the main menu
    double floor = 0;
    std::thread floor_thread([&] { floor = tick_floor_share(wait_seconds); });
    double idle_plain = idle_share(s, wait_seconds, nullptr);
    floor_thread.join();
    double idle_console = -1;
    {
        Console console;
        if (console.open()) idle_console = idle_share(s, wait_seconds, &console);
    }
    double stalled = stalled_share(s, wait_seconds);
    if (idle_plain < 0 || idle_console < 0 || stalled < 0) failures++;
    std::printf("waiting %d s at the main menu, share of one core: no terminal %.3f%%, sysop terminal %.3f%%"
                "   a bare 18.2 Hz sleeper: %.3f%%\n",
                wait_seconds, 100.0 * idle_plain, 100.0 * idle_console, 100.0 * floor);
    std::printf("waiting %d s for a caller who stopped reading the picture: %.3f%% of one core\n", wait_seconds,
                100.0 * stalled);

    // --- 3: start to the drawn menu
    std::vector<double> door_starts, trivial;
    for (int i = 0; i < starts; i++) {
        double d = start_time(s);
        if (d < 0) {
            failures++;
            break;
        }
        door_starts.push_back(d);
        trivial.push_back(bench::run_true());
    }
    std::printf("start to the drawn menu (median of %d): %8.2f ms   /bin/true: %6.2f ms\n", starts,
                median(door_starts) * 1e3, median(trivial) * 1e3);

    // --- 4
    std::printf("peak memory of a door run: %ld KiB\n", s.peak_kib);

    std::error_code ec;
    fs::remove_all(s.dir, ec);
    if (failures) std::fprintf(stderr, "bench_line: %d measurement(s) failed\n", failures);
    return failures ? 1 : 0;
}
