// The vector table, the interrupt lock and the I/O port bus.
//
// The table is read by several threads (the timer thread raises 08h, the line's
// service thread the UART's vector) while the foreground replaces entries, so
// each entry is an atomic pointer.  The lock is recursive: a handler running
// under it may call services that "disable interrupts" again.
#include <array>
#include <atomic>
#include <mutex>

#include "platform/platform.h"
#include "platform/pc/pc.h"
#include "platform/line/line.h"

namespace {
std::array<std::atomic<IntHandler>, 256> vectors{};
std::recursive_mutex irq_lock;
uint8_t pic_mask = 0xFF;
}  // namespace

IntHandler platform_get_vector(uint8_t n) { return vectors[n].load(); }

void platform_set_vector(uint8_t n, IntHandler h) { vectors[n].store(h); }

void platform_int(uint8_t n, Regs& r) {
    IntHandler h = vectors[n].load();
    if (h) h(r);
}

void platform_cli() { irq_lock.lock(); }
void platform_sti() { irq_lock.unlock(); }

uint8_t platform_pic_mask() { return pic_mask; }

uint8_t platform_inb(uint16_t port) {
    if (port == 0x21) return pic_mask;
    if (port == 0x61 || port == 0x42 || port == 0x43) return speaker_inb(port);
    if (port == 0x20) return 0;
    return uart_inb(port);
}

void platform_outb(uint16_t port, uint8_t value) {
    if (port == 0x21) {
        pic_mask = value;
        uart_pic_changed();
        return;
    }
    if (port == 0x20) return;  // end of interrupt: nothing is latched here
    if (port == 0x61 || port == 0x42 || port == 0x43) {
        speaker_outb(port, value);
        return;
    }
    uart_outb(port, value);
}

void platform_outsb(uint16_t port, const uint8_t* bytes, size_t n) {
    if (port == 0x20 || port == 0x21 || port == 0x61 || port == 0x42 || port == 0x43) {
        for (size_t i = 0; i < n; i++) platform_outb(port, bytes[i]);
        return;
    }
    uart_outsb(port, bytes, n);
}
