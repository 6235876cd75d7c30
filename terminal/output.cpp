// The output layer: every byte the door shows passes through here on its way
// to the caller's line (com_puts / com_putc, serial*.cpp) and to the local
// screen (local_screen.cpp).  Each operation writes the local copy first and
// the line copy second, and decides for itself which copy goes where.
//
// Texts are NUL-terminated CP437 bytes; ANSI sequences are plain text inside
// them.  The switches are 16-bit words holding 0 or 1; where a test reads
// "bit 0" or "equals 1" below, that is the test the door has always made,
// kept so that an odd value from a drop file behaves the same.
//
// Everything here runs in the foreground.
#include <cstdio>
#include <cstring>

#include "terminal/terminal.h"

// ---------------------------------------------------------------- switches

std::atomic<uint16_t> local_mode{0};
std::atomic<uint16_t> local_display{1};
std::atomic<uint16_t> remote_muted{0};
uint16_t ansi_enabled = 0;
uint16_t colour_enabled = 0;

std::atomic<uint16_t> door_leaving{0};
std::atomic<uint8_t> leaving_reason{0};

uint32_t door_output_count = 0;
void (*door_line_tap)(const char* bytes, size_t n) = nullptr;
void (*door_remote_filter)(const char* bytes, size_t n) = nullptr;

// ---------------------------------------------------------------- texts

// Colours 1 to 15 equal the PC text attributes of the same number.  Entry 1
// keeps its historic form: no reset of bold, background forced to black.
const char* const door_colour_table[18] = {
    "\x1b[0m",    "\x1b[34;40m", "\x1b[0;32m", "\x1b[0;36m",    "\x1b[0;31m",   "\x1b[0;35m",
    "\x1b[0;33m", "\x1b[0;37m",  "\x1b[1;30m", "\x1b[1;34m",    "\x1b[1;32m",   "\x1b[1;36m",
    "\x1b[1;31m", "\x1b[1;35m",  "\x1b[1;33m", "\x1b[1;37m",    "\x1b[0;30;47m", "\x1b[0;31;47m",
};

namespace {
const char kNewline[] = "\r\n";
// The clear homes the cursor itself: ANSI.SYS and the BBS terminals do so on
// ESC[2J alone, xterm-like terminals (PuTTY, web terminals) do not.
const char kClearScreen[] = "\x1b[2J\x1b[H";
const char kFormFeed[] = "\x0c";
const char kClearToEol[] = "\x1b[K";
const char kBackspace[] = "\x08 \x08";

bool local_copy_on() { return local_display.load() == 1; }
}  // namespace

// ---------------------------------------------------------------- operations

void door_line_send(const char* bytes, size_t n) {
    if (door_line_tap) door_line_tap(bytes, n);
    com_write(bytes, n);
}

void door_remote_write(const char* bytes, size_t n) {
    door_output_count++;
    if (remote_muted.load() != 0) return;
    if (door_remote_filter) {
        door_remote_filter(bytes, n);
        return;
    }
    door_line_send(bytes, n);
}

void door_remote_puts(const char* text) { door_remote_write(text, std::strlen(text)); }

void door_puts(const char* text) {
    if (local_copy_on()) door_local_puts(text);
    door_remote_puts(text);
}

void door_write_ansi(const char* bytes, size_t n) {
    // A paced piece leaves a slice at a time, the sysop's copy with the
    // caller's, so the local screen shows what the caller has been sent.
    bool paced = false;
    while (door_pace_on() && n > 0) {
        paced = true;
        size_t run = door_pace_take(n);
        if (run == 0) return;
        if (local_copy_on()) door_local_write_ansi(bytes, run);
        // A slice is sent from this thread in one write: waking the line's
        // thread for it would double a paced piece's wake-ups.
        platform_line_batch(true);
        door_remote_write(bytes, run);
        platform_line_batch(false, true);
        bytes += run;
        n -= run;
    }
    // The rest after a key, or the whole text when not pacing.
    if (paced && n == 0) return;
    if (local_copy_on()) door_local_write_ansi(bytes, n);
    door_remote_write(bytes, n);
}

void door_puts_ansi(const char* text) { door_write_ansi(text, std::strlen(text)); }

// Unlike the string operations, not held back by remote_muted: com_putc
// drops a byte rather than waiting, so a dead line cannot stall it.
void door_putc(uint8_t byte) {
    door_output_count++;
    if (local_copy_on()) door_local_putc(byte);
    if (door_line_tap) {
        char c = char(byte);
        door_line_tap(&c, 1);
    }
    com_putc(byte);
}

void door_newline() { door_puts(kNewline); }

void door_color(int16_t n) {
    int number = n;
    if ((colour_enabled & 1) == 0 || number < 0 || number > 17) number = 7;
    door_set_attribute(uint16_t(number));
    const char* seq = door_colour_table[number];
    if (colour_enabled != 0) {
        door_puts_ansi(seq);
    } else {
        // The sysop's screen always follows the colour, even for a caller
        // without colour and even with the local echo off.
        door_local_puts_ansi(seq);
    }
}

void door_set_ansi(uint16_t flag) { ansi_enabled = flag; }

void door_goto(int row, int col) {
    if (ansi_enabled == 0 || row < 1 || row > 25 || col < 1 || col > 80) return;
    char seq[16];
    std::snprintf(seq, sizeof seq, "\x1b[%d;%dH", row, col);
    door_puts_ansi(seq);
}

void door_cls() {
    if (door_leaving.load() != 0) return;
    if (ansi_enabled != 0) {
        door_puts_ansi(kClearScreen);
        return;
    }
    // A caller without ANSI gets a form feed; the sysop's screen is cleared
    // whatever the local echo says, and its status line survives because the
    // local scroll window ends above it.
    door_local_puts_ansi(kClearScreen);
    door_remote_puts(kFormFeed);
}

void door_backspaces(int n) {
    for (int i = 0; i < n; i++) door_puts(kBackspace);
}

void door_clreol() {
    if (ansi_enabled != 0) door_puts_ansi(kClearToEol);
}
