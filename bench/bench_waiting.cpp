// Waiting and showing: the processor time a door spends waiting for a key
// (it must sleep between polls, not spin), and the time door_show_file takes
// for a 1 MiB picture with the local screen on, next to `cat FILE >
// /dev/null` of the same file in the same run.
//
//   bench_waiting [--wait-seconds N]   (default 30; 0 skips the wait)
//
// The door runs in local mode in this process: the timer thread ticks, the
// hooks are installed and the virtual screen takes every byte.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door.h"

namespace {
using Clock = std::chrono::steady_clock;

double cpu_seconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A picture like the gallery's: coloured lines of block characters.
std::string make_picture(size_t bytes) {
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

double run_cat(const char* path) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execlp("cat", "cat", path, static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return since(t);
}
}  // namespace

int main(int argc, char** argv) {
    int wait_seconds = 30;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--wait-seconds") == 0 && i + 1 < argc) wait_seconds = std::atoi(argv[++i]);
    }

    platform_start();
    local_mode.store(1);
    local_display.store(1);
    caller.minutes_left = 30000;
    caller.page_length = 0;
    door_record_start();
    com_open(0);
    static uint8_t buffer[2048];
    show_buffer = buffer;

    if (wait_seconds > 0) {
        double cpu0 = cpu_seconds();
        uint64_t ticks0 = platform_tick_count();
        auto t = Clock::now();
        unsigned long polls = 0;
        while (since(t) < wait_seconds) {
            door_poll_key();
            polls++;
        }
        double wall = since(t);
        double cpu = cpu_seconds() - cpu0;
        std::printf("waiting for a key: %.1f s wall, %.3f s processor (%.2f%% of a core), %lu polls, %llu ticks\n", wall,
                    cpu, 100.0 * cpu / wall, polls, static_cast<unsigned long long>(platform_tick_count() - ticks0));
    }

    char path[] = "/tmp/glyphora-bench-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return 1;
    std::string picture = make_picture(1 << 20);
    if (write(fd, picture.data(), picture.size()) != ssize_t(picture.size())) return 1;
    close(fd);

    auto t = Clock::now();
    int result = door_show_file(path);
    double show = since(t);
    double cat = run_cat(path);
    unlink(path);
    std::printf("1 MiB picture:  door_show_file %.3f s (local screen on, result %d)   cat > /dev/null %.3f s\n", show,
                result, cat);
    com_close();
    platform_stop();
    return 0;
}
