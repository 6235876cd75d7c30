// The display speed on the real glyphdoor, the caller on a local socket pair
// (DOOR.SYS on COM1, the extras on, pace_default in glyphora.ini):
//
//   bench_pacing [--seconds N]   (default 10)
//
// 1. At 2400 and 9600 bps: the rate the piece arrives at over N seconds,
//    against bps/10 bytes a second, and the door's processor time over those
//    seconds (every thread, read from outside) as a share of one core; and
//    how often each of the door's threads woke, a second and a slice.
//    The same at 2400 bps with a sysop terminal watching (a pseudo-terminal
//    read as fast as it comes).
// 2. The same door waiting N seconds at the main menu (once the first few
//    seconds' tick-paced waits are over): what an idle node costs on this
//    machine in the same run; processes that do nothing but
//    sleep, waking every 16 ms (a slice) and every tick: the floor under any
//    wait of that rhythm; and one that wakes every 16 ms and writes a 2400
//    bps slice to a socket that is read: the floor under pacing itself.
// 3. A key in the middle of a paced piece: the time until its last byte has
//    arrived.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/bench_common.h"
#include "bench/bench_door.h"

namespace fs = std::filesystem;
using bench::Clock;
using bench::cpu_seconds_of;
using bench::since;
using bench::Console;

namespace {

const char kEndMark[] = "<<END>>";
const char kFullQuestion[] = "Show it at full speed? ";
// With the extras on, a caller whose drop file has a last-call date is asked
// about the pieces new since then before the menu.
const char kNewQuestion[] = "view them? [Y/n] ";

struct Door {
    pid_t pid = -1;
    int line = -1;
    std::string seen;
    bool new_answered = false;  // the question about new pieces, asked once a call
};


Door start_door(const fs::path& dir, uint32_t bps, const Console* console = nullptr) {
    {
        std::ofstream(dir / "glyphora.ini") << "extras = yes\npace_default = " << (bps ? std::to_string(bps) : "off")
                                            << "\n";
    }
    std::vector<std::pair<std::string, std::string>> env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"},
                                                            {"GLYPHDOOR_EXTRAS", "1"}};
    if (console) env.push_back({"GLYPHDOOR_CONSOLE", console->slave_name});
    bench::DoorRun run = bench::start_door(std::string(GLYPHORA_BIN_DIR) + "/glyphdoor", dir, env);
    if (run.pid < 0) std::exit(2);
    Door d;
    d.pid = run.pid;
    d.line = run.line;
    return d;
}

// Reads until `until` has come (cursor requests answered on the way), calling
// on_bytes(now, total) after each read; false on a time-out or a closed line.
template <typename OnBytes>
bool read_until(Door& d, const std::string& until, int timeout_ms, OnBytes on_bytes) {
    static char buf[1 << 16];
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t answered = 0, asked = 0;
    while (d.seen.find(until) == std::string::npos) {
        if (Clock::now() >= end) return false;
        struct pollfd f = {d.line, POLLIN, 0};
        if (poll(&f, 1, 50) <= 0) continue;
        ssize_t n = read(d.line, buf, sizeof buf);
        if (n <= 0) return false;
        d.seen.append(buf, size_t(n));
        on_bytes(Clock::now(), d.seen.size());
        for (size_t at; (at = d.seen.find("\x1b[6n", answered)) != std::string::npos;) {
            answered = at + 4;
            if (write(d.line, "\x1b[1;1R", 6) != 6) return false;
        }
        if (!d.new_answered && d.seen.find(kNewQuestion) != std::string::npos) {
            d.new_answered = true;
            if (write(d.line, "n", 1) != 1) return false;
        }
        // A long piece is asked about first: at its speed, please.
        if (size_t at = d.seen.find(kFullQuestion, asked); at != std::string::npos) {
            asked = at + sizeof kFullQuestion - 1;
            if (write(d.line, "n", 1) != 1) return false;
        }
    }
    return true;
}
bool read_until(Door& d, const std::string& until, int timeout_ms) {
    return read_until(d, until, timeout_ms, [](Clock::time_point, size_t) {});
}

bool send(Door& d, const char* bytes) { return write(d.line, bytes, std::strlen(bytes)) == ssize_t(std::strlen(bytes)); }

void finish(Door& d) {
    close(d.line);
    kill(d.pid, SIGHUP);
    waitpid(d.pid, nullptr, 0);
}

// The door at the viewer's question, piece 6 asked for; false when a step
// did not come.
bool ask_for_piece(Door& d) {
    if (!read_until(d, "Quit back to BBS", 20000) || !send(d, "v") || !read_until(d, "Show which ANSi?", 10000))
        return false;
    d.seen.clear();
    return send(d, "6\r");
}

struct Paced {
    double rate = 0;       // bytes a second over the window
    double cpu_share = 0;  // of one core over the same window
    std::string wakes;     // each thread's wake-ups a second over the window
    double wakes_total = 0;
};

constexpr double kSliceSeconds = 0.016;

// Rate and processor time over `seconds` of a paced piece, from its first
// byte on (the start is left out: it holds the clear and the first slice).
Paced paced_run(const fs::path& dir, uint32_t bps, double seconds, const Console* console = nullptr) {
    Paced out;
    Door d = start_door(dir, bps, console);
    if (!ask_for_piece(d)) {
        finish(d);
        return out;
    }
    Clock::time_point first{}, window_end{};
    size_t first_total = 0, last_total = 0;
    double cpu0 = 0;
    std::vector<bench::ThreadWakes> wakes0, wakes1;
    bool started = false;
    read_until(d, kEndMark, int(seconds * 1000) + 30000, [&](Clock::time_point now, size_t total) {
        if (!started && d.seen.find("ABCDEF") != std::string::npos) {
            started = true;
            first = now;
            first_total = total;
            window_end = first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
            cpu0 = cpu_seconds_of(d.pid);
            wakes0 = bench::thread_wakes_of(d.pid);
        } else if (started && now <= window_end) {
            last_total = total;
            double took = std::chrono::duration<double>(now - first).count();
            out.rate = double(last_total - first_total) / took;
            out.cpu_share = (cpu_seconds_of(d.pid) - cpu0) / took;
            wakes1 = bench::thread_wakes_of(d.pid);
            out.wakes = bench::wakes_per_second(wakes0, wakes1, took, &out.wakes_total);
        }
    });
    finish(d);
    return out;
}

double idle_share(const fs::path& dir, double seconds, std::string* wakes) {
    Door d = start_door(dir, 0);
    if (!read_until(d, "Quit back to BBS", 20000)) {
        finish(d);
        return -1;
    }
    // Past the few seconds of tick-paced waits after the menu: a node
    // waiting for its caller.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    double cpu0 = cpu_seconds_of(d.pid);
    auto wakes0 = bench::thread_wakes_of(d.pid);
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double took = since(t);
    double share = (cpu_seconds_of(d.pid) - cpu0) / took;
    *wakes = bench::wakes_per_second(wakes0, bench::thread_wakes_of(d.pid), took);
    finish(d);
    return share;
}

// Share of one core of a process that only sleeps, waking every period_us:
// the floor under anything woken that often on this machine.
double sleeper_share(long period_us, double seconds) {
    pid_t pid = fork();
    if (pid == 0) {
        auto next = Clock::now();
        for (;;) {
            next += std::chrono::microseconds(period_us);
            std::this_thread::sleep_until(next);
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu0 = cpu_seconds_of(pid);
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double share = (cpu_seconds_of(pid) - cpu0) / since(t);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return share;
}

// Share of one core of a process that wakes every slice and writes a slice
// at bps to a socket read by this one: the least that pacing can cost.
double bare_pacer_share(uint32_t bps, double seconds) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(sv[0]);
        const size_t slice = size_t(bps / 10 * kSliceSeconds + 0.5);
        std::string bytes(slice, 'A');
        auto next = Clock::now();
        for (;;) {
            next += std::chrono::microseconds(long(kSliceSeconds * 1e6));
            std::this_thread::sleep_until(next);
            if (write(sv[1], bytes.data(), bytes.size()) < 0) _exit(0);
        }
    }
    close(sv[1]);
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        char buf[4096];
        while (!stop.load()) {
            struct pollfd f = {sv[0], POLLIN, 0};
            if (poll(&f, 1, 50) > 0 && read(sv[0], buf, sizeof buf) <= 0) break;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    double cpu0 = cpu_seconds_of(pid);
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    double share = (cpu_seconds_of(pid) - cpu0) / since(t);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    stop.store(true);
    reader.join();
    close(sv[0]);
    return share;
}

// Seconds from a key in the middle of a piece at 2400 bps to its last byte.
double rest_after_key(const fs::path& dir) {
    Door d = start_door(dir, 2400);
    double took = -1;
    if (ask_for_piece(d) && read_until(d, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF", 10000)) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto t = Clock::now();
        if (send(d, "x") && read_until(d, kEndMark, 10000)) took = since(t);
    }
    finish(d);
    return took;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[i + 1]));
    signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    fs::path dir = tmpl;
    if (!bench::make_gallery(dir)) return 2;
    // Long enough for the window at 9600 bps (and asked about at 2400).
    std::string line;
    for (int i = 0; i < 60; i++) line += char('A' + i % 26);
    line += "\r\n";
    std::string piece;
    while (piece.size() < size_t(960 * 28)) piece += line;
    std::ofstream(dir / "6", std::ios::binary) << piece << kEndMark;

    int failures = 0;
    for (uint32_t bps : {2400u, 9600u}) {
        Paced p = paced_run(dir, bps, seconds);
        double want = bps / 10.0;
        if (p.rate == 0) failures++;
        std::printf("%6u bps over %.0f s: %8.2f bytes/s (want %.0f, %+.2f%%), door %.3f%% of one core\n", bps, seconds,
                    p.rate, want, 100.0 * (p.rate - want) / want, 100.0 * p.cpu_share);
        std::printf("         wake-ups a second: %s; %.2f a slice in all\n", p.wakes.c_str(),
                    p.wakes_total * kSliceSeconds);
    }
    {
        Console console;
        if (console.open()) {
            Paced p = paced_run(dir, 2400, seconds, &console);
            if (p.rate == 0) failures++;
            std::printf("  2400 bps, a sysop terminal (pty) watching: %8.2f bytes/s, door %.3f%% of one core\n", p.rate,
                        100.0 * p.cpu_share);
            std::printf("         wake-ups a second: %s; %.2f a slice in all\n", p.wakes.c_str(),
                        p.wakes_total * kSliceSeconds);
        }
    }
    std::string idle_wakes;
    double idle = idle_share(dir, seconds, &idle_wakes);
    if (idle < 0) failures++;
    std::printf("idle at the main menu over %.0f s: door %.3f%% of one core, wake-ups a second: %s\n", seconds,
                100.0 * idle, idle_wakes.c_str());
    std::printf("bare sleepers: every 16 ms %.3f%%, every 54.9 ms (the tick) %.3f%% of one core\n",
                100.0 * sleeper_share(16000, seconds), 100.0 * sleeper_share(54925, seconds));
    std::printf("bare pacer (a 2400 bps slice to a socket every 16 ms): %.3f%% of one core\n",
                100.0 * bare_pacer_share(2400, seconds));
    double rest = rest_after_key(dir);
    if (rest < 0) failures++;
    std::printf("a key during a piece at 2400 bps: the rest within %.1f ms\n", rest * 1e3);

    std::error_code ec;
    fs::remove_all(dir, ec);
    if (failures) std::fprintf(stderr, "bench_pacing: %d measurement(s) failed\n", failures);
    return failures ? 1 : 0;
}
