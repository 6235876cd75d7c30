// The display speed: while a pace is set (the viewer sets one around a
// piece), door_write_ansi hands its bytes on at bps/10 a second, as a modem
// line of that speed would, in slices of about kSliceMs.  Between slices the
// foreground sleeps in the platform's long wait, which ends at the next
// slice or at once for an event (a key, a byte, the carrier, the tick's
// news), and then polls once; so a paced picture costs a wake-up a slice,
// never a spinning loop, and the poll's checks (time limit, status line, the
// sysop's keys, the caller's key) go on as during any display; the carrier
// watch and the Ctrl-K of the line's handler end it through the flags the
// display looks at.  Being a long wait, it lets the timer sleep to its
// handlers' horizon as it does while the door is idle, and the slice itself
// leaves in one write from this thread (see platform_line_batch).
//
// A key from the caller (or the local keyboard) shows the rest at once; a
// Ctrl-K stops it as it stops any display.  What the poll itself sends (a
// sysop's chat) is not paced.
//
// The budget is kept in byte-microseconds, so no rate loses a fraction of a
// byte a slice; a wait that overran (a loaded machine) is made up for, but
// never more than kBacklogSlices, so a stall is not followed by a burst.
#include "terminal/terminal.h"

namespace {

constexpr unsigned kSliceMs = 16;
constexpr uint64_t kSliceUs = kSliceMs * 1000;
constexpr uint64_t kBacklogSlices = 4;
constexpr uint64_t kByte = 1000000;  // one byte in byte-microseconds
constexpr uint16_t kCtrlK = 0x0B;

struct DoorPace {
    uint64_t bytes_per_s = 0;  // 0: not pacing
    bool rushed = false;       // a key asked for the rest at once
    bool polling = false;      // inside the poll between slices
    uint64_t credit = 0;       // byte-microseconds that may leave now
    uint64_t last_us = 0;
};
DoorPace pace;

void refill() {
    uint64_t now = platform_monotonic_us();
    uint64_t cap = kSliceUs * kBacklogSlices * pace.bytes_per_s;
    pace.credit += (now - pace.last_us) * pace.bytes_per_s;
    if (pace.credit > cap) pace.credit = cap;
    pace.last_us = now;
}

bool display_stopped() { return door_leaving.load() != 0 || (abort_armed.load() != 0 && abort_seen.load() != 0); }

}  // namespace

void door_pace_begin(uint32_t bps) {
    pace = DoorPace{};
    pace.bytes_per_s = bps / 10;
    // The first slice goes at once.
    pace.credit = kSliceUs * pace.bytes_per_s;
    pace.last_us = platform_monotonic_us();
}

void door_pace_end() { pace = DoorPace{}; }

bool door_pace_on() { return pace.bytes_per_s != 0 && !pace.rushed && !pace.polling; }

void door_pace_rush() {
    if (pace.bytes_per_s != 0) pace.rushed = true;
}

size_t door_pace_take(size_t n) {
    while (door_pace_on()) {
        if (display_stopped()) return 0;
        refill();
        uint64_t due = pace.credit / kByte;
        if (due > 0) {
            size_t take = due < n ? size_t(due) : n;
            pace.credit -= uint64_t(take) * kByte;
            return take;
        }
        // Until the next byte is due, and at least a slice.
        uint64_t wait_us = (kByte - pace.credit + pace.bytes_per_s - 1) / pace.bytes_per_s;
        unsigned wait_ms = unsigned((wait_us + 999) / 1000);
        platform_idle_wait_long(wait_ms < kSliceMs ? kSliceMs : wait_ms);
        pace.polling = true;
        uint16_t key = door_poll_key();
        pace.polling = false;
        if (key == kCtrlK) {
            abort_seen.store(1);
            return 0;
        }
        if (key != 0) pace.rushed = true;
    }
    return n;
}
