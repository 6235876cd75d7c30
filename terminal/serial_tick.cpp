// The timer tick of the serial driver (carrier watch, inactivity time-out,
// status refresh request, length of the warning beep), the warning beep and
// the Ctrl-Break handler.
//
// door_tick runs on the timer thread with the interrupt lock held.  After
// setting its busy flag it releases the lock ("enables interrupts"), so the
// line's handler and the foreground go on while it works, and takes it back
// before passing the tick on to the handler it replaced.  The busy flag keeps
// it from running twice and lets the door control pause it.
//
// One "second" is 19 ticks and one "minute" 59 such seconds (about 61.6 s at
// the PC's 54.9 ms tick): the caller hears a warning at idle minutes 2, 3 and
// 4 and is sent back at the fifth.
//
// door_tick_horizon tells the timer how many ticks it may sleep while the
// door only waits: until the next status refresh, the next idle minute that
// beeps or ends the door, the next carrier sample while the carrier is gone,
// the end of a beep.  What else the tick counts comes out the same when those
// ticks are raised late, together; an event that changes it (a key, a byte,
// the carrier) has the owed ticks raised first and wakes the timer.
#include <algorithm>

#include "terminal/terminal.h"

DoorTickState door_tick_state;
std::atomic<uint16_t> keyboard_timed_out{0};
std::atomic<uint16_t> status_refresh_request{0};
uint16_t alarm_silenced = 0;

namespace {

constexpr uint8_t kBel = 0x07;
constexpr uint16_t kSpeakerPort = 0x61, kTimerMode = 0x43, kTimerChannel2 = 0x42;
constexpr uint16_t kTicksPerSecond = 19, kSecondsPerMinute = 59, kTicksPerSample = 9;
constexpr uint64_t kNothingDue = UINT64_MAX;

// The counting part of the tick (carrier watch, seconds, idle minutes);
// false when the carrier watch ended the door.
bool count_tick(DoorTickState& t) {
    t.ticks++;
    if (!(local_mode.load() & 1)) {
        if (--t.carrier_countdown == 0) {
            t.carrier_countdown = kTicksPerSample;
            if (!com_carrier()) {
                if (++t.carrier_misses > 9) {
                    remote_muted.store(1);
                    door_leave(1);
                    return false;
                }
            }
        }
    }
    if (t.ticks >= kTicksPerSecond) {
        t.ticks = 0;
        if (++t.refresh_seconds >= kSecondsPerMinute) {
            t.refresh_seconds = 0;
            status_refresh_request.store(1);
        }
        if (t.idle_seconds.fetch_add(1) + 1 >= kSecondsPerMinute) {
            t.idle_seconds.store(0);
            uint16_t minutes = uint16_t(t.idle_minutes.fetch_add(1) + 1);
            if (minutes >= t.warning_minute) {
                if (minutes == t.timeout_minute) {
                    keyboard_timed_out.store(1);
                    leaving_reason.store(2);
                    door_beep();
                    door_leaving.store(1);
                } else {
                    door_beep();
                }
            }
        }
    }
    return true;
}

// Ticks from now to the one that ends the "minute" whose seconds stand at
// seconds: the next second's tick, then the rest of the seconds.
uint64_t ticks_to_minute(const DoorTickState& t, uint16_t seconds) {
    uint64_t to_second = t.ticks < kTicksPerSecond ? uint64_t(kTicksPerSecond - t.ticks) : 1;
    uint64_t more = seconds + 1u < kSecondsPerMinute ? uint64_t(kSecondsPerMinute - 1 - seconds) : 0;
    return to_second + more * kTicksPerSecond;
}

}  // namespace

uint64_t door_tick_horizon() {
    const DoorTickState& t = door_tick_state;
    if (t.busy.load() != 0) return kNothingDue;  // paused: nothing counts
    uint64_t due = kNothingDue;
    if (t.speaker_on.load()) due = t.beep_ticks;
    if (remote_muted.load() == 1) return due;
    // A sample that finds the carrier present changes nothing; its loss is
    // an event of the line's.
    if (!(local_mode.load() & 1) && !com_carrier()) due = std::min<uint64_t>(due, t.carrier_countdown);
    due = std::min(due, ticks_to_minute(t, t.refresh_seconds));
    if (t.idle_minutes.load() + 1u >= t.warning_minute) due = std::min(due, ticks_to_minute(t, t.idle_seconds.load()));
    return due;
}

void door_tick(Regs& r) {
    DoorTickState& t = door_tick_state;
    if (t.busy.load() == 0) {
        t.busy.store(1);
        platform_sti();
        // What the foreground must act on: it may be asleep past this tick.
        auto news = [] {
            return uint32_t(door_leaving.load()) | uint32_t(status_refresh_request.load()) << 1 |
                   uint32_t(keyboard_timed_out.load()) << 2 | uint32_t(remote_muted.load()) << 3;
        };
        uint32_t before = news();
        if (remote_muted.load() != 1) count_tick(t);
        if (news() != before) platform_wake();
        if (t.speaker_on.load()) {
            if (--t.beep_ticks == 0) {
                t.beep_ticks = 4;
                t.speaker_on.store(0);
                platform_outb(kSpeakerPort, uint8_t(platform_inb(kSpeakerPort) & 0xFC));
            }
        }
        t.busy.store(0);
        platform_cli();
    }
    if (serial_port.saved_timer) serial_port.saved_timer(r);
}

void door_beep() {
    if (local_display.load() == 1 && alarm_silenced != 1) {
        door_tick_state.beep_ticks = 4;
        door_tick_state.speaker_on.store(1);
        uint8_t v = platform_inb(kSpeakerPort);
        if (!(v & 0x03)) {
            platform_outb(kSpeakerPort, uint8_t(v | 0x03));
            platform_outb(kTimerMode, 0xB6);
        }
        platform_outb(kTimerChannel2, 0x90);
        platform_outb(kTimerChannel2, 0x01);
    }
    if (!(local_mode.load() & 1) && serial_port.tx_active.load() == 0) {
        com_wait_thr();
        com_send_raw(kBel);
    }
}

void door_break_handler(Regs&) { door_leaving.store(1); }

void door_tick_pause(bool on) {
    // Ticks that fell due before the pause (or during it) count as they
    // would have on time.
    platform_tick_catch_up();
    door_tick_state.busy.store(on ? 1 : 0);
    platform_tick_horizon_changed();
}

namespace {
// With the interrupt lock held.  Called for every piece of a picture: with
// nothing counted yet there is nothing to reset.
void restart_idle_count() {
    if (door_tick_state.idle_minutes.load() == 0 && door_tick_state.idle_seconds.load() == 0) return;
    door_tick_state.idle_minutes.store(0);
    door_tick_state.idle_seconds.store(0);
}
}  // namespace

void door_reset_idle() {
    // Ticks that fell due before the key or the piece of a picture count
    // before the reset, not after it; a timer asleep to its horizon (a paced
    // piece, a slice every 16 ms) is not woken to raise them first.
    platform_tick_between(restart_idle_count);
}
