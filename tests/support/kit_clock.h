// A clock the kit's tests set by hand: the kit reads the time only through
// platform_now, so a test puts it at the minute it needs and it stays there
// until the test moves it.  The day is 20 December 2026 unless a test says
// otherwise; platform_set_clock(nullptr) puts the real clock back.
#pragma once

#include <cstdint>

#include "platform/platform.h"

inline DosDateTime& kit_clock_now() {
    static DosDateTime now;
    return now;
}

inline DosDateTime kit_clock_read() { return kit_clock_now(); }

inline void kit_clock_set(int hour, int minute, int second = 0, int year = 2026, int month = 12, int day = 20) {
    DosDateTime t;
    t.year = uint16_t(year);
    t.month = uint8_t(month);
    t.day = uint8_t(day);
    t.hour = uint8_t(hour);
    t.minute = uint8_t(minute);
    t.second = uint8_t(second);
    kit_clock_now() = t;
    platform_set_clock(kit_clock_read);
}
