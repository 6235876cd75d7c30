// The time check that runs on every input poll, and the drop-file readers.
//
//   bench_time_check [--calls N]   (default 2000000)
//
// Prints nanoseconds per door_check_time on the real clock and on a replaced
// one (the check's own cost without the system's local-time conversion),
// and microseconds per DOOR.SYS walk and PCBOARD.SYS image.  The check must
// stay far below a microsecond-scale budget: it runs many times a second
// while the door waits for a key and never touches a file.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door.h"

namespace {
using Clock = std::chrono::steady_clock;

DosDateTime fixed() {
    DosDateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 20;
    d.hour = 14;
    d.minute = 10;
    return d;
}

double ns_per(long calls, Clock::time_point t0) {
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / double(calls);
}
}  // namespace

int main(int argc, char** argv) {
    long calls = 2000000;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--calls") == 0) calls = std::atol(argv[i + 1]);
    }
    caller.minutes_left = 1000;
    drop_kind = DropKind::pcboard;
    door_record_start();

    auto t0 = Clock::now();
    for (long i = 0; i < calls; i++) door_check_time();
    std::printf("door_check_time, real clock:     %8.1f ns per call\n", ns_per(calls, t0));

    platform_set_clock(fixed);
    door_record_start();
    t0 = Clock::now();
    for (long i = 0; i < calls; i++) door_check_time();
    std::printf("door_check_time, replaced clock: %8.1f ns per call\n", ns_per(calls, t0));

    std::string door_sys;
    for (int line = 1; line <= 52; line++) door_sys += "FIELD " + std::to_string(line) + "\r\n";
    long walks = calls / 100;
    t0 = Clock::now();
    for (long i = 0; i < walks; i++) {
        door_walk_text_drop(DropKind::door_sys, reinterpret_cast<const uint8_t*>(door_sys.data()),
                            door_sys.size());
    }
    std::printf("DOOR.SYS walk:                   %8.1f ns per file\n", ns_per(walks, t0));

    uint8_t image[160];
    std::memset(image, ' ', sizeof image);
    std::memcpy(image + 9, "-1Y 38400", 9);
    image[114] = ':';
    t0 = Clock::now();
    for (long i = 0; i < walks; i++) pcboard_parse(image, sizeof image);
    std::printf("PCBOARD.SYS image:               %8.1f ns per file\n", ns_per(walks, t0));
    if (door_leaving.load() != 0)
        std::printf("(the door would have left: %u)\n", unsigned(leaving_reason.load()));
    return 0;
}
