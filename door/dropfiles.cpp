// The text drop files: DOOR.SYS, CALLINFO.BBS, DORINFOx.DEF, GENERIC.SYS and
// DOOR32.SYS.
//
// One loader serves all five: it reads at most 4095 bytes (deny-none, nothing
// is ever written back), cuts them into lines and walks the lines in the fixed
// order of the kind, copying what the door needs into `caller`.
//
// Conventions:
// - Lines are numbered from 1, as the drop-file layouts number them.
// - A line ends at CR LF or at a lone LF: DOS boards write CR LF, Linux boards
//   write LF for native doors and some mix both in one file.  Both count in
//   the 8-bit line count that tells the 31-line DOOR.SYS from the 52-line one.
//   A CR that is not followed by LF is an ordinary character.
// - The text ends at the first Ctrl-Z (the DOS end-of-file mark) or after the
//   bytes read, whichever comes first.
// - Every line is located by its own end, so a file that ends early, or a line
//   longer than the one or two characters a layout expects, never moves the
//   walk off the following lines or past the text.  A field whose line is
//   missing (or empty, where a character is needed) keeps its start value.
// - CALLINFO.BBS has two layouts after line 8, the classic one and the one
//   Synchronet and WWIV write; line 28 tells them apart (drop_callinfo_is_boards).
// - Texts are CP437 bytes, copied untranslated.
#include <cstdio>
#include <cstring>

#include "door/door.h"

int door32_comm_type = 0;
int door32_handle = -1;

namespace {

constexpr size_t kDropFileMax = 4095;
constexpr int kMaxLines = 52;  // the longest walk (DOOR.SYS)
constexpr uint8_t kCtrlZ = 0x1A;

struct DropLine {
    const uint8_t* text = nullptr;
    size_t length = 0;
};

struct DropLines {
    DropLine lines[kMaxLines];
    int count = 0;          // lines present, at most kMaxLines
    uint8_t line_ends = 0;  // every line end of the text, counted in 8 bits
};

void drop_cut(const uint8_t* bytes, size_t n, DropLines* out) {
    size_t start = 0;
    size_t i = 0;
    for (; i < n && bytes[i] != kCtrlZ; i++) {
        if (bytes[i] != '\n') continue;
        size_t end = i;
        if (end > start && bytes[end - 1] == '\r') end--;
        if (out->count < kMaxLines) out->lines[out->count++] = DropLine{bytes + start, end - start};
        out->line_ends = uint8_t(out->line_ends + 1);
        start = i + 1;
    }
    // A last line without a line end is read but not counted.
    if (i > start && out->count < kMaxLines) out->lines[out->count++] = DropLine{bytes + start, i - start};
}

const DropLine* drop_line(const DropLines& d, int number) {
    if (number < 1 || number > d.count) return nullptr;
    return &d.lines[number - 1];
}

// Text n: the first `width` characters of the line.
void drop_text(const DropLines& d, int number, char* out, size_t width) {
    const DropLine* l = drop_line(d, number);
    if (!l) return;
    size_t n = l->length < width ? l->length : width;
    std::memcpy(out, l->text, n);
    out[n] = 0;
}

// Number n: a signed decimal in the first `width` characters (leading blanks
// skipped, digits up to the first non-digit, none gives 0).  False when the
// line is missing.
bool drop_number(const DropLines& d, int number, size_t width, long* value) {
    const DropLine* l = drop_line(d, number);
    if (!l) return false;
    size_t end = l->length < width ? l->length : width;
    size_t i = 0;
    while (i < end && (l->text[i] == ' ' || l->text[i] == '\t')) i++;
    bool negative = false;
    if (i < end && (l->text[i] == '-' || l->text[i] == '+')) negative = l->text[i++] == '-';
    long v = 0;
    for (; i < end && l->text[i] >= '0' && l->text[i] <= '9'; i++) v = v * 10 + (l->text[i] - '0');
    *value = negative ? -v : v;
    return true;
}

// Minutes arrive as up to five digits; a figure beyond the 16-bit range must
// not wrap into a negative time that ends the door at once.
int16_t drop_minutes(long v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return int16_t(v);
}

// The character at `index` of the line; false when the line is missing or
// too short.
bool drop_char(const DropLines& d, int number, size_t index, uint8_t* c) {
    const DropLine* l = drop_line(d, number);
    if (!l || l->length <= index) return false;
    *c = l->text[index];
    return true;
}

// Flag: the lowest bit of (character - 'N'): Y, y, 1 give 1; N, n, 0 give 0.
bool drop_flag(const DropLines& d, int number, uint16_t* flag) {
    uint8_t c = 0;
    if (!drop_char(d, number, 0, &c)) return false;
    *flag = uint16_t((int(c) - 78) & 1);
    return true;
}

// Port: COMn or COMn:, n one decimal digit.  Anything else leaves the port
// as it was, so a stray line never names a port no board wrote.
bool drop_port(const DropLines& d, int number) {
    const DropLine* l = drop_line(d, number);
    if (!l || l->length < 4) return false;
    const uint8_t* t = l->text;
    if ((t[0] | 0x20) != 'c' || (t[1] | 0x20) != 'o' || (t[2] | 0x20) != 'm') return false;
    if (t[3] < '0' || t[3] > '9') return false;
    caller.com_port = uint16_t(t[3] - '0');
    caller.com_port_text[0] = char(t[3]);
    caller.com_port_text[1] = 0;
    return true;
}

// The node number on line `number`: its first two characters for the
// record, the whole line for the node's own name.
void drop_node(const DropLines& d, int number) {
    const DropLine* l = drop_line(d, number);
    if (!l) return;
    drop_text(d, number, caller.node_text, 2);
    door_node_name(reinterpret_cast<const char*>(l->text), l->length, caller.node_name);
}

void drop_local_speed() { std::strcpy(caller.connect_speed, "Local"); }

// Colour from a graphics indication; colour also allows ANSI.
void drop_colour(uint16_t colour) {
    colour_enabled = colour;
    if (colour) ansi_enabled = 1;
}

// A date as boards write it, MM/DD/YY (or MM-DD-YY, or with four year
// digits), into CCYYMMDD; two-digit years from 80 are the 1900s.  False, and
// nothing written, for anything else.
bool drop_date(const DropLines& d, int number, char* out9) {
    const DropLine* l = drop_line(d, number);
    if (!l) return false;
    unsigned field[3] = {0, 0, 0};
    size_t digits[3] = {0, 0, 0};
    size_t f = 0;
    uint8_t separator = 0;
    for (size_t i = 0; i < l->length && l->text[i] != ' '; i++) {
        uint8_t c = l->text[i];
        if (c >= '0' && c <= '9' && digits[f] < 4) {
            field[f] = field[f] * 10 + unsigned(c - '0');
            digits[f]++;
        } else if ((c == '/' || c == '-') && f < 2 && (separator == 0 || c == separator)) {
            separator = c;
            f++;
        } else {
            return false;
        }
    }
    unsigned month = field[0], day = field[1], year = field[2];
    if (f != 2 || digits[0] == 0 || digits[0] > 2 || digits[1] == 0 || digits[1] > 2) return false;
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    if (digits[2] == 2)
        year += year >= 80 ? 1900 : 2000;
    else if (digits[2] != 4)
        return false;
    std::snprintf(out9, 9, "%04u%02u%02u", year, month, day);
    return true;
}

void drop_walk_door_sys(const DropLines& d) {
    if (drop_port(d, 1) && caller.com_port == 0) drop_local_speed();
    if (caller.com_port != 0) drop_text(d, 2, caller.connect_speed, 5);
    drop_node(d, 4);
    drop_text(d, 5, caller.dte_speed, 5);
    uint16_t flag = 0;
    if (drop_flag(d, 6, &flag)) local_display = flag;
    drop_flag(d, 7, &caller.printer_on);
    drop_flag(d, 8, &caller.page_bell_on);
    drop_flag(d, 9, &caller.caller_alarm_on);
    drop_text(d, 10, caller.full_name, 25);
    drop_text(d, 11, caller.city, 24);
    drop_text(d, 15, caller.security_text, 5);
    bool dated = drop_date(d, 17, caller.last_call_date);
    long v = 0;
    if (drop_number(d, 19, 5, &v)) caller.minutes_left = drop_minutes(v);
    // GR, NG or 7E: the lowest bit of (second character - 'G').
    uint8_t c = 0;
    if (drop_char(d, 20, 1, &c)) drop_colour(uint16_t((int(c) - 71) & 1));
    if (drop_number(d, 21, 3, &v)) caller.page_length = uint8_t(v);
    if (drop_number(d, 26, 5, &v)) caller.user_number = uint16_t(v);
    // The short form of DOOR.SYS ends here.
    if (d.line_ends == 31) return;
    drop_flag(d, 38, &caller.error_correcting);
    // The last new-files scan, for a board that leaves the last call blank.
    if (!dated) drop_date(d, 43, caller.last_call_date);
    // ANSI without colour (the caller is in non-graphics mode).
    if (drop_flag(d, 39, &flag) && flag) ansi_enabled = 1;
}

// CALLINFO.BBS speed codes; codes outside the table give an empty speed.
const char* const kCallinfoSpeeds[6] = {"2400", "300", "1200", "9600", "19200", "Local"};

// Lines 1 to 8, which both CALLINFO.BBS layouts share.  False when the speed
// code lies outside the table (or its line is missing).
bool drop_callinfo_head(const DropLines& d) {
    drop_text(d, 1, caller.full_name, 25);
    bool speed_known = false;
    uint8_t c = 0;
    if (drop_char(d, 2, 0, &c)) {
        int code = int(c) - '0';
        if (code >= 0 && code <= 5) {
            std::strcpy(caller.connect_speed, kCallinfoSpeeds[code]);
            speed_known = true;
        } else {
            caller.connect_speed[0] = 0;
        }
        if (code == 5) {
            local_mode = 1;
            caller.com_port = 0;
        }
    }
    drop_text(d, 3, caller.city, 24);
    drop_text(d, 4, caller.security_text, 5);
    long v = 0;
    if (drop_number(d, 5, 5, &v)) caller.minutes_left = drop_minutes(v);
    // COLOR or MONO: the second-lowest bit of (first character - 'M').
    if (drop_char(d, 6, 0, &c)) drop_colour(uint16_t(((int(c) - 77) >> 1) & 1));
    if (drop_number(d, 8, 5, &v)) caller.user_number = uint16_t(v);
    return speed_known;
}

// A local-or-remote line: the first letter decides.
void drop_callinfo_local(const DropLines& d, int number) {
    uint8_t c = 0;
    if (!drop_char(d, number, 0, &c)) return;
    if (c == 'L') {
        local_mode = 1;
        drop_local_speed();
    } else {
        local_mode = 0;
    }
}

bool drop_line_is_word(const DropLines& d, int number, const char* word) {
    const DropLine* l = drop_line(d, number);
    size_t n = std::strlen(word);
    if (!l || l->length < n) return false;
    for (size_t i = 0; i < n; i++)
        if ((l->text[i] & ~0x20) != word[i]) return false;
    for (size_t i = n; i < l->length; i++)
        if (l->text[i] != ' ' && l->text[i] != '\t') return false;
    return true;
}

// Synchronet and WWIV write CALLINFO.BBS in the layout of their own writers
// (Synchronet's external-program section, WWIV's drop-file module): lines 1
// to 8 as above, then the screen length on line 23, LOCAL or REMOTE on line
// 28, the port on line 29, the DTE rate on line 31 and, from Synchronet only,
// the node on line 35.  Line 28 tells the layouts apart: the one above has a
// single character there.
bool drop_callinfo_is_boards(const DropLines& d) {
    return drop_line_is_word(d, 28, "LOCAL") || drop_line_is_word(d, 28, "REMOTE");
}

// The boards' port line: "COM1" from Synchronet, a bare "1" from WWIV.
void drop_callinfo_board_port(const DropLines& d, int number) {
    if (drop_port(d, number)) return;
    const DropLine* l = drop_line(d, number);
    if (!l || l->length != 1 || l->text[0] < '0' || l->text[0] > '9') return;
    caller.com_port = uint16_t(l->text[0] - '0');
    caller.com_port_text[0] = char(l->text[0]);
    caller.com_port_text[1] = 0;
}

void drop_walk_callinfo_boards(const DropLines& d, bool speed_known) {
    long v = 0;
    if (drop_number(d, 23, 3, &v)) caller.page_length = uint8_t(v);
    drop_callinfo_local(d, 28);
    drop_callinfo_board_port(d, 29);
    drop_text(d, 31, caller.dte_speed, 5);
    // Synchronet writes code 6 for 38400 and 7 for any other rate outside the
    // table; the rate itself is on line 31.
    if (!speed_known && local_mode.load() == 0) std::memcpy(caller.connect_speed, caller.dte_speed, sizeof caller.dte_speed);
    drop_node(d, 35);
}

void drop_walk_callinfo(const DropLines& d) {
    bool speed_known = drop_callinfo_head(d);
    if (drop_callinfo_is_boards(d)) {
        drop_walk_callinfo_boards(d, speed_known);
        return;
    }
    long v = 0;
    if (drop_number(d, 24, 3, &v)) caller.page_length = uint8_t(v);
    drop_callinfo_local(d, 30);
    drop_port(d, 31);
    drop_text(d, 33, caller.dte_speed, 5);
    drop_flag(d, 36, &caller.error_correcting);
    drop_node(d, 39);
}

void drop_walk_dorinfo(const DropLines& d) {
    if (drop_port(d, 4) && caller.com_port == 0) drop_local_speed();
    if (caller.com_port != 0) drop_text(d, 5, caller.connect_speed, 5);
    // First and last name joined by one space, 25 characters in all; a first
    // name of 25 characters or more keeps 24 of them and the space.
    const DropLine* first = drop_line(d, 7);
    if (first) {
        const DropLine* last = drop_line(d, 8);
        char joined[26] = "";
        size_t n = first->length < 24 ? first->length : 24;
        std::memcpy(joined, first->text, n);
        joined[n++] = ' ';
        if (first->length < 25 && last) {
            size_t room = 25 - n;
            size_t m = last->length < room ? last->length : room;
            std::memcpy(joined + n, last->text, m);
            n += m;
        }
        joined[n] = 0;
        std::memcpy(caller.full_name, joined, n + 1);
    }
    drop_text(d, 9, caller.city, 24);
    long v = 0;
    if (drop_number(d, 10, 5, &v)) drop_colour(uint16_t((v >> 1) & 1));
    drop_text(d, 11, caller.security_text, 5);
    if (drop_number(d, 12, 5, &v)) caller.minutes_left = drop_minutes(v);
}

void drop_walk_generic_sys(const DropLines& d) {
    if (drop_port(d, 2) && caller.com_port == 0) drop_local_speed();
    long v = 0;
    if (drop_number(d, 3, 5, &v)) caller.minutes_left = drop_minutes(v);
}

// DOOR32.SYS: eleven lines, every one a plain value.  The door on a remote
// line is COM1 to the rest of the kit; door32_choose_line maps it onto the
// handle.  Boards write the minutes line in seconds or as an "unlimited"
// figure now and then, so it is read whole and kept within one day.
constexpr long kDoor32MaxMinutes = 1440;
constexpr size_t kDoor32NumberWidth = 11;  // "-2147483648"

void drop_walk_door32(const DropLines& d) {
    long v = 0;
    door32_comm_type = drop_number(d, 1, kDoor32NumberWidth, &v) ? int(v < 0 || v > 9 ? 9 : v) : 0;
    door32_handle = -1;
    if (drop_number(d, 2, kDoor32NumberWidth, &v) && v >= 0 && v <= 0x7FFFFFFF) door32_handle = int(v);
    drop_text(d, 3, caller.dte_speed, 5);
    if (door32_comm_type == 0) {
        caller.com_port = 0;
        caller.com_port_text[0] = '0';
        drop_local_speed();
    } else {
        caller.com_port = 1;
        caller.com_port_text[0] = '1';
        std::memcpy(caller.connect_speed, caller.dte_speed, sizeof caller.connect_speed);
    }
    caller.com_port_text[1] = 0;
    if (drop_number(d, 5, 5, &v)) caller.user_number = uint16_t(v);
    drop_text(d, 6, caller.full_name, 25);
    drop_text(d, 8, caller.security_text, 5);
    if (drop_number(d, 9, kDoor32NumberWidth, &v))
        caller.minutes_left = int16_t(v < 0 ? 0 : v > kDoor32MaxMinutes ? kDoor32MaxMinutes : v);
    // 0 plain text; ANSI, Avatar, RIP and the rest all understand ANSI colour.
    if (drop_number(d, 10, 5, &v)) {
        colour_enabled = v != 0;
        ansi_enabled = v != 0;
    }
    drop_node(d, 11);
}

}  // namespace

void door_node_name(const char* text, size_t length, char* out) {
    size_t start = 0;
    while (start < length && (text[start] == ' ' || text[start] == '\t')) start++;
    while (length > start && (text[length - 1] == ' ' || text[length - 1] == '\t')) length--;
    size_t n = length - start;
    bool usable = n > 0 && n < sizeof caller.node_name;
    for (size_t i = start; usable && i < length; i++) {
        char c = text[i];
        usable = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (!usable) {
        std::strcpy(out, "0");
        return;
    }
    // Letters in one case: the file services find a name in either case, so
    // "A" and "a" must be one node.
    for (size_t i = 0; i < n; i++) {
        char c = text[start + i];
        out[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    out[n] = 0;
}

void door_walk_text_drop(DropKind kind, const uint8_t* bytes, size_t n) {
    if (n > kDropFileMax) n = kDropFileMax;
    DropLines d;
    drop_cut(bytes, n, &d);
    local_display = 1;
    switch (kind) {
        case DropKind::door_sys:
            drop_walk_door_sys(d);
            break;
        case DropKind::callinfo:
            drop_walk_callinfo(d);
            break;
        case DropKind::dorinfo:
            drop_walk_dorinfo(d);
            break;
        case DropKind::generic_sys:
            drop_walk_generic_sys(d);
            break;
        case DropKind::door32:
            drop_walk_door32(d);
            break;
        case DropKind::pcboard:
        case DropKind::pcboard_old:
            break;
    }
    char now[9];
    door_time_text(now);
    std::memcpy(caller.logon_time, now, 5);
    caller.logon_time[5] = 0;
}

uint16_t door_read_text_drop(const char* path, DropKind kind) {
    int handle = dos_open(path, DosAccess::read, DosShare::deny_none);
    if (handle < 0) return 1;
    uint8_t bytes[kDropFileMax];
    size_t n = 0;
    while (n < kDropFileMax) {
        long got = dos_read(handle, bytes + n, kDropFileMax - n);
        if (got < 0) {
            dos_close(handle);
            return 2;
        }
        if (got == 0) break;
        n += size_t(got);
    }
    if (n == 0) {
        dos_close(handle);
        return 2;
    }
    drop_kind = kind;
    door_walk_text_drop(kind, bytes, n);
    dos_close(handle);
    return 0;
}

uint16_t door_read_door_sys(const char* path) { return door_read_text_drop(path, DropKind::door_sys); }
uint16_t door_read_callinfo(const char* path) { return door_read_text_drop(path, DropKind::callinfo); }
uint16_t door_read_dorinfo(const char* path) { return door_read_text_drop(path, DropKind::dorinfo); }
uint16_t door_read_generic_sys(const char* path) { return door_read_text_drop(path, DropKind::generic_sys); }
uint16_t door_read_door32_sys(const char* path) { return door_read_text_drop(path, DropKind::door32); }
