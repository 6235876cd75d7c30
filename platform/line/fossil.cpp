// The FOSSIL driver (the serial-port service of int 14h, FSC-0015) on the
// GLYPHDOOR_FOSSIL endpoint.
//
// The dispatcher decodes AH and calls one function per service; DX (the
// FOSSIL port number) names the one line there is, except 00FFh, which the
// standard makes a no-op port.  The driver keeps its own transmit and
// receive buffers between the caller and the endpoint's pump; the pump fills
// and empties them with the interrupt lock held, the services take the lock
// for every touch and never wait while holding it.
//
// The driver "answers" (AX = 1954h on the start calls 04h and 1Ch) when its
// endpoint opens.  Waits in the services end when the line is gone, and the
// transmit wait gives up with the time-out bit (AH bit 7) when the caller has
// taken nothing for a while, so a door over this driver never hangs on a
// caller who stopped reading.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/line/line.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t kFossilAnswer = 0x1954;
constexpr unsigned kStallMs = 10000;  // no progress this long: a stuck caller
constexpr size_t kTxSize = 4096;
constexpr size_t kRxSize = 1024;

struct FossilState {
    bool open = false;
    bool check_ck = false;   // ^C/^K are caught, not stored
    bool ck_seen = false;
    bool tx_stopped = false; // function 10h bit 1
    bool stuck = false;      // a transmit wait ran out; later ones return at once
    uint8_t tx[kTxSize] = {};
    size_t tx_head = 0, tx_count = 0;
    uint8_t rx[kRxSize] = {};
    size_t rx_head = 0, rx_count = 0;
};

FossilState fossil;
LinePump fossil_pump;

// ---------------------------------------------------------------- pump client

void fossil_service(LinePump* p) {
    while (fossil.rx_count < kRxSize) {
        int b = line_pump_take(p);
        if (b < 0) break;
        if (fossil.check_ck && (b == 0x03 || b == 0x0B)) {
            fossil.ck_seen = true;
            continue;
        }
        fossil.rx[(fossil.rx_head + fossil.rx_count) % kRxSize] = uint8_t(b);
        fossil.rx_count++;
    }
    if (fossil.tx_stopped) return;
    while (fossil.tx_count > 0) {
        size_t tail = (fossil.tx_head + kTxSize - fossil.tx_count) % kTxSize;
        size_t run = kTxSize - tail;
        if (run > fossil.tx_count) run = fossil.tx_count;
        size_t put = line_pump_put(p, fossil.tx + tail, run);
        fossil.tx_count -= put;
        if (put < run) break;
    }
    if (!line_serving_here()) platform_wake();
}

bool fossil_wants_input(LinePump*) { return fossil.rx_count < kRxSize; }

const LineClient kFossilClient = {fossil_service, fossil_wants_input, nullptr, nullptr};

bool line_gone() { return fossil_pump.ep.gone; }

// ---------------------------------------------------------------- services

uint16_t status_word() {
    IrqGuard irq;
    uint8_t ah = 0;
    if (fossil.rx_count) ah |= 0x01;
    if (fossil.tx_count < kTxSize) ah |= 0x20;
    if (fossil.tx_count == 0 && line_pump_output_empty(&fossil_pump)) ah |= 0x40;
    // AL: the modem status as in MSR; bit 3 is always set by FOSSIL drivers.
    uint8_t al = uint8_t(line_pump_modem(&fossil_pump) | 0x08);
    return uint16_t(ah << 8 | al);
}

bool start() {
    if (fossil.open) return true;
    const char* setting = std::getenv("GLYPHDOOR_FOSSIL");
    if (!setting || !*setting) setting = "stdio";
    {
        IrqGuard irq;
        fossil = FossilState{};
    }
    if (!line_pump_open(&fossil_pump, setting, kFossilClient)) {
        // Once: the door asks with both start functions before it gives up.
        static bool told = false;
        if (!told) std::fprintf(stderr, "glyphdoor: cannot open the FOSSIL line \"%s\"\n", setting);
        told = true;
        return false;
    }
    fossil.open = true;
    line_set_active(&fossil_pump);
    return true;
}

void stop() {
    if (!fossil.open) return;
    fossil.open = false;
    line_pump_close(&fossil_pump, line_gone() ? 0 : 1000);
}

// Wait for a condition, sleeping until the pump or the timer wakes us.
// A batch of calls (platform_line_batch) is suspended while we wait: the
// pump must run to make the room or bring the byte.
template <class Ready>
bool wait_for(Ready ready, unsigned stall_ms) {
    if (ready()) return true;
    int batched = fossil_pump.batch_depth.exchange(0);
    line_pump_kick(&fossil_pump);
    auto last = std::chrono::steady_clock::now();
    bool ok = false;
    for (;;) {
        if (ready()) {
            ok = true;
            break;
        }
        if (line_gone()) break;
        if (stall_ms && std::chrono::steady_clock::now() - last > std::chrono::milliseconds(stall_ms)) break;
        platform_idle_wait();
    }
    fossil_pump.batch_depth.store(batched);
    return ok;
}

uint16_t transmit(uint8_t byte, bool wait) {
    auto room = [] {
        IrqGuard irq;
        return fossil.tx_count < kTxSize;
    };
    bool ok = room();
    if (!ok && wait && !fossil.stuck) ok = wait_for(room, kStallMs);
    IrqGuard irq;
    if (!ok) {
        if (line_gone()) return status_word();  // swallowed, as without carrier
        if (wait) fossil.stuck = true;
        return uint16_t(status_word() | 0x8000);
    }
    fossil.stuck = false;
    fossil.tx[fossil.tx_head] = byte;
    fossil.tx_head = (fossil.tx_head + 1) % kTxSize;
    fossil.tx_count++;
    line_pump_kick(&fossil_pump);
    return status_word();
}

uint16_t receive() {
    auto ready = [] {
        IrqGuard irq;
        return fossil.rx_count > 0;
    };
    if (!wait_for(ready, 0)) return 0x8000;  // the line is gone: time-out
    IrqGuard irq;
    uint8_t b = fossil.rx[fossil.rx_head];
    fossil.rx_head = (fossil.rx_head + 1) % kRxSize;
    fossil.rx_count--;
    line_pump_kick(&fossil_pump);
    return b;
}

uint16_t peek() {
    IrqGuard irq;
    return fossil.rx_count ? fossil.rx[fossil.rx_head] : 0xFFFF;
}

void flush_output() {
    auto sent = [] {
        IrqGuard irq;
        return fossil.tx_count == 0 && line_pump_output_empty(&fossil_pump);
    };
    wait_for(sent, kStallMs);
}

void purge_output() {
    IrqGuard irq;
    fossil.tx_count = 0;
    line_pump_discard_output(&fossil_pump);
}

void purge_input() {
    IrqGuard irq;
    fossil.rx_count = 0;
    fossil.rx_head = 0;
    line_pump_kick(&fossil_pump);
}

uint16_t check_and_transmitter(uint8_t al) {
    IrqGuard irq;
    fossil.check_ck = (al & 0x01) != 0;
    fossil.tx_stopped = (al & 0x02) != 0;
    uint16_t seen = fossil.ck_seen ? 1 : 0;
    fossil.ck_seen = false;
    line_pump_kick(&fossil_pump);
    return seen;
}

void fossil_handler(Regs& r) {
    uint8_t fn = r.ah();
    if (fn == 0x04 || fn == 0x1C) {
        if (start()) {
            r.ax = kFossilAnswer;
            r.bx = 0x051B;  // revision 5, highest function 1Bh
        }
        return;
    }
    if (!fossil.open || r.dx == 0x00FF) return;
    switch (fn) {
    case 0x00:  // set speed: the line keeps what the system set
    case 0x03:
        r.ax = status_word();
        return;
    case 0x01:
        r.ax = transmit(r.al(), true);
        return;
    case 0x02:
        r.ax = receive();
        return;
    case 0x05:
    case 0x1D:
        stop();
        return;
    case 0x06:
        line_pump_set_modem(&fossil_pump, r.al() != 0, true);
        return;
    case 0x08:
        flush_output();
        return;
    case 0x09:
        purge_output();
        return;
    case 0x0A:
        purge_input();
        return;
    case 0x0B:
        r.ax = (transmit(r.al(), false) & 0x8000) ? 0 : 1;
        return;
    case 0x0C:
        r.ax = peek();
        return;
    case 0x10:
        r.ax = check_and_transmitter(r.al());
        return;
    default:
        return;  // not offered by this driver
    }
}

}  // namespace

void fossil_shutdown() { stop(); }

void platform_fossil_install() {
    if (!platform_get_vector(kVecFossil)) platform_set_vector(kVecFossil, fossil_handler);
}
