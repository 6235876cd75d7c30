// The caller's line, measured on the real glyphdoor with the caller on a
// local socket pair (DOOR.SYS on COM1, the line on standard input and
// output), each figure next to its baseline from the same run:
//
//   bench_line [--quick] [--wait-seconds N] [--rounds R] [--starts S]
//              [--pause-ms P] [--compare OTHER_GLYPHDOOR]
//              (defaults 20, 3, 15 and 1000; --quick: 1, 1 and 3 with a
//              256 KiB picture and a 200 ms pause, for a smoke run)
//
// 1. A 4 MiB picture shown to the caller, without a sysop terminal and with
//    one (a pseudo-terminal as GLYPHDOOR_CONSOLE, read as fast as it comes),
//    next to `cat` of the same file into a socket read by the same reader.
//    Each door run shows it three times: once after the door has waited P ms
//    in the viewer (its threads asleep, its tick in its idle pace), then
//    twice back to back.  Wall time is from the caller's "1" + Enter to the
//    picture's last byte, the best of R rounds (cat and the doors take
//    turns, so a machine whose speed drifts slows them alike).  Processor
//    time is the door's (all threads, read from outside) from the "1" +
//    Enter until the viewer has asked for the next number again, so work
//    the door leaves for later is counted too; cat's is its whole run
//    (wait4's user and system time).  Both per MB, the median of the views,
//    with the ratios door/cat.  --compare OTHER runs a second glyphdoor
//    (another build) by turns in the same rounds and prints its rows too.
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
using bench::Clock;
using bench::Console;
using bench::kMenuDrawn;
using bench::median;
using bench::since;

namespace {

const char kEndMark[] = "\x1b[0m<<END OF PICTURE>>";
const char kAskNumber[] = "Show which ANSi?";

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

double seconds_of(const struct timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Hang up as a board does (the door's own carrier watch would take seconds).
// The peak memory in KiB; the processor time of the whole run in *cpu.
long finish(Child& c, double* cpu = nullptr) {
    close(c.line);
    kill(c.pid, SIGHUP);
    int status = 0;
    struct rusage usage {};
    wait4(c.pid, &status, 0, &usage);
    if (cpu) *cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    return usage.ru_maxrss;
}

struct Setup {
    fs::path dir;
    std::string door_bin, drop, picture_path;
    size_t picture_bytes = 0;
    long peak_kib = 0;
};

// From the main menu: V, and the viewer's question.
void open_viewer(Child& c, std::string& seen) {
    ssize_t w = write(c.line, "V", 1);
    (void)w;
    seen.clear();
    read_until(c.line, seen, kAskNumber, 10000);
    seen.clear();
}

// The picture's number, answering the viewer's question; the moment it was sent.
Clock::time_point ask_for_picture(Child& c) {
    auto sent = Clock::now();
    ssize_t w = write(c.line, "1\r", 2);
    (void)w;
    return sent;
}

// From the main menu: V, and the picture's number once the viewer asks.
Clock::time_point ask_for_picture(Child& c, std::string& seen) {
    open_viewer(c, seen);
    return ask_for_picture(c);
}

// What one door run of part 1 gave: the wall time of the view after a
// pause and of the views back to back, the processor time of each view.
struct DoorViews {
    double paused = 0;
    double back_to_back = 0;  // the better of the two
    std::vector<double> cpu;
};

constexpr int kViewsBackToBack = 2;

// One view: the picture, then a key and the viewer's question again.  The
// wall time to the picture's last byte (0 on failure) and the door's
// processor time until the question is back.
double one_view(Child& c, std::string& seen, double* cpu) {
    double cpu0 = bench::cpu_seconds_of(c.pid);
    auto t0 = ask_for_picture(c);
    bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 120000);
    double took = since(t0);
    seen.clear();
    ssize_t w = write(c.line, "\r", 1);
    (void)w;
    ok = ok && read_until(c.line, seen, kAskNumber, 10000);
    seen.clear();
    *cpu = bench::cpu_seconds_of(c.pid) - cpu0;
    return ok ? took : 0;
}

// A door run showing the picture after a pause, then back to back; false on
// failure.
bool door_views(Setup& s, const std::string& door_bin, const Console* console, int pause_ms, DoorViews* out) {
    Child c = spawn({door_bin, s.drop}, s.dir.string(), true, console);
    std::string seen;
    bool ok = read_until(c.line, seen, kMenuDrawn, 20000);
    if (ok) {
        open_viewer(c, seen);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        double cpu = 0;
        out->paused = one_view(c, seen, &cpu);
        ok = out->paused > 0;
        out->cpu.push_back(cpu);
        for (int i = 0; ok && i < kViewsBackToBack; i++) {
            double took = one_view(c, seen, &cpu);
            ok = took > 0;
            out->cpu.push_back(cpu);
            if (ok && (out->back_to_back == 0 || took < out->back_to_back)) out->back_to_back = took;
        }
    }
    s.peak_kib = std::max(s.peak_kib, finish(c));
    return ok;
}

// Seconds of one `cat` of the same file into a socket, 0 on failure; its
// processor time in *cpu.
double one_cat(const Setup& s, double* cpu) {
    Child c = spawn({"/bin/cat", s.picture_path}, "", false, nullptr);
    std::string seen;
    auto t0 = Clock::now();
    bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 30000);
    double took = since(t0);
    finish(c, cpu);
    return ok ? took : 0;
}

// The best of what a measurement gave, 0 when it never succeeded.
void keep_best(double& best, double took) {
    if (took > 0 && (best == 0 || took < best)) best = took;
}

// Part 1's figures for one door and terminal: best walls, processor times.
struct PictureFigures {
    double paused = 0, back_to_back = 0;
    std::vector<double> cpu;
    bool failed = false;
    void add(bool ok, const DoorViews& v) {
        if (!ok) failed = true;
        keep_best(paused, v.paused);
        keep_best(back_to_back, v.back_to_back);
        cpu.insert(cpu.end(), v.cpu.begin(), v.cpu.end());
    }
};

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
    int wait_seconds = 20, rounds = 3, starts = 15, pause_ms = 1000;
    std::string compare_bin;
    size_t picture_bytes = 4u << 20;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            wait_seconds = 1;
            rounds = 1;
            starts = 3;
            pause_ms = 200;
            picture_bytes = 256u << 10;
        }
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--wait-seconds") == 0) wait_seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--starts") == 0) starts = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--pause-ms") == 0) pause_ms = std::max(0, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--compare") == 0) compare_bin = argv[i + 1];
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
    double cat = 0;
    std::vector<double> cat_cpu;
    struct DoorRow {
        std::string bin, label;
        PictureFigures plain, console;
    };
    std::vector<DoorRow> doors = {{s.door_bin, "the door", {}, {}}};
    if (!compare_bin.empty()) doors.push_back({compare_bin, "compared", {}, {}});
    {
        Console console;
        bool console_ok = console.open();
        for (int r = 0; r < rounds; r++) {
            double cpu = 0;
            keep_best(cat, one_cat(s, &cpu));
            cat_cpu.push_back(cpu);
            for (DoorRow& d : doors) {
                DoorViews v;
                d.plain.add(door_views(s, d.bin, nullptr, pause_ms, &v), v);
                DoorViews w;
                if (console_ok) d.console.add(door_views(s, d.bin, &console, pause_ms, &w), w);
                else d.console.failed = true;
            }
        }
    }
    double mb = double(s.picture_bytes) / 1e6;
    double cat_ms_per_mb = median(cat_cpu) * 1e3 / mb;
    std::printf("%.1f MiB picture, cat into a socket: %8.2f ms %7.1f MB/s   processor %6.2f ms/MB\n",
                double(s.picture_bytes) / 1048576.0, cat * 1e3, mbps(cat), cat_ms_per_mb);
    std::printf("  (door/cat: wall time after a %d ms pause, back to back; processor time per MB)\n", pause_ms);
    for (DoorRow& d : doors) {
        const PictureFigures* figures[] = {&d.plain, &d.console};
        const char* terminals[] = {"no sysop terminal", "sysop terminal (pty)"};
        for (int t = 0; t < 2; t++) {
            const PictureFigures& f = *figures[t];
            if (f.failed) failures++;
            double ms_per_mb = median(f.cpu) * 1e3 / mb;
            std::printf("  %s, %-21s %8.2f ms %7.1f MB/s   processor %6.2f ms/MB   "
                        "door/cat %.1f, %.1f; processor %.1f\n",
                        d.label.c_str(), (std::string(terminals[t]) + ":").c_str(), f.paused * 1e3, mbps(f.paused),
                        ms_per_mb, cat > 0 ? f.paused / cat : 0.0, cat > 0 ? f.back_to_back / cat : 0.0,
                        cat_ms_per_mb > 0 ? ms_per_mb / cat_ms_per_mb : 0.0);
        }
    }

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
