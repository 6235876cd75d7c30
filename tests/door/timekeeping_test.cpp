// Time keeping on a replaced clock: the date and time texts, the minutes
// counted across midnight, the time-limit check, the event cut at start and
// the older PCBOARD.SYS minutes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door.h"
#include "tests/support/kit_clock.h"

namespace {

std::string line_out;
void tap(const char* bytes, size_t n) { line_out.append(bytes, n); }

void reset() {
    caller = CallerRecord{};
    drop_kind = DropKind::door_sys;
    door_leaving = 0;
    leaving_reason = 0;
    local_mode = 1;
    local_display = 0;
    colour_enabled = 0;
    std::memset(pcboard_image, 0, sizeof pcboard_image);
    line_out.clear();
    door_line_tap = tap;
}

// The door started at h:m:s with `minutes` left.
void start(int h, int m, int s, int minutes, DropKind kind = DropKind::door_sys) {
    reset();
    drop_kind = kind;
    caller.minutes_left = int16_t(minutes);
    kit_clock_set(h, m, s);
    door_record_start();
}

TEST(TimeTexts, DateAndTime) {
    struct Case {
        int year, month, day, h, m, s;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {2000, 1, 1, 0, 0, 0, "01/01/00", "00:00:00"},
        {1999, 12, 31, 23, 59, 59, "12/31/99", "23:59:59"},
        {2009, 7, 4, 9, 5, 3, "07/04/09", "09:05:03"},
        {1990, 2, 28, 12, 0, 0, "02/28/90", "12:00:00"},
        {2099, 12, 31, 1, 2, 3, "12/31/99", "01:02:03"},
        {2100, 1, 1, 0, 0, 0, "01/01/00", "00:00:00"},  // never more than two digits
    };
    for (const Case& c : cases) {
        kit_clock_set(c.h, c.m, c.s, c.year, c.month, c.day);
        char date[9] = "xxxxxxxx", time[9] = "xxxxxxxx";
        door_date_text(date);
        door_time_text(time);
        EXPECT_STREQ(date, c.date) << c.year;
        EXPECT_STREQ(time, c.time) << c.year;
        door_record_start();
        EXPECT_STREQ(start_date, c.date) << c.year;
        EXPECT_STREQ(start_time, c.time) << c.year;
        EXPECT_STREQ(clock_text, c.time) << c.year;
    }
}

TEST(TimeTexts, ParseHhmm) {
    struct Case {
        const char* text;
        int minutes;
    };
    const Case cases[] = {
        {"00:00", 0}, {"14:30", 870}, {"23:59", 1439}, {"09:05:40", 545}, {"14.30", 870},
        {"", 0},      {"9", 540},     {"12", 720},     {"12:", 720},      {"12:3", 723},
        {"ab:cd", 0}, {" 9:05", 545}, {"1", 60},
    };
    for (const Case& c : cases) EXPECT_EQ(door_parse_hhmm(c.text), c.minutes) << '"' << c.text << '"';
}

TEST(TimeLimit, MinutesCountAcrossMidnight) {
    start(23, 55, 10, 20);
    kit_clock_set(0, 5, 0);
    EXPECT_EQ(door_minutes_elapsed(), 10);
    EXPECT_EQ(door_minutes_left(), 10);
    EXPECT_STREQ(clock_text, "00:05:00");
    door_check_time();
    EXPECT_EQ(door_leaving.load(), 0);
}

TEST(TimeLimit, TenMinutesFromTenOhOhForty) {
    struct Case {
        int h, m, s;
        int left;
        bool leaves;
    };
    const Case cases[] = {
        {10, 0, 40, 10, false}, {10, 5, 0, 5, false},  {10, 10, 0, 0, false},
        {10, 10, 59, 0, false}, {10, 11, 0, -1, true}, {10, 30, 0, -20, true},
    };
    for (const Case& c : cases) {
        start(10, 0, 40, 10);
        kit_clock_set(c.h, c.m, c.s);
        EXPECT_EQ(door_minutes_left(), c.left) << c.h << ":" << c.m << ":" << c.s;
        door_check_time();
        EXPECT_EQ(door_leaving.load(), c.leaves ? 1 : 0) << c.h << ":" << c.m << ":" << c.s;
        EXPECT_EQ(leaving_reason.load(), c.leaves ? 4 : 0) << c.h << ":" << c.m << ":" << c.s;
    }
    // Nothing is shown by the check itself.
    EXPECT_EQ(line_out, "");
}

TEST(TimeLimit, NoMinutesAtAllEndsAtTheNextMinute) {
    start(12, 0, 30, 0);
    door_check_time();
    EXPECT_EQ(door_leaving.load(), 0);
    kit_clock_set(12, 1, 0);
    door_check_time();
    EXPECT_EQ(door_leaving.load(), 1);
}

TEST(TimeLimit, AnEarlierReasonIsKept) {
    start(10, 0, 0, 5);
    door_leave(1);
    kit_clock_set(10, 30, 0);
    door_check_time();
    EXPECT_EQ(door_leaving.load(), 1);
    EXPECT_EQ(leaving_reason.load(), 1);
}

TEST(TimeLimit, PcboardMinutesLeftFollowTheChecks) {
    struct Case {
        DropKind kind;
        int h, m;
        int stored;  // at offset 109, -999 for untouched
    };
    const Case cases[] = {
        {DropKind::pcboard, 14, 0, 12},    {DropKind::pcboard, 14, 5, 7},
        {DropKind::pcboard, 14, 20, -8},   {DropKind::pcboard_old, 14, 5, -999},
        {DropKind::door_sys, 14, 5, -999},
    };
    for (const Case& c : cases) {
        start(14, 0, 0, 12, c.kind);
        pcboard_image[109] = 0xAA;
        pcboard_image[110] = 0xAA;
        kit_clock_set(c.h, c.m, 0);
        door_check_time();
        int16_t stored = int16_t(pcboard_image[109] | (pcboard_image[110] << 8));
        if (c.stored == -999) {
            EXPECT_EQ(pcboard_image[109], 0xAA) << c.h << ":" << c.m;
        } else {
            EXPECT_EQ(stored, c.stored) << c.h << ":" << c.m;
        }
    }
}

TEST(EventCut, AtStart) {
    struct Case {
        const char* row;
        DropKind kind;
        int minutes;
        const char* event;
        uint16_t active, slide;
        int expect;
    };
    const Case cases[] = {
        {"event at 14:30 cuts 60 to 30", DropKind::pcboard, 60, "14:30", 1, 0, 30},
        {"a sliding event waits", DropKind::pcboard, 60, "14:30", 1, 1, 60},
        {"no event pending", DropKind::pcboard, 60, "14:30", 0, 0, 60},
        {"an event earlier in the day is 19 hours ahead", DropKind::pcboard, 60, "09:00", 1, 0, 60},
        {"time left before the event", DropKind::pcboard, 20, "14:30", 1, 0, 20},
        {"an event right now leaves nothing", DropKind::pcboard, 60, "14:00", 1, 0, 0},
        {"events act only for the current layout", DropKind::pcboard_old, 60, "14:30", 1, 0, 60},
        {"DOOR.SYS never cuts", DropKind::door_sys, 60, "14:30", 1, 0, 60},
    };
    for (const Case& c : cases) {
        start(14, 0, 0, c.minutes, c.kind);
        std::strcpy(caller.event_time, c.event);
        caller.event_active = c.active;
        caller.event_slide = c.slide;
        caller.credit_minutes = 25;  // never counted
        door_event_adjust_at_start();
        EXPECT_EQ(caller.minutes_left, c.expect) << c.row;
        bool warned = line_out.find("Warning, Time adjusted due to upcoming event!") != std::string::npos;
        EXPECT_EQ(warned, c.expect < c.minutes) << c.row;
    }
}

TEST(EventCut, WarningIsANewLineColour12AndTheKitText) {
    start(14, 0, 0, 60, DropKind::pcboard);
    colour_enabled = 1;
    std::strcpy(caller.event_time, "14:30");
    caller.event_active = 1;
    door_event_adjust_at_start();
    EXPECT_EQ(line_out, "\r\n\x1b[1;31mWarning, Time adjusted due to upcoming event!");
}

TEST(OlderPcboard, MinutesFromTimeAllowed) {
    struct Case {
        const char* logon;
        int h, m;
        int allowed;
        int expect;
    };
    const Case cases[] = {
        {"10:00", 10, 20, 60, 40},
        {"23:50", 0, 10, 60, 40},  // logged on before midnight
        {"10:00", 10, 0, 60, 60},
        {"08:00", 10, 0, 60, -60},  // more than allowed already used
    };
    for (const Case& c : cases) {
        reset();
        drop_kind = DropKind::pcboard_old;
        std::strcpy(caller.logon_time, c.logon);
        caller.time_allowed = int16_t(c.allowed);
        kit_clock_set(c.h, c.m, 0);
        door_old_pcboard_minutes();
        EXPECT_EQ(caller.minutes_left, c.expect) << c.logon;
    }
}

TEST(SecondsOfDay, SixteenBits) {
    struct Case {
        int h, m, s;
        uint16_t expect;
    };
    const Case cases[] = {{0, 0, 0, 0},        {0, 0, 1, 1},    {1, 0, 0, 3600},
                          {18, 12, 15, 65535}, {18, 12, 16, 0}, {23, 59, 59, uint16_t(86399 - 65536)}};
    for (const Case& c : cases) {
        kit_clock_set(c.h, c.m, c.s);
        EXPECT_EQ(door_seconds_of_day(), c.expect) << c.h << ":" << c.m << ":" << c.s;
    }
}

}  // namespace
