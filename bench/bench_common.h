// What every benchmark may share: the wall clock it times with, the `cat
// FILE > /dev/null` and /bin/true baselines a display is measured against, and a picture
// like the gallery's to show.  Header-only, so each bench_*.cpp stays a
// program of its own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The middle figure of several runs: one slow run on a busy machine moves it little.
inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Seconds for `cat path > /dev/null`, process start included: what the
// plainest way of moving the file costs on this machine in the same run.
inline double run_cat(const std::string& path) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return since(t);
}

// Seconds for /bin/true, process start included: the floor under any
// program's start-up on this machine in the same run.
inline double run_true() {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execl("/bin/true", "true", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return since(t);
}

// Processor time of a whole process (every thread), read from outside.
inline double cpu_seconds_of(pid_t pid) {
    clockid_t id;
    struct timespec ts {};
    if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// How often each thread of a process has slept and been woken, by thread
// name (the door names its threads; the first is the process's own): the
// voluntary switches the kernel counts, read from outside (a thread
// preempted on a busy machine was not woken).
struct ThreadWakes {
    std::string name;
    long tid = 0;
    uint64_t switches = 0;
};
inline std::vector<ThreadWakes> thread_wakes_of(pid_t pid) {
    std::vector<ThreadWakes> out;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(base.c_str());
    if (!d) return out;
    while (struct dirent* e = readdir(d)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
        ThreadWakes t;
        t.tid = std::atol(e->d_name);
        std::ifstream status(base + "/" + e->d_name + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("Name:", 0) == 0) t.name = line.substr(line.find_first_not_of(" \t", 5));
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.switches += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
        }
        if (t.tid == long(pid)) t.name = "foreground";
        out.push_back(t);
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const ThreadWakes& a, const ThreadWakes& b) { return a.tid < b.tid; });
    return out;
}

// Wake-ups a second of each thread between two readings, as "name N.N", the
// threads that did not wake left out.
inline std::string wakes_per_second(const std::vector<ThreadWakes>& before, const std::vector<ThreadWakes>& after,
                                    double seconds, double* total = nullptr) {
    std::string out;
    double sum = 0;
    for (const ThreadWakes& a : after) {
        uint64_t was = 0;
        for (const ThreadWakes& b : before)
            if (b.tid == a.tid) was = b.switches;
        double rate = double(a.switches - was) / seconds;
        sum += rate;
        if (rate < 0.05) continue;
        char part[64];
        std::snprintf(part, sizeof part, "%s%s %.1f", out.empty() ? "" : ", ", a.name.c_str(), rate);
        out += part;
    }
    if (total) *total = sum;
    return out.empty() ? "none" : out;
}

// A process that does nothing but sleep from one 18.2 Hz tick to the next:
// what keeping the PC's tick costs on this machine.  The caller kills it.
inline pid_t start_tick_sleeper() {
    pid_t pid = fork();
    if (pid == 0) {
        auto next = Clock::now();
        for (;;) {
            next += std::chrono::microseconds(54925);
            std::this_thread::sleep_until(next);
        }
    }
    return pid;
}

// A picture like the gallery's: coloured lines of block characters.
inline std::string make_picture(size_t bytes) {
    static const char* const colours[] = {"\x1b[0;31m", "\x1b[1;33m", "\x1b[0;36m", "\x1b[1;37;44m"};
    std::string out;
    out.reserve(bytes + 128);
    size_t n = 0;
    while (out.size() < bytes) {
        out += colours[n++ % 4];
        for (int i = 0; i < 76; i++) out += char(0xB0 + (i + n) % 4);
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

}  // namespace bench
