// The door's clock.  GLYPHDOOR_CLOCK="YYYY-MM-DD hh:mm:ss" starts it at that
// moment and lets it run in real time, so that tests of the time limit and the
// status line see a known time without waiting for one.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/platform.h"
#include "platform/pc/pc.h"

namespace {
std::atomic<ClockFn> clock_override{nullptr};
// Seconds added to the real time when GLYPHDOOR_CLOCK is set.
long long clock_offset_s = 0;

DosDateTime from_epoch(std::chrono::system_clock::time_point tp) {
    using namespace std::chrono;
    auto since = tp.time_since_epoch();
    long long secs = duration_cast<seconds>(since).count() + clock_offset_s;
    int hund = int(duration_cast<milliseconds>(since).count() % 1000 / 10);
    // The door asks for the time before every piece of a picture it sends:
    // the calendar is worked out once a second, not each time.
    thread_local long long cached_secs = -1;
    thread_local struct tm tmv {};
    if (secs != cached_secs) {
        time_t t = time_t(secs);
        localtime_r(&t, &tmv);
        cached_secs = secs;
    }
    DosDateTime d;
    d.year = uint16_t(tmv.tm_year + 1900);
    d.month = uint8_t(tmv.tm_mon + 1);
    d.day = uint8_t(tmv.tm_mday);
    d.hour = uint8_t(tmv.tm_hour);
    d.minute = uint8_t(tmv.tm_min);
    d.second = uint8_t(tmv.tm_sec);
    d.hundredths = uint8_t(hund);
    return d;
}
}  // namespace

void clock_init_from_environment() {
    const char* v = std::getenv("GLYPHDOOR_CLOCK");
    if (!v || !*v) return;
    struct tm tmv {};
    if (std::sscanf(v, "%d-%d-%d %d:%d:%d", &tmv.tm_year, &tmv.tm_mon, &tmv.tm_mday, &tmv.tm_hour,
                    &tmv.tm_min, &tmv.tm_sec) != 6) {
        std::fprintf(stderr, "glyphdoor: GLYPHDOOR_CLOCK \"%s\" is not YYYY-MM-DD hh:mm:ss; using the real clock\n", v);
        return;
    }
    tmv.tm_year -= 1900;
    tmv.tm_mon -= 1;
    tmv.tm_isdst = -1;
    time_t want = mktime(&tmv);
    clock_offset_s = (long long)want - (long long)time(nullptr);
}

DosDateTime platform_now() {
    if (ClockFn f = clock_override.load()) return f();
    return from_epoch(std::chrono::system_clock::now());
}

void platform_set_clock(ClockFn fn) { clock_override.store(fn); }

uint64_t platform_monotonic_us() {
    using namespace std::chrono;
    return uint64_t(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
}
