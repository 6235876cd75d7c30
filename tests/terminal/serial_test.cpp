// The serial driver over the UART register model, with the caller on a
// socket pair (GLYPHDOOR_COM1=fd:N): the PORT option, flow control from the
// caller (Ctrl-S, Ctrl-K), the RTS marks, the carrier watch of the tick and
// the waits of com_puts.  The timer is slowed to one tick in 10 s so that
// the tests drive door_tick themselves.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "door/door.h"
#include "terminal/terminal.h"
#include "tests/support/wait_until.h"

namespace {

// Everything the caller receives within ms (more may follow later).
std::string caller_read(int fd, int ms) {
    std::string got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0) break;
        struct pollfd f = {fd, POLLIN, 0};
        if (poll(&f, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

void tick(int n) {
    for (int i = 0; i < n; i++) {
        IrqGuard irq;
        Regs r;
        door_tick(r);
    }
}

void reset_door_state() {
    serial_port.~SerialPort();
    new (&serial_port) SerialPort();
    door_tick_state.~DoorTickState();
    new (&door_tick_state) DoorTickState();
    local_mode.store(0);
    local_display.store(0);
    remote_muted.store(0);
    door_leaving.store(0);
    leaving_reason.store(0);
    abort_armed.store(0);
    abort_seen.store(0);
    keyboard_timed_out.store(0);
}

class SerialLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GLYPHDOOR_TICK_MS", "10000", 1);
        platform_start();
    }

    void SetUp() override {
        reset_door_state();
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string setting = "fd:" + std::to_string(sv[1]);
        setenv("GLYPHDOOR_COM1", setting.c_str(), 1);
    }

    void TearDown() override {
        com_close();
        platform_uart_detach();
        if (caller >= 0) close(caller);
        close(sv[1]);
        reset_door_state();
    }

    void open_port() {
        caller = sv[0];
        com_open(1);
        ASSERT_EQ(serial_port.port_open, 1);
        // The real timer (a tick in 10 s) must not add a tick of its own to
        // those a test drives, however slow a loaded machine makes the suite;
        // com_close puts the saved vector back.
        platform_set_vector(kVecTimer, [](Regs&) {});
    }

    void send(const std::string& bytes) {
        ASSERT_EQ(write(caller, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    void hang_up() {
        close(caller);
        caller = -1;
        ASSERT_TRUE(wait_until([] { return com_carrier() == 0; }));
    }

    uint8_t mcr() { return platform_inb(uint16_t(serial_port.base + 4)); }

    int sv[2] = {-1, -1};
    int caller = -1;
};

}  // namespace

// ---------------------------------------------------------------- PORT option

TEST(PortOption, Table) {
    struct Case {
        const char* option;
        uint16_t level;
        uint16_t base;
        uint8_t vector;
        uint8_t mask;
        uint16_t custom;
        uint16_t local;
    };
    const Case cases[] = {
        {"PORT:2F8:3", 0, 0x2F8, 0x0B, 0x08, 1, 0},
        {"port:2f8:3", 0, 0x2F8, 0x0B, 0x08, 1, 0},
        {"PORT:2E8:7", 0, 0x2E8, 0x0F, 0x80, 1, 0},
        {"PORT:3F8:04", 0, 0x3F8, 0x0C, 0x10, 1, 0},
        {"PORT:3F8", 7, 0, 0, 0, 0, 1},
        {"PORT:3F8:9", 7, 0, 0, 0, 0, 1},
        {"PORT:3F8:8", 7, 0, 0, 0, 0, 1},
        {"PORT:3F8:4:1", 7, 0, 0, 0, 0, 1},
        {"PORT:3G8:4", 7, 0, 0, 0, 0, 1},
        {"PORT::4", 7, 0, 0, 0, 0, 1},
        {"PORT:3F8:", 7, 0, 0, 0, 0, 1},
        {"", 0, 0, 0, 0, 0, 0},
        {"COM2", 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        reset_door_state();
        EXPECT_EQ(com_parse_port_option(c.option), c.level) << c.option;
        EXPECT_EQ(serial_port.base, c.base) << c.option;
        EXPECT_EQ(serial_port.irq_vector, c.vector) << c.option;
        EXPECT_EQ(serial_port.pic_mask, c.mask) << c.option;
        EXPECT_EQ(serial_port.custom_port, c.custom) << c.option;
        EXPECT_EQ(local_mode.load(), c.local) << c.option;
    }
    reset_door_state();
}

TEST(PortOption, FossilAnswersWhenItsEndpointOpens) {
    platform_start();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string setting = "fd:" + std::to_string(sv[1]);
    struct Case {
        const char* option;
        const char* endpoint;
        uint16_t level;
        uint16_t use_fossil;
        uint16_t port_number;
        uint16_t local;
    };
    const Case cases[] = {
        {"PORT:F:2", setting.c_str(), 0, 1, 1, 0},
        {"port:f:1", setting.c_str(), 0, 1, 0, 0},
        {"PORT:F:1", "/nonexistent/line", 8, 0, 0, 1},
    };
    for (const Case& c : cases) {
        reset_door_state();
        setenv("GLYPHDOOR_FOSSIL", c.endpoint, 1);
        EXPECT_EQ(com_parse_port_option(c.option), c.level) << c.option;
        EXPECT_EQ(serial_port.use_fossil, c.use_fossil) << c.option;
        if (c.use_fossil) {
            EXPECT_EQ(serial_port.port_number, c.port_number) << c.option;
        }
        EXPECT_EQ(local_mode.load(), c.local) << c.option;
        if (c.use_fossil) {
            // The line works through int 14h: out, and back in.
            com_puts("via fossil");
            EXPECT_EQ(caller_read(sv[0], 300), "via fossil") << c.option;
            ASSERT_EQ(write(sv[0], "k", 1), 1);
            EXPECT_TRUE(wait_until([] { return com_rx_count() != 0; })) << c.option;
            EXPECT_EQ(com_getc(), 'k') << c.option;
            com_close();
        }
        platform_uart_detach();
    }
    close(sv[0]);
    close(sv[1]);
    reset_door_state();
}

// ---------------------------------------------------------------- opening

TEST_F(SerialLine, PortNumbersOutsideTheTableLeaveThePortClosed) {
    for (uint16_t port : {uint16_t(0), uint16_t(5)}) {
        reset_door_state();
        com_open(port);
        EXPECT_EQ(serial_port.port_open, 0) << "port " << port;
        EXPECT_EQ(serial_port.vectors_hooked, 1) << "port " << port;
        EXPECT_EQ(com_tx_space(), 0) << "port " << port;
        com_puts("nothing");
        com_putc('x');
        EXPECT_EQ(caller_read(sv[0], 100), "") << "port " << port;
        com_close();
    }
}

TEST_F(SerialLine, OpenSetsTheUartUpAndCloseRestoresIt) {
    open_port();
    EXPECT_EQ(serial_port.base, 0x3F8);
    EXPECT_EQ(serial_port.saved_mcr, 0x0B);
    EXPECT_EQ(serial_port.fifo_burst, platform_uart_tx_burst());
    EXPECT_EQ(platform_inb(0x21) & 0x10, 0);
    EXPECT_EQ(platform_get_vector(0x0C), com_irq_handler);
    com_close();
    EXPECT_EQ(serial_port.port_open, 0);
    EXPECT_EQ(platform_get_vector(0x0C), nullptr);
    EXPECT_EQ(platform_inb(0x21) & 0x10, 0x10);
    EXPECT_EQ(mcr(), 0x0B);
    EXPECT_EQ(platform_get_vector(kVecTimer), serial_port.saved_timer);
}

TEST_F(SerialLine, NoCarrierAtOpenLeavesMutedAndClosed) {
    caller = sv[0];
    close(caller);
    caller = -1;
    com_open(1);
    EXPECT_EQ(serial_port.port_open, 0);
    EXPECT_EQ(remote_muted.load(), 1);
    EXPECT_EQ(door_leaving.load(), 1);
}

// ---------------------------------------------------------------- sending

TEST_F(SerialLine, TextReachesTheCallerByteForByte) {
    open_port();
    std::string all;
    for (int i = 0; i < 256; i++)
        if (i) all += char(i);
    com_puts(all.c_str());
    com_putc(0);  // com_putc takes any byte, NUL included
    EXPECT_EQ(caller_read(caller, 300), all + std::string(1, '\0'));
}

TEST_F(SerialLine, TextLongerThanTheRingIsSentWhole) {
    open_port();
    std::string text;
    for (int i = 0; i < 100000; i++) text += char('a' + i % 26);
    std::string got;
    std::thread reader([&] {
        while (got.size() < text.size()) {
            std::string part = caller_read(caller, 2000);
            if (part.empty()) break;
            got += part;
        }
    });
    com_puts(text.c_str());
    reader.join();
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);
    EXPECT_EQ(door_leaving.load(), 0);
}

// A run sent on the sender's own thread (as a paced slice is) is there
// when its batch ends; once the caller stops taking bytes, the line's thread
// finishes what the connection refused, and nothing is lost or reordered
// between the two writers.
TEST_F(SerialLine, RunsSentHereLeaveAtOnceAndInOrderWhenTheCallerFallsBehind) {
    int small = 4096;
    ASSERT_EQ(setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    open_port();
    auto send_here = [](const char* bytes, size_t n) {
        platform_line_batch(true);
        com_write(bytes, n);
        platform_line_batch(false, true);
    };
    send_here("hello", 5);
    char first[16] = {};
    EXPECT_EQ(recv(caller, first, sizeof first, MSG_DONTWAIT), 5);
    EXPECT_EQ(std::string(first), "hello");

    std::string want;
    for (int i = 0; want.size() < 300000; i++) {
        std::string piece = i % 50 == 0 ? std::string(3000, char('A' + i % 26)) : "line " + std::to_string(i) + "\r\n";
        want += piece;
    }
    std::string got;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // behind from the start
        while (got.size() < want.size()) {
            std::string part = caller_read(caller, 3000);
            if (part.empty()) break;
            got += part;
        }
    });
    for (size_t at = 0; at < want.size();) {
        size_t end = want.find('\n', at);
        end = end == std::string::npos ? want.size() : end + 1;
        if (want[at] != 'l') end = at + 3000;
        send_here(want.data() + at, end - at);
        at = end;
    }
    reader.join();
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(door_leaving.load(), 0);
}

TEST_F(SerialLine, CtrlSHoldsOutputAndTheNextByteReleasesIt) {
    open_port();
    send("\x13");
    ASSERT_TRUE(wait_until([] { return serial_port.xoff_held.load() != 0; }));
    com_puts("held text");
    EXPECT_EQ(caller_read(caller, 200), "");
    EXPECT_EQ(serial_port.tx_count.load(), 9);
    send("xy");  // x releases and is dropped; y is the caller's
    EXPECT_EQ(caller_read(caller, 300), "held text");
    ASSERT_TRUE(wait_until([] { return com_rx_count() == 1; }));
    EXPECT_EQ(com_getc(), 'y');
    EXPECT_EQ(serial_port.xoff_held.load(), 0);
}

TEST_F(SerialLine, CtrlKWithTheAbortArmedDropsTheQueuedText) {
    open_port();
    send("\x13");
    ASSERT_TRUE(wait_until([] { return serial_port.xoff_held.load() != 0; }));
    com_puts("queued picture bytes");
    abort_armed.store(1);
    send("\x0b");
    ASSERT_TRUE(wait_until([] { return abort_seen.load() != 0; }));
    EXPECT_EQ(serial_port.tx_count.load(), 0);
    EXPECT_EQ(serial_port.tx_active.load(), 0);
    // With the abort in force nothing more is queued.
    com_puts("more");
    EXPECT_EQ(serial_port.tx_count.load(), 0);
    send("z");  // releases the hold: there is nothing left to send
    EXPECT_EQ(caller_read(caller, 300), "");
    EXPECT_EQ(com_rx_count(), 0);
}

TEST_F(SerialLine, CtrlKThenAnotherKeyClearsAbortSeen) {
    struct Case {
        const char* bytes;
        uint16_t armed;
        uint16_t seen_after;
        const char* stored;
    };
    const Case cases[] = {
        {"\x0b", 0, 1, ""},
        {"\x0b" "a", 0, 0, "a"},
        {"\x0b" "a", 1, 0, "a"},
        {"a\x0b", 1, 1, "a"},
    };
    open_port();
    for (const Case& c : cases) {
        abort_seen.store(0);
        abort_armed.store(c.armed);
        send(c.bytes);
        std::string want = c.stored;
        ASSERT_TRUE(wait_until([&] {
            return com_rx_count() == want.size() && (c.seen_after == 0 || abort_seen.load() == 1);
        })) << c.bytes;
        // The last byte is handled once the driver has read it.
        ASSERT_TRUE(wait_until([&] { return abort_seen.load() == c.seen_after; })) << c.bytes;
        std::string got;
        while (com_rx_count()) got += char(com_getc());
        EXPECT_EQ(got, want) << c.bytes;
    }
}

TEST_F(SerialLine, AnUnarmedCtrlKIsForgottenByTheNextSend) {
    open_port();
    send("\x0b");
    ASSERT_TRUE(wait_until([] { return abort_seen.load() != 0; }));
    com_puts("");
    EXPECT_EQ(abort_seen.load(), 0);
}

// ---------------------------------------------------------------- receiving

TEST_F(SerialLine, RtsMarksThrottleWithoutLosingBytes) {
    open_port();
    std::string sent;
    for (int i = 0; i < 130; i++) sent += char('A' + i % 50);
    send(sent);
    ASSERT_TRUE(wait_until([] { return com_rx_count() == 96; }));
    EXPECT_EQ(serial_port.rx_throttled.load(), 1);
    EXPECT_EQ(mcr() & 0x02, 0) << "RTS must be low at 96";
    // A send raises RTS only when the ring is not throttled.
    com_puts("x");
    EXPECT_EQ(mcr() & 0x02, 0);
    caller_read(caller, 100);
    EXPECT_EQ(com_rx_count(), 96) << "nothing more may arrive while RTS is low";

    std::string got;
    while (com_rx_count() > 65) got += char(com_getc());
    EXPECT_EQ(mcr() & 0x02, 0) << "still above the low mark";
    {
        // With RTS up again the line's thread may deliver the held-back bytes
        // at once and throttle again at 96; look before it can run.
        IrqGuard irq;
        got += char(com_getc());  // 64 left
        EXPECT_EQ(serial_port.rx_throttled.load(), 0);
        EXPECT_NE(mcr() & 0x02, 0) << "RTS is raised at 64";
    }
    // The 34 held back arrive now (throttled again at 96 on the way).
    ASSERT_TRUE(wait_until([&] {
        while (com_rx_count()) got += char(com_getc());
        return got.size() + com_rx_count() >= sent.size();
    }));
    EXPECT_EQ(got, sent);
}

TEST_F(SerialLine, FlushInputEmptiesTheRingAndReopensAThrottledLine) {
    open_port();
    send(std::string(100, 'q'));
    ASSERT_TRUE(wait_until([] { return com_rx_count() == 96; }));
    {
        // The line's thread needs the lock to deliver, so the held-back bytes
        // cannot arrive on the reopened line before the ring is looked at.
        IrqGuard irq;
        door_flush_input();
        EXPECT_EQ(com_rx_count(), 0);
        EXPECT_EQ(serial_port.rx_throttled.load(), 0);
        EXPECT_NE(mcr() & 0x02, 0);
    }
    ASSERT_TRUE(wait_until([] { return com_rx_count() == 4; }));
}

// ---------------------------------------------------------------- carrier

TEST_F(SerialLine, TenSampledCarrierMissesOverTheWholeRunEndTheDoor) {
    open_port();
    const uint16_t line_base = serial_port.base;
    const uint16_t absent_base = 0x100;  // no UART there: reads FFh, carrier "present"
    tick(90);
    EXPECT_EQ(door_tick_state.carrier_misses, 0);
    hang_up();
    // The carrier drops for five samples, returns for a while, drops again:
    // the count is never reset, and the tenth miss ends the door.
    struct Phase {
        uint16_t base;
        int samples;
        uint16_t misses_after;
        uint16_t leaving_after;
    };
    const Phase phases[] = {
        {line_base, 5, 5, 0},
        {absent_base, 20, 5, 0},
        {line_base, 4, 9, 0},
        {absent_base, 3, 9, 0},
        {line_base, 1, 10, 1},
    };
    int n = 0;
    for (const Phase& p : phases) {
        serial_port.base = p.base;
        // The first sample comes after 10 ticks, later ones every 9.
        tick(door_tick_state.carrier_countdown + (p.samples - 1) * 9);
        EXPECT_EQ(door_tick_state.carrier_misses, p.misses_after) << "phase " << n;
        EXPECT_EQ(door_leaving.load(), p.leaving_after) << "phase " << n;
        n++;
    }
    serial_port.base = line_base;
    EXPECT_EQ(remote_muted.load(), 1);
    EXPECT_EQ(leaving_reason.load(), 1);
}

TEST_F(SerialLine, CloseAfterLostCarrierPutsMcrBackWithoutRts) {
    open_port();
    com_puts("some text");
    hang_up();
    tick(10 + 9 * 9);
    ASSERT_EQ(remote_muted.load(), 1);
    com_close();
    EXPECT_EQ(mcr(), 0x09);
    EXPECT_EQ(serial_port.port_open, 0);
}

TEST_F(SerialLine, ACallerWhoHangsUpWhileTheRingIsFullEndsTheSend) {
    open_port();
    std::thread hang([&] {
        // Hang up once the door waits for room in the ring.
        wait_until([] { return serial_port.tx_count.load() >= 2000; }, 20000);
        close(caller);
    });
    std::string big(4 << 20, 'p');
    com_puts(big.c_str());
    hang.join();
    caller = -1;
    EXPECT_EQ(remote_muted.load(), 1);
    EXPECT_EQ(door_leaving.load(), 1);
}

TEST_F(SerialLine, TheKeyboardTimeOutEndsADrainWait) {
    open_port();
    std::thread mark([&] {
        wait_until([] { return serial_port.tx_count.load() >= 2000; }, 20000);
        keyboard_timed_out.store(1);
    });
    std::string big(4 << 20, 't');
    com_puts(big.c_str());
    mark.join();
    EXPECT_EQ(remote_muted.load(), 0);
}

// ---------------------------------------------------------------- tick

TEST_F(SerialLine, IdleMinutesWarnThenTimeOut) {
    open_port();
    const int minute = 59 * 19;
    struct Step {
        int minutes;
        uint16_t timed_out;
        uint16_t leaving;
    };
    const Step steps[] = {{1, 0, 0}, {2, 0, 0}, {4, 0, 0}, {5, 1, 1}};
    int done = 0;
    for (const Step& s : steps) {
        tick((s.minutes - done) * minute);
        done = s.minutes;
        caller_read(caller, 50);  // the warning bell
        EXPECT_EQ(keyboard_timed_out.load(), s.timed_out) << s.minutes;
        EXPECT_EQ(door_leaving.load(), s.leaving) << s.minutes;
    }
    EXPECT_EQ(leaving_reason.load(), 2);
}

TEST_F(SerialLine, ABellIsSentForEachWarningMinute) {
    open_port();
    tick(2 * 59 * 19);
    EXPECT_EQ(caller_read(caller, 300), "\x07");
    door_reset_idle();
    tick(59 * 19);
    EXPECT_EQ(caller_read(caller, 100), "");
}

TEST_F(SerialLine, AReceivedByteRestartsTheIdleCount) {
    open_port();
    tick(59 * 19 + 5);
    EXPECT_EQ(door_tick_state.idle_minutes.load(), 1);
    send("k");
    ASSERT_TRUE(wait_until([] { return com_rx_count() == 1; }));
    EXPECT_EQ(door_tick_state.idle_minutes.load(), 0);
    EXPECT_EQ(door_tick_state.idle_seconds.load(), 0);
}

// What the tick tells the timer it may sleep through: the ticks before its
// horizon change nothing anyone notices, the horizon's tick does.
TEST_F(SerialLine, TheHorizonIsTheFirstTickThatDoesSomething) {
    open_port();
    struct Seen {
        uint16_t refresh, misses, speaker, leaving;
        bool operator==(const Seen&) const = default;
    };
    auto seen = [] {
        return Seen{status_refresh_request.load(), door_tick_state.carrier_misses, door_tick_state.speaker_on.load(),
                    door_leaving.load()};
    };
    struct Case {
        const char* name;
        std::function<void()> setup;
    };
    const Case cases[] = {
        {"the status refresh after a start", [] {}},
        {"the status refresh seven ticks into a second", [] { tick(7); }},
        {"a warning minute before the next refresh",
         [] {
             tick(1000);
             door_reset_idle();
             tick(2000);
         }},
        {"the time-out minute", [] {
             door_tick_state.idle_minutes.store(4);
             tick(300);
         }},
        {"the end of a warning beep", [] { door_beep(); }},
        // Last: the line stays gone.
        {"the next sample while the carrier is gone", [this] {
             hang_up();
             tick(3);
         }},
    };
    for (const Case& c : cases) {
        door_tick_state.~DoorTickState();
        new (&door_tick_state) DoorTickState();
        local_display.store(1);  // a warning shows as the speaker's beep
        c.setup();
        status_refresh_request.store(0);
        uint64_t horizon = door_tick_horizon();
        ASSERT_GE(horizon, 1u) << c.name;
        ASSERT_LT(horizon, 2000u) << c.name;
        Seen before = seen();
        tick(int(horizon) - 1);
        EXPECT_EQ(seen(), before) << c.name << ": something happened before the horizon of " << horizon;
        tick(1);
        EXPECT_NE(seen(), before) << c.name << ": nothing happened at the horizon of " << horizon;
        caller_read(caller, 20);  // a bell
        local_display.store(0);
        door_leaving.store(0);
        keyboard_timed_out.store(0);
    }
    door_tick_pause(true);
    EXPECT_EQ(door_tick_horizon(), UINT64_MAX) << "a paused tick has nothing to do";
    door_tick_pause(false);
}

TEST_F(SerialLine, APausedTickDoesNothing) {
    open_port();
    door_tick_pause(true);
    tick(5 * 59 * 19);
    EXPECT_EQ(door_leaving.load(), 0);
    door_tick_pause(false);
}
