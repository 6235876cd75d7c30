// The serial driver: the PORT option, opening and closing the line, the UART
// interrupt handler with its rings and flow control, and the com_ operations
// the output and input layers use.  Works directly on the UART's registers
// (platform_inb/platform_outb at the port's base) or through the FOSSIL
// driver of int 14h.
//
// Conventions:
// - The handler runs with the interrupt lock held (the line's pump thread
//   raises the IRQ vector).  The foreground takes the lock (IrqGuard) around
//   every count change and every IER/shadow pair it writes.
// - Rings: transmit 2048 bytes (2047 usable), receive 128 bytes with the RTS
//   marks 96 (drop) and 64 (raise).  Indices advance modulo the ring size;
//   each index is written by one side only.
// - RTS stays low for as long as the receive ring is throttled: the checks
//   that raise it (the modem-status check, UART set-up) raise it only when
//   the ring is not throttled, and the line holds further bytes back while
//   it is low.  So a caller who types ahead while the door is busy loses
//   nothing.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "terminal/terminal.h"

SerialPort serial_port;

namespace {

struct ComTableEntry {
    uint16_t base;
    uint8_t vector;
    uint8_t pic_mask;
};
// Index = port number; 0 is not a port.
const ComTableEntry kComTable[5] = {
    {0, 0, 0}, {0x3F8, 0x0C, 0x10}, {0x2F8, 0x0B, 0x08}, {0x3E8, 0x0C, 0x10}, {0x2E8, 0x0B, 0x08},
};

enum : uint16_t { kRbr = 0, kThr = 0, kIer = 1, kIir = 2, kFcr = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6 };
constexpr uint16_t kPicCommand = 0x20, kPicMask = 0x21;
constexpr uint8_t kIerSending = 0x0B;  // received data, transmitter empty, modem status
constexpr uint8_t kIerIdle = 0x0D;     // received data, line status, modem status
constexpr uint8_t kMcrUp = 0x0B;       // DTR, RTS, OUT2
constexpr uint8_t kMcrRtsDown = 0x09;  // DTR, OUT2
constexpr uint16_t kTxSize = kTxRingBytes, kTxMax = kTxRingBytes - 1;
constexpr uint16_t kRxSize = 128, kRxHigh = 96, kRxLow = 64;
constexpr uint8_t kCtrlK = 0x0B, kCtrlS = 0x13;

uint8_t reg_in(uint16_t reg) { return platform_inb(uint16_t(serial_port.base + reg)); }
void reg_out(uint16_t reg, uint8_t v) { platform_outb(uint16_t(serial_port.base + reg), v); }

uint8_t lsr_snapshot = 0;

// MCR for "RTS raised", kept low while the receive ring is throttled.
uint8_t mcr_raised() { return serial_port.rx_throttled.load() ? kMcrRtsDown : kMcrUp; }

void ier_set(uint8_t v) {
    serial_port.ier_shadow = v;
    reg_out(kIer, v);
}

// IER = 0 then the sending value: a pending transmitter-empty condition
// raises a new interrupt.
void ier_restart() {
    serial_port.ier_shadow = kIerSending;
    reg_out(kIer, 0);
    reg_out(kIer, kIerSending);
}

uint16_t fossil_call(uint8_t fn, uint8_t al = 0) {
    Regs r;
    r.ax = uint16_t(fn << 8 | al);
    r.dx = serial_port.port_number;
    platform_int(kVecFossil, r);
    return r.ax;
}

// ---------------------------------------------------------------- handler

void receive_one() {
    SerialPort& sp = serial_port;
    if (!(lsr_snapshot & 0x01)) return;
    uint8_t b = reg_in(kRbr);
    door_tick_state.idle_minutes.store(0);
    door_tick_state.idle_seconds.store(0);
    if (b == kCtrlK) {
        abort_seen.store(1);
        if (abort_armed.load()) {
            ier_set(kIerIdle);
            sp.tx_head = sp.tx_tail = 0;
            sp.tx_count.store(0);
            sp.tx_active.store(0);
        }
        reg_out(kMcr, kMcrUp);
        return;
    }
    abort_seen.store(0);
    if (sp.tx_restart.load()) {
        sp.tx_restart.store(0);
        sp.xoff_held.store(0);
        reg_out(kMcr, kMcrUp);
        return;
    }
    if (sp.xoff_held.load()) {
        sp.xoff_held.store(0);
        sp.tx_restart.store(1);
        reg_out(kMcr, kMcrUp);
        return;
    }
    if (b == kCtrlS) {
        sp.xoff_held.store(1);
        reg_out(kMcr, kMcrUp);
        return;
    }
    if (sp.rx_throttled.load()) {
        if (sp.rx_count.load() >= kRxHigh) {
            reg_out(kMcr, kMcrRtsDown);
            return;  // lost: the line held nothing back
        }
        sp.rx_throttled.store(0);
    }
    if (sp.rx_count.load() >= kRxSize) return;
    sp.rx_ring[sp.rx_head] = b;
    sp.rx_head = uint16_t((sp.rx_head + 1) % kRxSize);
    sp.rx_count.fetch_add(1);
    if (sp.rx_count.load() >= kRxHigh) {
        sp.rx_throttled.store(1);
        reg_out(kMcr, kMcrRtsDown);
        return;
    }
    reg_out(kMcr, kMcrUp);
}

void send_burst() {
    SerialPort& sp = serial_port;
    if (sp.xoff_held.load() || sp.tx_count.load() == 0) {
        ier_set(kIerIdle);
        sp.tx_active.store(0);
        return;
    }
    uint16_t sent = 0;
    // The modem lines are checked before the burst's bytes as before each
    // one: they change only between runs of this handler (the line's thread
    // samples them with the lock released), so one answer holds for all.
    // The burst then leaves as at most two runs of the ring (it may wrap).
    if (!(com_modem_status() & 1)) {
        uint16_t burst = std::min<uint16_t>(sp.fifo_burst, sp.tx_count.load());
        while (sent < burst) {
            uint16_t piece = std::min<uint16_t>(uint16_t(burst - sent), uint16_t(kTxSize - sp.tx_tail));
            platform_outsb(uint16_t(sp.base + kThr), &sp.tx_ring[sp.tx_tail], piece);
            sp.tx_tail = uint16_t((sp.tx_tail + piece) % kTxSize);
            sp.tx_count.fetch_sub(piece);
            sent = uint16_t(sent + piece);
        }
    }
    sp.tx_active.store(1);
    if (sent < sp.fifo_burst) {
        ier_set(kIerIdle);
        sp.tx_active.store(0);
    }
}

void transmit_step() {
    SerialPort& sp = serial_port;
    if (!(lsr_snapshot & 0x20) || sp.ier_shadow != kIerSending) return;
    if (!(reg_in(kMsr) & 0x10)) {
        ier_set(kIerIdle);
        return;
    }
    send_burst();
    if (sp.xoff_held.load()) ier_set(kIerIdle);
}

// The receive step, with the restart of a released transmitter.
void receive_step() {
    receive_one();
    if (serial_port.tx_restart.load()) {
        serial_port.tx_restart.store(0);
        ier_restart();
        transmit_step();
    }
}

// ---------------------------------------------------------------- port option

bool parse_hex(const char* s, uint16_t* out) {
    if (!*s) return false;
    uint16_t v = 0;
    for (; *s; s++) {
        int d = (*s >= '0' && *s <= '9') ? *s - '0' : (*s >= 'A' && *s <= 'F') ? *s - 'A' + 10 : -1;
        if (d < 0) return false;
        v = uint16_t(v << 4 | d);
    }
    *out = v;
    return true;
}

bool parse_decimal(const char* s, uint16_t* out) {
    if (!*s) return false;
    uint16_t v = 0;
    for (; *s; s++) {
        if (*s < '0' || *s > '9') return false;
        v = uint16_t(v * 10 + (*s - '0'));
    }
    *out = v;
    return true;
}

uint16_t option_error() {
    local_mode.store(1);
    return 7;
}

}  // namespace

void com_irq_handler(Regs&) {
    uint8_t iir = reg_in(kIir);
    if (!(iir & 0x01)) {
        lsr_snapshot = reg_in(kLsr);
        for (;;) {
            switch ((iir >> 1) & 0x03) {
            case 2:  // received data, or the FIFO's time-out
                receive_step();
                break;
            case 1:  // transmitter empty
                transmit_step();
                receive_step();
                break;
            case 3:  // line status: reading LSR clears it
                if (reg_in(kLsr) & 0x1E) reg_in(kMsr);
                break;
            default:  // modem status
                if (reg_in(kMsr) & 0x10) {
                    ier_restart();
                    if (serial_port.xoff_held.exchange(0)) serial_port.tx_restart.store(1);
                    transmit_step();
                    receive_step();
                } else {
                    ier_set(kIerIdle);
                    receive_step();
                }
                break;
            }
            lsr_snapshot = reg_in(kLsr);
            iir = reg_in(kIir);
            if (iir & 0x01) break;
        }
    }
    platform_outb(kPicCommand, 0x20);
    reg_out(kIer, 0);
    reg_out(kIer, serial_port.ier_shadow);
}

// ---------------------------------------------------------------- option, open, close

uint16_t com_parse_port_option(const char* option) {
    SerialPort& sp = serial_port;
    char text[16] = {};
    for (int i = 0; option && i < 15 && option[i]; i++)
        text[i] = char(std::toupper(static_cast<unsigned char>(option[i])));
    if (!std::strstr(text, "PORT")) return 0;
    int colons = 0, second = -1;
    for (int i = 0; i < 12; i++) {
        if (text[i] != ':') continue;
        text[i] = '\0';
        if (++colons == 2) second = i;
    }
    if (colons != 2) return option_error();
    char first[5] = {};
    for (int i = 0; i < 4 && text[5 + i]; i++) first[i] = text[5 + i];
    const char* field2 = text + second + 1;

    if (first[0] == 'F') {
        sp.port_number = uint16_t(field2[0] - '1');
        platform_fossil_install();
        sp.fossil_start_function = 0x1C00;
        Regs r;
        r.ax = 0x1C00;
        r.dx = sp.port_number;
        platform_int(kVecFossil, r);
        if (r.ax != 0x1954) {
            r = Regs{};
            r.ax = 0x0400;
            r.dx = sp.port_number;
            platform_int(kVecFossil, r);
            if (r.ax == 0x1954) sp.fossil_start_function = 0x0400;
        }
        if (r.ax != 0x1954) {
            sp.use_fossil = 0;
            local_mode.store(1);
            return 8;
        }
        sp.use_fossil = 1;
        sp.port_open = 1;
        return 0;
    }

    char irq_text[3] = {};
    for (int i = 0; i < 2 && field2[i]; i++) irq_text[i] = field2[i];
    uint16_t base = 0, irq = 0;
    if (!parse_hex(first, &base) || !parse_decimal(irq_text, &irq) || irq >= 8) return option_error();
    sp.base = base;
    sp.irq_vector = uint8_t(irq + 8);
    sp.pic_mask = uint8_t(1u << irq);
    sp.custom_port = 1;
    local_mode.store(0);
    return 0;
}

void com_open(uint16_t port_number) {
    SerialPort& sp = serial_port;
    if (!(local_mode.load() & 1) && !sp.use_fossil) {
        sp.port_number = port_number;
        bool usable = true;
        if (!sp.custom_port) {
            if (port_number < 1 || port_number > 4) usable = false;
            else {
                sp.base = kComTable[port_number].base;
                sp.irq_vector = kComTable[port_number].vector;
                sp.pic_mask = kComTable[port_number].pic_mask;
            }
        }
        if (usable) {
            platform_uart_attach(sp.base, uint8_t(sp.irq_vector - 8), port_number);
            com_dtr_high();
            if (!com_carrier()) {
                door_leaving.store(1);
                remote_muted.store(1);
                sp.port_open = 0;
                com_dtr_low();
            } else {
                sp.port_open = 1;
            }
        }
        if (sp.port_open) {
            sp.saved_irq = platform_get_vector(sp.irq_vector);
            platform_set_vector(sp.irq_vector, com_irq_handler);
            sp.saved_lcr = reg_in(kLcr);
            sp.saved_mcr = reg_in(kMcr);
            sp.saved_pic_mask = platform_inb(kPicMask);
            com_uart_init();
            platform_outb(kPicMask, uint8_t(platform_inb(kPicMask) & ~sp.pic_mask));
            platform_outb(kPicCommand, 0x20);
        }
    }
    sp.rx_throttled.store(0);
    sp.xoff_held.store(0);
    sp.tx_overflow.store(0);
    abort_seen.store(0);
    sp.carrier_watch = 1;
    if (!sp.vectors_hooked) {
        sp.saved_timer = platform_get_vector(kVecTimer);
        sp.saved_video = platform_get_vector(kVecVideo);
        sp.saved_dos = platform_get_vector(kVecDos);
        sp.saved_break = platform_get_vector(kVecBreak);
        platform_set_vector(kVecTimer, door_tick);
        sp.saved_horizon = platform_set_tick_horizon(door_tick_horizon);
        platform_set_vector(kVecVideo, door_video_hook);
        platform_set_vector(kVecDos, door_dos_hook);
        platform_set_vector(kVecBreak, door_break_handler);
        sp.vectors_hooked = 1;
    }
}

void com_close() {
    SerialPort& sp = serial_port;
    if (!(local_mode.load() & 1) && sp.port_open) {
        if (sp.use_fossil) {
            fossil_call(0x08);
            fossil_call(uint8_t((sp.fossil_start_function >> 8) + 1));
        } else {
            sp.drain_steps = sp.tx_count.load() ? sp.tx_count.load() : 1;
            sp.carrier_watch = 1;
            door_tick_state.busy.store(0);
            com_drain();
            // The drain ends at once on the leaving flag, which is set on
            // almost every way out; give the handler a moment to hand the
            // leaving message to a live line before the UART is put back.
            for (int i = 0; i < 20 && sp.tx_count.load() && !remote_muted.load() && com_modem_status() != 3; i++)
                platform_delay_ms(10);
            IrqGuard irq;
            reg_out(kIer, 0);
            reg_in(kRbr);
            reg_out(kLcr, sp.saved_lcr);
            reg_out(kMcr, remote_muted.load() ? uint8_t(sp.saved_mcr & 0x09) : sp.saved_mcr);
            if (sp.fifo_burst != 1) {
                reg_out(kFcr, 0x01);
                reg_out(kFcr, 0x00);
            }
            uint8_t mask = platform_inb(kPicMask);
            platform_outb(kPicMask, uint8_t((mask & ~sp.pic_mask) | (sp.saved_pic_mask & sp.pic_mask)));
            platform_set_vector(sp.irq_vector, sp.saved_irq);
        }
    }
    sp.port_open = 0;
    if (sp.vectors_hooked) {
        {
            IrqGuard irq;
            platform_set_vector(kVecTimer, sp.saved_timer);
        }
        platform_set_tick_horizon(sp.saved_horizon);
        platform_set_vector(kVecVideo, sp.saved_video);
        platform_set_vector(kVecDos, sp.saved_dos);
        platform_set_vector(kVecBreak, sp.saved_break);
        sp.vectors_hooked = 0;
    }
    platform_outb(0x61, uint8_t(platform_inb(0x61) & 0xFC));
}

// ---------------------------------------------------------------- rings

uint16_t com_tx_space() {
    if (!serial_port.port_open) return 0;
    return uint16_t(kTxMax - serial_port.tx_count.load());
}

void com_tx_enqueue(uint8_t byte) {
    SerialPort& sp = serial_port;
    // The whole append holds the lock: a Ctrl-K empties the ring from the
    // handler, head included.
    IrqGuard irq;
    if (sp.tx_count.load() >= kTxMax) {
        sp.tx_overflow.fetch_add(1);
        if (!sp.xoff_held.load() && !sp.cts_lost.load()) ier_restart();
        return;
    }
    sp.tx_ring[sp.tx_head] = byte;
    sp.tx_head = uint16_t((sp.tx_head + 1) % kTxSize);
    sp.tx_count.fetch_add(1);
    if (sp.dtr_raised || !(reg_in(kIer) & 0x02)) ier_restart();
}

size_t com_tx_enqueue_run(const uint8_t* bytes, size_t n) {
    SerialPort& sp = serial_port;
    IrqGuard irq;
    size_t room = size_t(kTxMax - sp.tx_count.load());
    if (n > room) n = room;
    if (n == 0) return 0;
    size_t first = std::min(n, size_t(kTxSize - sp.tx_head));
    std::memcpy(&sp.tx_ring[sp.tx_head], bytes, first);
    std::memcpy(&sp.tx_ring[0], bytes + first, n - first);
    sp.tx_head = uint16_t((sp.tx_head + n) % kTxSize);
    sp.tx_count.fetch_add(uint16_t(n));
    // One restart for the run: the handler cannot run while the lock is
    // held, so restarting after every byte would do nothing more.
    if (sp.dtr_raised || !(reg_in(kIer) & 0x02)) ier_restart();
    return n;
}

void com_tx_kick() {
    IrqGuard irq;
    if (!(reg_in(kIer) & 0x02)) ier_restart();
}

uint16_t com_rx_count() {
    if (serial_port.use_fossil) return uint16_t(fossil_call(0x0C) + 1);
    return serial_port.rx_count.load();
}

uint8_t com_getc() {
    SerialPort& sp = serial_port;
    if (sp.use_fossil) {
        uint8_t b = uint8_t(fossil_call(0x02));
        door_reset_idle();
        return b;
    }
    IrqGuard irq;
    if (sp.rx_count.load() == 0) return 0;
    uint8_t b = sp.rx_ring[sp.rx_tail];
    sp.rx_tail = uint16_t((sp.rx_tail + 1) % kRxSize);
    sp.rx_count.fetch_sub(1);
    if (sp.rx_throttled.load() && sp.rx_count.load() <= kRxLow) {
        sp.rx_throttled.store(0);
        reg_out(kMcr, kMcrUp);
    }
    return b;
}

void door_flush_input() {
    SerialPort& sp = serial_port;
    if (sp.use_fossil) {
        fossil_call(0x0A);
        return;
    }
    IrqGuard irq;
    sp.rx_head = sp.rx_tail = 0;
    sp.rx_count.store(0);
    // RTS stays low while throttled; with the ring empty it must come up
    // again, or nothing more would arrive until the next send.
    if (sp.rx_throttled.exchange(0) && sp.port_open) reg_out(kMcr, kMcrUp);
}

// ---------------------------------------------------------------- modem lines

uint16_t com_modem_status() {
    SerialPort& sp = serial_port;
    uint8_t msr = 0;
    if (sp.use_fossil) {
        msr = uint8_t(fossil_call(0x03));
    } else {
        IrqGuard irq;
        reg_out(kMcr, mcr_raised());
        sp.dtr_raised = 1;
        msr = reg_in(kMsr);
    }
    sp.dsr_present = (msr & 0x20) ? 1 : 0;
    sp.dcd_present = (msr & 0x80) ? 1 : 0;
    if (msr & 0x10) {
        if (sp.cts_lost.load()) sp.cts_lost.store(0);
        if (msr & 0x80) return 0;
        return sp.carrier_watch == 1 ? 3 : 0;
    }
    if (!sp.cts_lost.load()) sp.cts_lost.store(1);
    return (msr & 0x80) ? 1 : 3;
}

uint16_t com_carrier() {
    if (serial_port.use_fossil) return fossil_call(0x03) & 0x80;
    return reg_in(kMsr) & 0x80;
}

void com_dtr_low() {
    SerialPort& sp = serial_port;
    if (sp.use_fossil) fossil_call(0x06, 0);
    else reg_out(kMcr, uint8_t(reg_in(kMcr) & ~0x0B));
    sp.dtr_raised = 0;
}

void com_dtr_high() {
    if (serial_port.use_fossil) fossil_call(0x06, 1);
    else com_uart_init();
    serial_port.dtr_raised = 1;
}

void com_uart_init() {
    SerialPort& sp = serial_port;
    IrqGuard irq;
    reg_out(kIer, 0);
    reg_in(kRbr);
    reg_in(kMsr);
    reg_in(kLsr);
    reg_out(kFcr, 0xC1);
    sp.fifo_burst = (reg_in(kIir) & 0x80) ? platform_uart_tx_burst() : 1;
    ier_set(kIerIdle);
    reg_out(kMcr, mcr_raised());
}

// ---------------------------------------------------------------- drain, raw

void com_drain() {
    SerialPort& sp = serial_port;
    if (sp.use_fossil) {
        sp.cts_lost.store(0);
        return;
    }
    auto muted = [&] { return sp.carrier_watch && remote_muted.load(); };
    auto ring_empty = [&] { return sp.tx_count.load() == 0; };
    auto thr_empty = [&] { return (reg_in(kLsr) & 0x20) != 0; };
    uint16_t result = 0;
    int failures = 0;
    for (;;) {
        if (muted()) break;
        door_poll_key();
        if (door_leaving.load()) break;
        uint16_t status = com_modem_status();
        // A line without carrier takes nothing more: waiting for it only
        // holds up the exit.
        if (status == 3) {
            result = 1;
            break;
        }
        bool cts_high = (status & 1) == 0;
        if (sp.tx_active.load() && !ring_empty() && cts_high) {
            failures = 0;
            platform_idle_wait();
            continue;
        }
        if (sp.tx_active.load() && ring_empty() && thr_empty()) break;
        // A wait group.
        bool ended = false, emptied = false;
        do {
            door_poll_key();
            if (++failures > 5) {
                result = 1;
                ended = true;
                break;
            }
            for (uint16_t step = 0; step < sp.drain_steps && !ring_empty(); step++) {
                platform_delay_ms(55);
                door_poll_key();
                if (door_leaving.load() || muted()) {
                    ended = true;
                    break;
                }
            }
            if (ended) break;
            emptied = ring_empty();
            if (emptied && thr_empty()) {
                ended = true;
                break;
            }
        } while (emptied);
        if (ended) break;
    }
    sp.cts_lost.store(result);
}

void com_send_raw(uint8_t byte) {
    if (serial_port.use_fossil) {
        fossil_call(0x01, byte);
        return;
    }
    IrqGuard irq;
    reg_out(kThr, byte);
}

void com_wait_thr() {
    if (serial_port.use_fossil) return;
    // Bounded: the timer tick waits here for its warning bell, and a caller
    // who stopped reading must not stop the tick.
    for (int i = 0; i < 1000 && !(reg_in(kLsr) & 0x20); i++) {
        if (keyboard_timed_out.load() || remote_muted.load()) return;
        platform_delay_ms(1);
    }
}
