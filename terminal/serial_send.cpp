// Queueing text for the caller's line: com_puts with its waits (a full
// transmit ring, output held by the caller's XOFF, the Ctrl-K abort) and
// com_putc, which never waits.
//
// The waits sleep between their checks (a 200 ms step while output is held,
// otherwise until the line's handler has sent something or the next tick),
// so a door whose caller has stopped reading costs no processor time.  Every
// wait also ends once the line is muted (the caller hung up, or the carrier
// went), so nothing waits on a connection that is gone.
#include <cstring>

#include "terminal/terminal.h"

namespace {

// Three quarters of a ring: a run worth moving on (see uart_puts).
constexpr uint16_t kTxRun = kTxRingBytes / 4 * 3;

bool abort_in_force() { return abort_armed.load() != 0 && abort_seen.load() != 0; }

void line_lost() {
    serial_port.cts_lost.store(1);
    door_leaving.store(1);
    remote_muted.store(1);
}

// The held-output wait; false when the string must end.
bool held_output_wait() {
    SerialPort& sp = serial_port;
    uint16_t passes = sp.tx_count.load() ? sp.tx_count.load() : 200;
    for (uint16_t i = 0; i < passes; i++) {
        if (door_leaving.load()) return false;
        if (abort_in_force() || !sp.xoff_held.load()) return true;
        platform_delay_ms(200);
        door_poll_key();
        com_tx_kick();
    }
    if (com_modem_status() == 3) {
        line_lost();
        return false;
    }
    return true;
}

// The drain wait; false when the string must end.
bool drain_wait() {
    SerialPort& sp = serial_port;
    for (;;) {
        if (keyboard_timed_out.load()) return false;
        uint16_t status = com_modem_status();
        if (status == 3) {
            line_lost();
            return false;
        }
        if (remote_muted.load()) return false;
        // While CTS is low (a caller reading slower than the door sends) the
        // handler restarts the transmitter itself when CTS comes back; a
        // restart now would only run it to find CTS low again, and wake us
        // for nothing, for as long as the caller takes.
        if (status != 1) com_tx_kick();
        // A caller who stopped reading leaves the ring full and the handler
        // idle (CTS low, or the line's last run not taken yet): going back
        // to offer the byte would only find the ring full again, as fast as
        // the processor allows.  The wait sleeps instead until the line
        // moves, or the checks above end it; the leaving flag ends it as the
        // held-output wait of the next offer would.
        bool stalled = com_tx_space() == 0 && !abort_seen.load();
        if (stalled && door_leaving.load()) return false;
        if (!stalled && !(sp.tx_active.load() && !abort_seen.load())) return true;
        // The handler may take the ring right here, with no thread to wake.
        if (!abort_seen.load() && platform_line_service()) continue;
        platform_idle_wait();
    }
}

bool tx_stored(uint8_t byte) {
    uint16_t before = serial_port.tx_overflow.load();
    com_tx_enqueue(byte);
    return serial_port.tx_overflow.load() == before;
}

void uart_puts(const uint8_t* p, const uint8_t* end) {
    SerialPort& sp = serial_port;
    while (p < end) {
        // As many bytes as the ring has room for in one append: the handler
        // cannot run (nor a Ctrl-K arrive) while the lock is held, so this is
        // the byte-by-byte append, abort test included, without its cost.
        // When the ring is full, the next byte is offered alone, so that it is
        // refused (and counted) as the byte-by-byte append refuses it.
        size_t stored = 0;
        {
            IrqGuard irq;
            if (abort_in_force()) return;
            stored = com_tx_enqueue_run(p, size_t(end - p));
            if (stored == 0 && tx_stored(*p)) stored = 1;
        }
        p += stored;
        // Most of a ring is a run worth moving on even inside a longer batch:
        // the handler takes it here, or else the line's thread is woken to
        // take it while the rest is filled.
        if (stored > 0 && sp.tx_count.load() >= kTxRun && !platform_line_service()) platform_line_flush();
        if (stored > 0) continue;
        // The ring is full.  Both waits let the line's thread take what this
        // batch holds before they sleep, and the drain wait lets the handler
        // take the ring here first.
        if (!held_output_wait()) return;
        sp.tx_overflow.store(0);
        sp.cts_lost.store(0);
        if (abort_in_force()) return;
        if (!drain_wait()) return;
    }
}

}  // namespace

void com_write(const char* bytes, size_t n) {
    if (!(local_mode.load() & 1) && serial_port.port_open && bytes) {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
        // The string leaves in one piece rather than a write per byte.
        platform_line_batch(true);
        if (serial_port.use_fossil) {
            for (size_t i = 0; i < n; i++) com_send_raw(p[i]);
        } else {
            uart_puts(p, p + n);
        }
        platform_line_batch(false);
    }
    abort_seen.store(abort_armed.load() && abort_seen.load() ? 1 : 0);
}

void com_puts(const char* text) { com_write(text, text ? std::strlen(text) : 0); }

void com_putc(uint8_t byte) {
    if ((local_mode.load() & 1) || !serial_port.port_open) return;
    if (serial_port.use_fossil) {
        com_send_raw(byte);
        return;
    }
    if (com_tx_space() > 0) com_tx_enqueue(byte);
}
