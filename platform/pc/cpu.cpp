// The vector table, the interrupt lock and the I/O port bus.
//
// The table is read by several threads (the timer thread raises 08h, the line's
// service thread the UART's vector) while the foreground replaces entries, so
// each entry is an atomic pointer.  The lock is recursive: a handler running
// under it may call services that "disable interrupts" again.  It is held for
// microseconds at a time, many thousand times a second while a picture flows
// (the foreground appending, the line's thread sending), so a thread that
// finds it taken spins a moment before it sleeps: a sleep and a wake-up cost
// far more than the wait.
#include <array>
#include <atomic>

#include "platform/platform.h"
#include "platform/pc/pc.h"
#include "platform/line/line.h"

namespace {
std::array<std::atomic<IntHandler>, 256> vectors{};
uint8_t pic_mask = 0xFF;

// A recursive lock over a futex word: 0 free, 1 taken, 2 taken with sleepers.
struct IrqLock {
    std::atomic<int> state{0};
    std::atomic<unsigned> owner{0};  // the holder's thread number, 0 none
    unsigned depth = 0;              // the holder's count (only the holder touches it)
};
IrqLock irq_lock;
constexpr int kSpinsBeforeSleep = 200;

unsigned this_thread_number() {
    static std::atomic<unsigned> next{1};
    thread_local unsigned number = next.fetch_add(1);
    return number;
}

void irq_lock_take() {
    unsigned me = this_thread_number();
    if (irq_lock.owner.load(std::memory_order_relaxed) == me) {
        irq_lock.depth++;
        return;
    }
    int expected = 0;
    for (int i = 0; i < kSpinsBeforeSleep; i++) {
        expected = 0;
        if (irq_lock.state.compare_exchange_strong(expected, 1, std::memory_order_acquire)) break;
        cpu_relax();
    }
    // Asleep: woken by a release, it looks for a free moment a while before
    // sleeping again, so that a thread taking the lock in a tight loop (the
    // foreground queueing a picture) cannot keep it from the lock for long.
    while (expected != 0) {
        if (irq_lock.state.exchange(2, std::memory_order_acquire) == 0) break;
        irq_lock.state.wait(2);
        for (int i = 0; i < kSpinsBeforeSleep && expected != 0; i++) {
            expected = 0;
            if (irq_lock.state.compare_exchange_strong(expected, 2, std::memory_order_acquire)) break;
            cpu_relax();
        }
    }
    irq_lock.owner.store(me, std::memory_order_relaxed);
    irq_lock.depth = 1;
}

void irq_lock_release() {
    if (--irq_lock.depth != 0) return;
    irq_lock.owner.store(0, std::memory_order_relaxed);
    if (irq_lock.state.exchange(0, std::memory_order_release) == 2) irq_lock.state.notify_one();
}
}  // namespace

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

bool cpu_irq_held_here() { return irq_lock.owner.load(std::memory_order_relaxed) == this_thread_number(); }

IntHandler platform_get_vector(uint8_t n) { return vectors[n].load(); }

void platform_set_vector(uint8_t n, IntHandler h) { vectors[n].store(h); }

void platform_int(uint8_t n, Regs& r) {
    IntHandler h = vectors[n].load();
    if (h) h(r);
}

void platform_cli() { irq_lock_take(); }
void platform_sti() { irq_lock_release(); }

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
