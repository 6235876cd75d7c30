// The UART register model (8250/16450/16550A at base+0..7) above the line's
// pump, and the pump's work of raising the UART's interrupt vector.
//
// Registers (16550 data sheet): +0 RBR/THR (DLL with DLAB), +1 IER (DLM),
// +2 IIR/FCR, +3 LCR, +4 MCR, +5 LSR, +6 MSR, +7 scratch.  One UART is
// attached at a time; every other base reads as absent (FFh, and an MSR of 0:
// no carrier).
//
// How the model maps the line:
// - Receiving: the pump reads the endpoint only while MCR's RTS is high, and
//   the model hands bytes to RBR one at a time, loading the next one when
//   LSR or IIR is read with RBR empty and RTS high.  So a handler that drops
//   RTS after storing a byte sees no further byte until it raises RTS again,
//   and nothing received is ever lost.
// - Sending: THR writes are gathered in the pump's output buffer.  A serial
//   device is sent 15 bytes per transmitter-empty interrupt, like a 16550A's
//   FIFO, and THR reads as empty (LSR bit 5, and a transmitter-empty
//   interrupt) once the pump has handed everything to the system.  On other
//   endpoints the "FIFO" takes the whole transmit ring per interrupt and THR
//   reads as empty while the output buffer has room for another ring, so the
//   driver queues the next ring while the system writes the last (see
//   platform_uart_tx_burst).  TEMT (bit 6) means everything has left.
// - MSR: CTS, DSR and DCD from the endpoint, with the delta bits kept here.
// - The interrupt reaches the handler only with OUT2 (MCR bit 3) set and the
//   IRQ's bit of the PIC mask clear, as on a PC.  The pump runs the handler
//   with the interrupt lock held.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/line/line.h"
#include "platform/platform.h"
#include "platform/pc/pc.h"

namespace {

enum : uint8_t {
    kRegData = 0,
    kRegIer = 1,
    kRegIir = 2,
    kRegLcr = 3,
    kRegMcr = 4,
    kRegLsr = 5,
    kRegMsr = 6,
    kRegScratch = 7,
};

struct ComEntry {
    uint16_t base;
    uint16_t com_port;
};
const ComEntry kComTable[] = {{0x3F8, 1}, {0x2F8, 2}, {0x3E8, 3}, {0x2E8, 4}};

const char* const kComSettings[5] = {nullptr, "GLYPHDOOR_COM1", "GLYPHDOOR_COM2", "GLYPHDOOR_COM3",
                                     "GLYPHDOOR_COM4"};

// Bytes per transmitter-empty interrupt on a stream endpoint: the whole
// transmit ring of the driver (2047 usable bytes).
constexpr uint16_t kStreamBurst = 2047;

struct UartModel {
    uint16_t base = 0;
    uint8_t irq = 4;
    bool selected = false;  // a base was chosen
    bool attached = false;  // and its endpoint opened
    uint8_t ier = 0, lcr = 0x03, mcr = 0, scratch = 0, dll = 0x0C, dlm = 0;
    bool fifo_on = false;
    uint8_t rbr = 0;
    bool rbr_full = false;
    bool thr_empty = true;
    bool thre_pending = false;
    uint8_t msr_levels = 0;
    uint8_t msr_delta = 0;  // dCTS 01h, dDSR 02h, dDCD 08h
    bool device = false;
};

UartModel uart;
LinePump uart_pump;

// The pump thread holds the interrupt lock for the whole of uart_service, so
// the register accesses of the handler it runs need not take it again (the
// handler touches the registers a few times for every byte it sends).
thread_local bool in_service = false;

struct ModelLock {
    bool take = !in_service;
    ModelLock() {
        if (take) platform_cli();
    }
    ~ModelLock() {
        if (take) platform_sti();
    }
    ModelLock(const ModelLock&) = delete;
    ModelLock& operator=(const ModelLock&) = delete;
};

bool rts_high() { return (uart.mcr & 0x02) != 0; }

// Whether a stream's "FIFO", the pump's output buffer, takes another ring's
// burst: it has room for one and the connection takes bytes (one that
// refuses them, CTS low, keeps THR busy until CTS comes back).  A serial
// device's FIFO is empty only once the system took everything.
bool stream_takes_more() { return !uart.device && line_pump_takes_burst(&uart_pump) && (uart.msr_levels & kMsrCts); }

// After bytes went to THR: a stream takes the next burst at once while it can.
void after_thr_write() {
    uart.thr_empty = stream_takes_more();
    uart.thre_pending = uart.thr_empty;
}

void load_rx() {
    if (uart.rbr_full || !uart.attached || !rts_high()) return;
    int b = line_pump_take(&uart_pump);
    if (b < 0) return;
    uart.rbr = uint8_t(b);
    uart.rbr_full = true;
}

// The IIR value for what is pending, highest priority first; reading it
// acknowledges a transmitter-empty interrupt.
uint8_t iir_now(bool acknowledge) {
    uint8_t fifo = uart.fifo_on ? 0xC0 : 0x00;
    if ((uart.ier & 0x01) && uart.rbr_full) return uint8_t(fifo | 0x04);
    if ((uart.ier & 0x02) && uart.thre_pending) {
        if (acknowledge) uart.thre_pending = false;
        return uint8_t(fifo | 0x02);
    }
    if ((uart.ier & 0x08) && uart.msr_delta) return uint8_t(fifo | 0x00);
    return uint8_t(fifo | 0x01);
}

bool irq_reaches_cpu() {
    if (!(uart.mcr & 0x08)) return false;  // OUT2 gates the IRQ line
    if (platform_pic_mask() & (1u << uart.irq)) return false;
    return platform_get_vector(uint8_t(uart.irq + 8)) != nullptr;
}

// ---------------------------------------------------------------- pump client

void uart_service(LinePump*) {
    in_service = true;
    // Bounded, so that a handler that never clears its cause cannot keep the
    // pump from the endpoint; the next event brings it back.
    for (int pass = 0; pass < 64; pass++) {
        load_rx();
        if ((iir_now(false) & 0x01) || !irq_reaches_cpu()) break;
        Regs r;
        platform_int(uint8_t(uart.irq + 8), r);
        if (!line_serving_here()) platform_wake();
    }
    in_service = false;
}

bool uart_wants_input(LinePump*) { return uart.attached && rts_high(); }

void uart_output_empty(LinePump*) {
    uart.thr_empty = true;
    uart.thre_pending = true;
}

void uart_modem_changed(LinePump* p) {
    uint8_t now = line_pump_modem(p);
    uint8_t changed = uint8_t(now ^ uart.msr_levels);
    if (changed & kMsrCts) uart.msr_delta |= 0x01;
    if (changed & kMsrDsr) uart.msr_delta |= 0x02;
    if (changed & kMsrDcd) uart.msr_delta |= 0x08;
    uart.msr_levels = now;
    if (uart.device || !(changed & kMsrCts) || line_pump_output_empty(p)) return;
    // A stream with bytes still queued: THR follows CTS (see above).
    bool was_empty = uart.thr_empty;
    uart.thr_empty = stream_takes_more();
    if (uart.thr_empty && !was_empty) uart.thre_pending = true;
}

const LineClient kUartClient = {uart_service, uart_wants_input, uart_output_empty, uart_modem_changed};

const char* setting_for(uint16_t base, uint16_t com_port) {
    for (const ComEntry& c : kComTable)
        if (c.base == base) com_port = c.com_port;
    if (com_port < 1 || com_port > 4) com_port = 1;
    const char* v = std::getenv(kComSettings[com_port]);
    return v && *v ? v : "stdio";
}

void reset_registers() {
    uart.ier = 0;
    uart.lcr = 0x03;  // 8 data bits, no parity, 1 stop bit, as a board leaves a line
    uart.mcr = 0;
    uart.fifo_on = false;
    uart.rbr_full = false;
    uart.thr_empty = true;
    uart.thre_pending = false;
    uart.msr_delta = 0;
}

}  // namespace

// ---------------------------------------------------------------- ports

uint8_t uart_inb(uint16_t port) {
    ModelLock irq;
    if (!uart.selected || port < uart.base || port > uart.base + 7) return 0xFF;
    uint8_t reg = uint8_t(port - uart.base);
    if (!uart.attached) return reg == kRegMsr ? 0x00 : 0xFF;
    bool dlab = (uart.lcr & 0x80) != 0;
    switch (reg) {
    case kRegData:
        if (dlab) return uart.dll;
        uart.rbr_full = false;
        line_pump_kick(&uart_pump);
        return uart.rbr;
    case kRegIer:
        return dlab ? uart.dlm : uart.ier;
    case kRegIir:
        load_rx();
        return iir_now(true);
    case kRegLcr:
        return uart.lcr;
    case kRegMcr:
        return uart.mcr;
    case kRegLsr: {
        load_rx();
        // TEMT only once everything has left.
        bool temt = uart.thr_empty && line_pump_output_empty(&uart_pump);
        return uint8_t((uart.rbr_full ? 0x01 : 0x00) | (uart.thr_empty ? 0x20 : 0x00) | (temt ? 0x40 : 0x00));
    }
    case kRegMsr: {
        uint8_t v = uint8_t(uart.msr_levels | uart.msr_delta);
        uart.msr_delta = 0;
        return v;
    }
    default:
        return uart.scratch;
    }
}

void uart_outb(uint16_t port, uint8_t value) {
    ModelLock irq;
    if (!uart.attached || port < uart.base || port > uart.base + 7) return;
    uint8_t reg = uint8_t(port - uart.base);
    bool dlab = (uart.lcr & 0x80) != 0;
    switch (reg) {
    case kRegData:
        if (dlab) {
            uart.dll = value;
            return;
        }
        // A byte that finds the gathered output full is an overrun of the
        // transmitter and is lost, as on the chip.
        line_pump_put(&uart_pump, &value, 1);
        after_thr_write();
        return;
    case kRegIer:
        if (dlab) {
            uart.dlm = value;
            return;
        }
        uart.ier = uint8_t(value & 0x0F);
        // Enabling the transmitter-empty interrupt while THR is empty raises
        // it: the driver's "IER = 0, then 0Bh" restart relies on this.
        if ((uart.ier & 0x02) && uart.thr_empty) uart.thre_pending = true;
        if (!(iir_now(false) & 0x01)) line_pump_kick(&uart_pump);
        return;
    case kRegIir:
        uart.fifo_on = (value & 0x01) != 0;
        return;
    case kRegLcr:
        uart.lcr = value;
        return;
    case kRegMcr: {
        uint8_t old = uart.mcr;
        uart.mcr = uint8_t(value & 0x1F);
        if ((old ^ uart.mcr) & 0x03) line_pump_set_modem(&uart_pump, uart.mcr & 0x01, uart.mcr & 0x02);
        if ((old ^ uart.mcr) & 0x0A) line_pump_kick(&uart_pump);
        return;
    }
    case kRegLsr:
    case kRegMsr:
        return;  // read-only here
    default:
        uart.scratch = value;
        return;
    }
}

void uart_outsb(uint16_t port, const uint8_t* bytes, size_t n) {
    ModelLock irq;
    bool thr = uart.attached && port == uart.base && !(uart.lcr & 0x80);
    if (!thr) {
        for (size_t i = 0; i < n; i++) uart_outb(port, bytes[i]);
        return;
    }
    if (n == 0) return;
    // The run is gathered whole; what finds the output full is lost, as each
    // byte would be.
    line_pump_put(&uart_pump, bytes, n);
    after_thr_write();
}

void uart_detach();

void uart_pic_changed() {
    IrqGuard irq;
    if (uart.attached) line_pump_kick(&uart_pump);
}

// ---------------------------------------------------------------- attach

bool platform_uart_attach(uint16_t base, uint8_t irq, uint16_t com_port) {
    {
        IrqGuard g;
        if (uart.attached && uart.base == base) {
            uart.irq = uint8_t(irq & 7);
            return true;
        }
    }
    uart_detach();
    const char* setting = setting_for(base, com_port);
    IrqGuard g;
    uart.base = base;
    uart.irq = uint8_t(irq & 7);
    uart.selected = true;
    reset_registers();
    if (!line_pump_open(&uart_pump, setting, kUartClient)) {
        // The door then leaves at once for want of carrier; say why.
        std::fprintf(stderr, "glyphdoor: cannot open the line \"%s\" for the UART at %03Xh\n", setting, base);
        return false;
    }
    uart.attached = true;
    uart.device = uart_pump.ep.backend->device;
    uart.msr_levels = line_pump_modem(&uart_pump);
    line_set_active(&uart_pump);
    return true;
}

void platform_uart_detach() {
    fossil_shutdown();
    uart_detach();
}

void uart_detach() {
    bool gone = false;
    {
        IrqGuard g;
        if (!uart.attached) {
            uart.selected = false;
            return;
        }
        uart.attached = false;
        gone = uart_pump.ep.gone;
    }
    // Not under the lock: the pump thread takes it while it stops.
    // A live caller takes the last burst in microseconds; a stalled one must
    // not hold up an exit the board is timing.
    line_pump_close(&uart_pump, gone ? 0 : 1000);
    IrqGuard g;
    uart.selected = false;
    reset_registers();
}

uint16_t platform_uart_tx_burst() {
    IrqGuard g;
    return uart.attached && !uart.device ? kStreamBurst : 15;
}
