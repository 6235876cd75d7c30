// Time keeping: the start date and time, the caller's minutes, the time-limit
// check that runs on every input poll, and the start-up cut for a board event.
//
// Conventions:
// - Every figure is whole minutes of the wall clock taken from hh:mm texts;
//   seconds play no part.  A difference that comes out negative has 1440
//   added once, so every interval lies within 24 hours and may span midnight.
// - The clock is platform_now() (tests replace it with platform_set_clock).
// - door_check_time runs many times a second while the door waits for a key:
//   one clock reading, no formatting library, no file access (the
//   PCBOARD.SYS field is updated in the image only).
#include "door/door.h"

char start_date[9] = "";
char start_time[9] = "";
char clock_text[9] = "";

namespace {

void put_two(char* out, unsigned v) {
    out[0] = char('0' + (v / 10) % 10);
    out[1] = char('0' + v % 10);
}

void format_time(const DosDateTime& now, char* out9) {
    put_two(out9, now.hour);
    out9[2] = ':';
    put_two(out9 + 3, now.minute);
    out9[5] = ':';
    put_two(out9 + 6, now.second);
    out9[8] = 0;
}

// Reads the clock into clock_text and returns its minutes after midnight.
int clock_minutes() {
    DosDateTime now = platform_now();
    format_time(now, clock_text);
    return now.hour * 60 + now.minute;
}

// One part of an hh:mm text: leading blanks, a sign, the digits up to the
// first non-digit (a missing or non-numeric part gives 0).
int hhmm_part(const char* p, int width) {
    int i = 0;
    while (i < width && (p[i] == ' ' || p[i] == '\t')) i++;
    bool negative = false;
    if (i < width && (p[i] == '-' || p[i] == '+')) negative = p[i++] == '-';
    int v = 0;
    for (; i < width && p[i] >= '0' && p[i] <= '9'; i++) v = v * 10 + (p[i] - '0');
    return negative ? -v : v;
}

int wrap_day(int minutes) { return minutes < 0 ? minutes + 1440 : minutes; }

}  // namespace

void door_time_text(char* out9) { format_time(platform_now(), out9); }

void door_date_text(char* out9) {
    DosDateTime now = platform_now();
    put_two(out9, now.month);
    out9[2] = '/';
    put_two(out9 + 3, now.day);
    out9[5] = '/';
    // The year minus 2000, plus 100 below 2000: the last two digits for
    // 1901 to 2099, and never more than two digits for any year.
    put_two(out9 + 6, unsigned(now.year) % 100);
    out9[8] = 0;
}

void door_record_start() {
    door_date_text(start_date);
    door_time_text(clock_text);
    for (int i = 0; i < 9; i++) start_time[i] = clock_text[i];
}

int door_parse_hhmm(const char* text) {
    // Characters 1-2 and 4-5; a short text ends its parts at the NUL.
    int len = 0;
    while (len < 5 && text[len] != 0) len++;
    int hours = hhmm_part(text, len < 2 ? len : 2);
    int minutes = len > 3 ? hhmm_part(text + 3, len - 3) : 0;
    return hours * 60 + minutes;
}

int door_minutes_elapsed() { return wrap_day(clock_minutes() - door_parse_hhmm(start_time)); }

int door_minutes_left() { return caller.minutes_left - door_minutes_elapsed(); }

void door_check_time() {
    int left = door_minutes_left();
    if (drop_kind == DropKind::pcboard) pcboard_store_word(109, uint16_t(int16_t(left)));
    // A door already leaving for another reason keeps that reason (and its
    // leaving message).
    if (left < 0 && door_leaving.load() == 0) door_leave(4);
}

unsigned door_ms_to_next_minute() {
    DosDateTime now = platform_now();
    // A little past the minute, so that the check that wakes for it reads
    // the new one.
    constexpr unsigned kPast = 5;
    unsigned into = unsigned(now.second % 60) * 1000u + unsigned(now.hundredths % 100) * 10u;
    return 60000u - into + kPast;
}

int door_minutes_to_event() {
    return wrap_day(door_parse_hhmm(caller.event_time) - door_parse_hhmm(clock_text));
}

void door_event_adjust_at_start() {
    // Events act only for the current PCBOARD.SYS layout, and a sliding
    // event waits for the caller.  Credit minutes never count here.
    if (drop_kind != DropKind::pcboard || caller.event_active != 1 || caller.event_slide != 0) return;
    int to_event = door_minutes_to_event();
    int cut = caller.minutes_left > to_event ? caller.minutes_left - to_event : 0;
    if (cut > 0) {
        caller.minutes_left = int16_t(caller.minutes_left - cut);
        door_time_warning();
    }
}

void door_old_pcboard_minutes() {
    int used = wrap_day(clock_minutes() - door_parse_hhmm(caller.logon_time));
    caller.minutes_left = int16_t(caller.time_allowed - used);
}

void door_time_warning() {
    door_newline();
    door_color(12);
    door_puts(door_prompts[1]);
}

uint16_t door_seconds_of_day() {
    DosDateTime now = platform_now();
    format_time(now, clock_text);
    return uint16_t(now.hour * 3600u + now.minute * 60u + now.second);
}
