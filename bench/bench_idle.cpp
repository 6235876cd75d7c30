// Idle nodes, measured on real glyphdoors with their callers on local socket
// pairs (each node its own scratch copy of the demo gallery):
//
//   bench_idle [--quick] [--nodes N] [--seconds S] [--phases P] [--tick-ms T]
//              [--door PATH]
//              (defaults 200, 60, 18 and 10; --quick: 8 nodes for 10 s and
//              6 phases; --door: another glyphdoor, to compare two builds)
//
// 1. Wake-ups of N doors waiting at the main menu on the PC's tick, per node
//    per minute over S seconds (after the doors settled): the context
//    switches of all the door's threads and of its main thread alone
//    (/proc/PID/task/TID/status), next to a process that only sleeps from
//    one 18.2 Hz tick to the next; and the doors' processor time.
// 2. Tick lateness, on a fast tick (GLYPHDOOR_TICK_MS=T) with P nodes whose
//    events fall at different phases of the tick: the moments the caller sees
//    (the warning bells, the time-out's bell, the end of the process after a
//    hang-up) in ticks after what set them off, against their tick-exact
//    window.  A "second" is 19 ticks and a "minute" 59 seconds (1121 ticks);
//    a key restarts the count but not the tick's second, so the first warning
//    comes 2242 - p ticks after it for the tick's phase p (0 to 18), and each
//    further bell 1121 ticks after the last.  Carrier loss ends the door at the
//    tenth sample without carrier, one every 9 ticks: 82 to 90 ticks after it.
#include <signal.h>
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

const char kUpArrow[] = "\x1b[A";  // moves the menu's highlight: a key that leaves the caller at the menu

double seconds_between(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Context switches of one thread (voluntary and not) from its status file.
long switches_of(const fs::path& status) {
    std::ifstream in(status);
    std::string line;
    long total = 0;
    while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
            total += std::atol(line.c_str() + line.find(':') + 1);
    }
    return total;
}

struct Switches {
    long all = 0, main = 0;
};

Switches switches_of_process(pid_t pid) {
    Switches s;
    fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        long n = switches_of(t.path() / "status");
        s.all += n;
        if (t.path().filename() == std::to_string(pid)) s.main = n;
    }
    return s;
}

void end_door(bench::DoorRun& d) {
    if (d.line >= 0) close(d.line);
    d.line = -1;
    if (d.pid > 0) {
        kill(d.pid, SIGHUP);
        waitpid(d.pid, nullptr, 0);
    }
    d.pid = -1;
}

struct Options {
    int nodes = 200, seconds = 60, phases = 18, tick_ms = 10;
    std::string door;
    fs::path dir;
};

// Runs fn(i) for i in [0, n) on n threads at once.
template <typename Fn>
void on_each(int n, Fn fn) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; i++) threads.emplace_back(fn, i);
    for (auto& t : threads) t.join();
}

fs::path gallery_for(const Options& o, const char* part, int i) {
    return o.dir / (std::string(part) + std::to_string(i));
}

// ---------------------------------------------------------------- 1: wake-ups

int measure_wake_ups(const Options& o) {
    std::vector<bench::DoorRun> doors(size_t(o.nodes));
    std::atomic<int> failed{0};
    // Started a few at a time: a machine busy with 200 starts at once would
    // time the menus out.
    constexpr int kAtOnce = 16;
    for (int first = 0; first < o.nodes; first += kAtOnce) {
        on_each(std::min(kAtOnce, o.nodes - first), [&](int k) {
            int i = first + k;
            fs::path g = gallery_for(o, "idle", i);
            if (!bench::make_gallery(g)) {
                failed++;
                return;
            }
            doors[size_t(i)] = bench::start_door(o.door, g, {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}});
            if (!bench::read_until(doors[size_t(i)].line, bench::kMenuDrawn, 60000)) failed++;
        });
    }
    // Past the seconds of tick-paced waits after the last byte.
    std::this_thread::sleep_for(std::chrono::seconds(5));

    pid_t sleeper = bench::start_tick_sleeper();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<Switches> before(doors.size());
    std::vector<double> cpu_before(doors.size());
    for (size_t i = 0; i < doors.size(); i++) {
        before[i] = switches_of_process(doors[i].pid);
        cpu_before[i] = bench::cpu_seconds_of(doors[i].pid);
    }
    long sleeper_before = switches_of_process(sleeper).all;
    auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
    double minutes = seconds_between(t0, Clock::now()) / 60.0;
    long sleeper_after = switches_of_process(sleeper).all;
    double all = 0, main = 0, cpu = 0;
    long most = 0;
    for (size_t i = 0; i < doors.size(); i++) {
        Switches s = switches_of_process(doors[i].pid);
        all += double(s.all - before[i].all);
        main += double(s.main - before[i].main);
        most = std::max(most, s.all - before[i].all);
        cpu += bench::cpu_seconds_of(doors[i].pid) - cpu_before[i];
    }
    kill(sleeper, SIGKILL);
    waitpid(sleeper, nullptr, 0);
    for (auto& d : doors) end_door(d);

    double n = double(o.nodes);
    std::printf("%d idle nodes at the main menu, %d s: wake-ups per node per minute: all threads %.1f "
                "(main thread %.1f, busiest node %.1f), %.0f a second for all nodes\n",
                o.nodes, o.seconds, all / n / minutes, main / n / minutes, double(most) / minutes,
                all / minutes / 60.0);
    std::printf("  a bare 18.2 Hz sleeper: %.1f per minute; the doors' processor time: %.3f%% of a core per node\n",
                double(sleeper_after - sleeper_before) / minutes, 100.0 * cpu / n / (minutes * 60.0));
    return failed.load();
}

// ---------------------------------------------------------------- 2: lateness

struct Range {
    double low = 1e18, high = -1e18;
    int count = 0;
    void add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
        count++;
    }
};

void print_range(const char* what, const Range& r, int exact_low, int exact_high) {
    if (r.count == 0) {
        std::printf("  %-52s no measurement\n", what);
        return;
    }
    std::printf("  %-52s %7.1f to %7.1f ticks   tick-exact %d to %d   (%d)\n", what, r.low, r.high, exact_low,
                exact_high, r.count);
}

std::vector<std::pair<std::string, std::string>> fast_tick(const Options& o) {
    return {{"GLYPHDOOR_TICK_MS", std::to_string(o.tick_ms)}, {"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}};
}

// Node i of a part on the fast tick, at its main menu; no process when it
// could not be brought there.
bench::DoorRun door_at_menu(const Options& o, const char* part, int i) {
    fs::path g = gallery_for(o, part, i);
    if (!bench::make_gallery(g)) return {};
    bench::DoorRun d = bench::start_door(o.door, g, fast_tick(o));
    if (!bench::read_until(d.line, bench::kMenuDrawn, 60000)) end_door(d);
    return d;
}

// The bells of the inactivity warnings and the time-out after one key.
int measure_warnings(const Options& o, Range& first, Range& next) {
    std::atomic<int> failed{0};
    std::vector<std::vector<double>> seen(size_t(o.phases));
    const double tick = o.tick_ms / 1000.0;
    on_each(o.phases, [&](int i) {
        bench::DoorRun d = door_at_menu(o, "warn", i);
        if (d.pid < 0) {
            failed++;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 + i * o.tick_ms * 19 / o.phases));
        auto key = Clock::now();
        if (write(d.line, kUpArrow, 3) != 3) failed++;
        // Minutes 2, 3 and 4 warn, the fifth rings and ends the door.
        auto limit = key + std::chrono::duration<double>(tick * 1121 * 6);
        std::vector<double>& bells = seen[size_t(i)];
        char buf[4096];
        while (bells.size() < 4 && Clock::now() < limit) {
            struct pollfd f = {d.line, POLLIN, 0};
            if (poll(&f, 1, 100) <= 0) continue;
            ssize_t n = read(d.line, buf, sizeof buf);
            auto at = Clock::now();
            if (n <= 0) break;
            for (ssize_t k = 0; k < n; k++)
                if (buf[k] == '\x07' && bells.size() < 4) bells.push_back(seconds_between(key, at) / tick);
        }
        if (bells.size() < 4) failed++;
        end_door(d);
    });
    for (const auto& bells : seen) {
        if (bells.empty()) continue;
        first.add(bells[0]);
        for (size_t k = 1; k < bells.size(); k++) next.add(bells[k] - bells[k - 1]);
    }
    return failed.load();
}

// The end of the process after the caller hangs up, idle or just after a key.
int measure_carrier_end(const Options& o, bool key_before, Range& ended) {
    std::atomic<int> failed{0};
    std::vector<double> took(size_t(o.phases), -1);
    const double tick = o.tick_ms / 1000.0;
    on_each(o.phases, [&](int i) {
        bench::DoorRun d = door_at_menu(o, key_before ? "key" : "hang", i);
        if (d.pid < 0) {
            failed++;
            return;
        }
        // Well past the door's tick-paced waits after the menu; the phases
        // spread over a second of the tick and beyond a bunch of ticks.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000 + i * o.tick_ms * 19 / o.phases));
        if (key_before) {
            if (write(d.line, kUpArrow, 3) != 3) failed++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        auto gone = Clock::now();
        close(d.line);
        d.line = -1;
        waitpid(d.pid, nullptr, 0);
        took[size_t(i)] = seconds_between(gone, Clock::now()) / tick;
        d.pid = -1;
    });
    for (double t : took)
        if (t >= 0) ended.add(t);
    return failed.load();
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    o.door = std::string(GLYPHORA_BIN_DIR) + "/glyphdoor";
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            o.nodes = 8;
            o.seconds = 10;
            o.phases = 6;
        }
        if (i + 1 >= argc) continue;
        if (std::strcmp(argv[i], "--nodes") == 0) o.nodes = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--seconds") == 0) o.seconds = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--phases") == 0) o.phases = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--tick-ms") == 0) o.tick_ms = std::max(1, std::atoi(argv[i + 1]));
        if (std::strcmp(argv[i], "--door") == 0) o.door = argv[i + 1];
    }
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char tmpl[] = "/tmp/glyphora-bench-idle.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    o.dir = tmpl;

    int failures = measure_wake_ups(o);

    Range first, next, idle_end, key_end;
    failures += measure_warnings(o, first, next);
    failures += measure_carrier_end(o, false, idle_end);
    failures += measure_carrier_end(o, true, key_end);
    std::printf("tick lateness, %d phases on a %d ms tick:\n", o.phases, o.tick_ms);
    print_range("first inactivity warning after a key", first, 2224, 2242);
    print_range("each further warning and the time-out after the last", next, 1121, 1121);
    print_range("end of an idle door after its caller hung up", idle_end, 82, 90);
    print_range("end of a door after a key and a hang-up 0.1 s later", key_end, 82, 90);

    std::error_code ec;
    fs::remove_all(o.dir, ec);
    if (failures) std::fprintf(stderr, "bench_idle: %d measurement(s) failed\n", failures);
    return failures ? 1 : 0;
}
