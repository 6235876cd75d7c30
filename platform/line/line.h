// The caller's line inside platform/: endpoint back-ends and the pump thread
// that moves bytes between an endpoint and the device model above it (the
// UART register model, or the FOSSIL driver).  Never included above
// platform/.
//
// Conventions:
// - One back-end record per endpoint kind (device path, stdio, fd:N,
//   tcp:HOST:PORT), chosen once when the endpoint opens; nothing above the
//   back-end switches on the kind.
// - Modem lines are MSR bit values: CTS 10h, DSR 20h, DCD 80h (levels only;
//   the UART model keeps the delta bits itself).
// - The pump's buffers are shared with the model's code, which runs with the
//   interrupt lock held; the pump takes the lock to touch them and never holds
//   it across a system call.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/line/filter.h"

// What the rest of platform/ asks of the line: the UART's I/O ports at its
// base, the PIC mask changing (cpu), the line lent to child programs
// (process), and the FOSSIL closed at stop (timer).
uint8_t uart_inb(uint16_t port);
void uart_outb(uint16_t port, uint8_t value);
void uart_outsb(uint16_t port, const uint8_t* bytes, size_t n);
void uart_pic_changed();
// Child programs on the line: the service thread stops touching the endpoint
// and hands out its descriptor (-1 when there is none); resume takes it back.
int line_suspend_for_child();
// The descriptor the child writes to: the same as the one above except for a
// "stdio" line whose input and output are different files (a pipe pair).
int line_child_output_fd();
void line_resume_after_child();
// Close the FOSSIL's endpoint (part of platform_uart_detach at stop).
void fossil_shutdown();

constexpr uint8_t kMsrCts = 0x10;
constexpr uint8_t kMsrDsr = 0x20;
constexpr uint8_t kMsrDcd = 0x80;

struct LineEndpoint;

struct LineBackend {
    const char* kind;
    // Open from the text after the kind's prefix; false when it cannot be.
    bool (*open)(LineEndpoint* e, const char* text);
    // Read and write never block: the byte count, 0 when nothing can move
    // now; a gone connection sets e->gone.
    long (*read)(LineEndpoint* e, uint8_t* buf, size_t n);
    long (*write)(LineEndpoint* e, const uint8_t* buf, size_t n);
    uint8_t (*modem_in)(LineEndpoint* e);
    void (*modem_out)(LineEndpoint* e, bool dtr, bool rts);
    // Blocking mode for a child program (true) or the pump (false).
    void (*set_blocking)(LineEndpoint* e, bool blocking);
    void (*close)(LineEndpoint* e);
    // A real serial device: modem lines change on their own and are sampled.
    bool device;
};

struct LineEndpoint {
    const LineBackend* backend = nullptr;
    std::string setting;  // as opened ("stdio", "fd:N", ...)
    int in_fd = -1, out_fd = -1;
    bool own_fds = false;   // opened here, closed at close
    bool gone = false;      // end of file, hang-up or reset: carrier is lost
    bool blocked = false;   // the last write was refused: CTS is low
    // --- put back at close
    int saved_in_flags = -1, saved_out_flags = -1;
    bool in_tty_saved = false, out_tty_saved = false;
    struct termios saved_in_tio {}, saved_out_tio {};
    bool modem_saved = false;
    int saved_modem_bits = 0;
};

// Open the endpoint a setting names ("stdio", "fd:N", "tcp:HOST:PORT", a
// device path).  On failure the record is left closed.
bool line_endpoint_open(LineEndpoint* e, const char* setting);
void line_endpoint_close(LineEndpoint* e);

struct LinePump;

// What a device model tells its pump.  service runs with the interrupt lock
// held, whenever something may have changed; it takes received bytes with
// line_pump_take and queues output with line_pump_put.
struct LineClient {
    void (*service)(LinePump* p);
    // Whether the pump may read the endpoint now (RTS high, room to keep).
    bool (*wants_input)(LinePump* p);
    // The output buffer became empty (everything handed to the system).
    void (*output_empty)(LinePump* p);
    // The modem lines (or CTS through a full connection) changed.
    void (*modem_changed)(LinePump* p);
};

constexpr size_t kPumpInSize = 4096;
// The output side holds several transmit rings, so the door can queue the
// next while the system takes the last; the room one ring's burst needs
// allows for the filter's growth (telnet doubling, three UTF-8 bytes).
constexpr size_t kPumpOutSize = 65536;
constexpr size_t kPumpBurstRoom = 8192;

struct LinePump {
    LineEndpoint ep;
    LineClient client{};
    LineFilter filter;  // telnet and UTF-8 translation (pump thread, and line_pump_put under the lock)
    // --- received, not yet taken (lock)
    uint8_t in_buf[kPumpInSize] = {};
    size_t in_off = 0, in_len = 0;
    // --- queued, not yet written (lock; the writer reads [out_off, out_len)
    // without it, appends go after out_len)
    uint8_t out_buf[kPumpOutSize] = {};
    size_t out_off = 0, out_len = 0;
    // Held by whichever thread writes [out_off, out_len) to the endpoint: the
    // pump, or the foreground sending its own run (see line_flush_for_wait).
    std::mutex writer;
    uint8_t modem = 0;  // last modem lines seen (MSR levels)
    // --- thread control
    void* thread = nullptr;
    int wake_fd = -1;
    std::atomic<bool> running{false};
    std::atomic<bool> sleeping{false};
    std::atomic<bool> dirty{false};
    // Kicks held back by a batch, and the batch itself, on a cache line of
    // their own: the foreground writes them for every piece it queues while
    // the pump looks at `dirty` between runs.
    alignas(64) std::atomic<bool> held{false};
    std::atomic<int> batch_depth{0};  // platform_line_batch, nested (foreground only)
    alignas(64) std::atomic<int> suspend_state{0};  // 0 running, 1 asked, 2 suspended, 3 resuming
};

// Open the endpoint and start the pump thread; false when it cannot open.
bool line_pump_open(LinePump* p, const char* setting, const LineClient& client);
// Flush what is queued (at most flush_ms, nothing on a gone line), stop the
// thread and close the endpoint, putting back what it changed.
void line_pump_close(LinePump* p, unsigned flush_ms);
// Something changed: make the pump look again (cheap when it is awake).
// Inside a batch the kick waits for the batch's end, or for the foreground's
// next wait (line_flush_for_wait).
void line_pump_kick(LinePump* p);
// The foreground is about to wait: the work it holds back goes first
// (platform_on_foreground_wait), and a kick held back by a batch goes now,
// so that nothing queued waits for a batch that cannot end while we wait.
// Before a long wait or a delay (long_wait: the foreground has nothing else
// to do, a paced piece between its slices), where the kick would find the
// pump with nothing of its own to write, the foreground runs the handler and
// writes the run itself instead (one system call, no wake-up of the pump);
// anything else is the pump's.  The end of the outermost batch does the
// same; a tick-paced wait (a sender waiting for room in the middle of a
// picture) leaves the writing to the pump, in large pieces.
void line_flush_for_wait(bool long_wait);
// True while this thread runs the handler for a run it sends itself: the
// handler has nobody to wake (the foreground is this thread).
bool line_serving_here();

// With the interrupt lock held:
int line_pump_take(LinePump* p);  // -1 when nothing waits
size_t line_pump_put(LinePump* p, const uint8_t* bytes, size_t n);
bool line_pump_output_empty(const LinePump* p);
bool line_pump_takes_burst(const LinePump* p);  // room for one more ring's burst
void line_pump_discard_output(LinePump* p);
uint8_t line_pump_modem(const LinePump* p);  // MSR levels as last seen
void line_pump_set_modem(LinePump* p, bool dtr, bool rts);

// Children: stop touching the endpoint and hand out its descriptors; resume.
int line_pump_suspend(LinePump* p, int* out_fd);
void line_pump_resume(LinePump* p);

// The pump that serves the caller now (the UART's or the FOSSIL's), for the
// child hand-over.
void line_set_active(LinePump* p);
