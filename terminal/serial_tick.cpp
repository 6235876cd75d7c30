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
#include "terminal/terminal.h"

DoorTickState door_tick_state;
std::atomic<uint16_t> keyboard_timed_out{0};
std::atomic<uint16_t> status_refresh_request{0};
uint16_t alarm_silenced = 0;

namespace {

constexpr uint8_t kBel = 0x07;
constexpr uint16_t kSpeakerPort = 0x61, kTimerMode = 0x43, kTimerChannel2 = 0x42;

// The counting part of the tick (carrier watch, seconds, idle minutes);
// false when the carrier watch ended the door.
bool count_tick(DoorTickState& t) {
    t.ticks++;
    if (!(local_mode.load() & 1)) {
        if (--t.carrier_countdown == 0) {
            t.carrier_countdown = 9;
            if (!com_carrier()) {
                if (++t.carrier_misses > 9) {
                    remote_muted.store(1);
                    door_leave(1);
                    return false;
                }
            }
        }
    }
    if (t.ticks > 18) {
        t.ticks = 0;
        if (++t.refresh_seconds >= 59) {
            t.refresh_seconds = 0;
            status_refresh_request.store(1);
        }
        if (t.idle_seconds.fetch_add(1) + 1 >= 59) {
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

}  // namespace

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

void door_tick_pause(bool on) { door_tick_state.busy.store(on ? 1 : 0); }

void door_reset_idle() {
    // Called for every piece of a picture: with nothing counted yet there is
    // nothing to reset (a tick that counts just now counts after the reset).
    if (door_tick_state.idle_minutes.load() == 0 && door_tick_state.idle_seconds.load() == 0) return;
    IrqGuard irq;
    door_tick_state.idle_minutes.store(0);
    door_tick_state.idle_seconds.store(0);
}
