// Waiting and showing: the processor time a door spends waiting for a key
// (it must sleep between polls, not spin), and the time door_show_file takes
// for a 1 MiB picture with the local screen on, next to `cat FILE >
// /dev/null` of the same file in the same run.
//
//   bench_waiting [--wait-seconds N]   (default 30; 0 skips the wait)
//
// The door runs in local mode in this process: the timer thread ticks, the
// hooks are installed and the virtual screen takes every byte.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_common.h"
#include "door/door.h"

namespace {
using bench::Clock;
using bench::since;

double cpu_seconds() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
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
    std::string picture = bench::make_picture(1 << 20);
    if (write(fd, picture.data(), picture.size()) != ssize_t(picture.size())) return 1;
    close(fd);

    auto t = Clock::now();
    int result = door_show_file(path);
    double show = since(t);
    double cat = bench::run_cat(path);
    unlink(path);
    std::printf("1 MiB picture:  door_show_file %.3f s (local screen on, result %d)   cat > /dev/null %.3f s\n", show,
                result, cat);
    com_close();
    platform_stop();
    return 0;
}
