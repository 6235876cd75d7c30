// The tick's events on the real timer at a fast tick, while the door waits
// for a key on a thread of its own with the caller on a socket pair (so the
// timer sleeps between the ticks that matter): a key or a hang-up is counted
// on a tick after the one it came on, never on one before it; carrier loss
// and the inactivity time-out end the door on their tick, the time limit at
// its minute; and the door acts within a few ticks of that.  A recorder chained behind door_tick sees
// every tick with its number, so the moments are counted in ticks.  Where a
// tick is set against the clock, it is the timer's bound: it never raises a
// tick before it falls due.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "door/door.h"
#include "terminal/terminal.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned kTickMs = 20;

// Ticks that surely fell due from `from` to now: at most this many plus one.
uint64_t ticks_since(Clock::time_point from) {
    return uint64_t((Clock::now() - from) / std::chrono::milliseconds(kTickMs));
}
// Past the tick-paced waits after the last activity (about 57 ticks).
constexpr int kIdleMs = 2000;
// How many ticks the door may be slow to act on an event: a loaded machine
// wakes it a little late; a timer that sleeps to its next bunch of ticks
// would make it up to 17.
constexpr uint64_t kActWithinTicks = 5;

// Set on the timer thread, by tick number.
std::atomic<uint64_t> carrier_gone_tick{0};  // the first tick that found no carrier
std::atomic<uint64_t> leaving_tick{0};       // the tick that set the leaving flag
std::atomic<uint64_t> restart_tick{0};       // the first tick counted after the idle count restarted
uint16_t last_seconds = 0, last_minutes = 0;

void recorder(Regs&) {
    uint64_t n = platform_tick_count() + 1;  // the tick being raised
    if (carrier_gone_tick.load() == 0 && com_carrier() == 0) carrier_gone_tick.store(n);
    if (leaving_tick.load() == 0 && door_leaving.load() != 0) leaving_tick.store(n);
    uint16_t seconds = door_tick_state.idle_seconds.load(), minutes = door_tick_state.idle_minutes.load();
    // Fewer seconds without a new minute: the count was restarted.
    if (seconds < last_seconds && minutes <= last_minutes) restart_tick.store(n);
    last_seconds = seconds;
    last_minutes = minutes;
}

class TickExact : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GLYPHDOOR_TICK_MS", std::to_string(kTickMs).c_str(), 1);
        platform_start();
    }

    void SetUp() override {
        door_tick_state.~DoorTickState();
        new (&door_tick_state) DoorTickState();
        serial_port.~SerialPort();
        new (&serial_port) SerialPort();
        remote_muted.store(0);
        door_leaving.store(0);
        leaving_reason.store(0);
        keyboard_timed_out.store(0);
        carrier_gone_tick.store(0);
        leaving_tick.store(0);
        restart_tick.store(0);
        keys.store(0);
        acted_tick.store(0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        std::string setting = "fd:" + std::to_string(sv[1]);
        setenv("GLYPHDOOR_COM1", setting.c_str(), 1);
        caller.minutes_left = minutes_left;
        door_record_start();
        platform_set_vector(kVecTimer, recorder);  // door_tick passes every tick on to it
        com_open(1);
        ASSERT_EQ(serial_port.port_open, 1);
        foreground = std::thread([this] {
            while (door_get_key() != 1 || door_leaving.load() == 0) keys.fetch_add(1);
            acted_at = Clock::now();
            acted_tick.store(platform_tick_count());
        });
    }

    void TearDown() override {
        door_leaving.store(1);
        platform_wake();
        foreground.join();
        com_close();
        platform_uart_detach();
        platform_set_vector(kVecTimer, nullptr);
        if (sv[0] >= 0) close(sv[0]);
        close(sv[1]);
        door_tick_state.~DoorTickState();
        new (&door_tick_state) DoorTickState();
    }

    void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

    void send_key() { ASSERT_EQ(write(sv[0], "k", 1), 1); }

    // The door ended by itself: its leaving tick and the tick it acted at.
    void wait_for_the_end(int timeout_ms) {
        ASSERT_TRUE(wait_until([this] { return acted_tick.load() != 0; }, timeout_ms));
        ASSERT_NE(leaving_tick.load(), 0u);
        EXPECT_LE(acted_tick.load(), leaving_tick.load() + kActWithinTicks)
            << "the door acted " << acted_tick.load() - leaving_tick.load() << " ticks after its leaving tick";
    }

    int16_t minutes_left = 1000;
    int sv[2] = {-1, -1};
    std::thread foreground;
    std::atomic<int> keys{0};
    std::atomic<uint64_t> acted_tick{0};
    Clock::time_point acted_at{};  // written before acted_tick
};

// The door's clock, 2.5 s before a minute when the test starts.
Clock::time_point clock_base;
constexpr int kClockStartMs = 57500;
DosDateTime clock_before_a_minute() {
    long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - clock_base).count() + kClockStartMs;
    DosDateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 21;
    d.hour = 10;
    d.minute = uint8_t(ms / 60000);
    d.second = uint8_t(ms / 1000 % 60);
    d.hundredths = uint8_t(ms / 10 % 100);
    return d;
}

// A caller with no minutes left, 2.5 s before the minute that ends them.
class TickExactTimeLimit : public TickExact {
protected:
    void SetUp() override {
        clock_base = Clock::now();
        platform_set_clock(clock_before_a_minute);
        minutes_left = 0;
        TickExact::SetUp();
    }
    void TearDown() override {
        TickExact::TearDown();
        platform_set_clock(nullptr);
    }
};

}  // namespace

// The time check runs at the minute that ends the caller's time, though
// nothing else wakes the door then.
TEST_F(TickExactTimeLimit, TheTimeLimitEndsTheDoorAtItsMinute) {
    ASSERT_TRUE(wait_until([this] { return acted_tick.load() != 0; }, 10000));
    EXPECT_EQ(leaving_reason.load(), 4);
    auto minute = clock_base + std::chrono::milliseconds(60000 - kClockStartMs);
    EXPECT_GE(acted_at, minute);
    EXPECT_LE(acted_at - minute, std::chrono::milliseconds(kTickMs * kActWithinTicks))
        << "the door saw its time end " << std::chrono::duration_cast<std::chrono::milliseconds>(acted_at - minute).count()
        << " ms after the minute";
}

// An idle door and one that just had a key, the hang-up at several phases of
// the tick's second and of its carrier samples: the first tick without
// carrier comes after the hang-up, and the tenth sample without it, one
// every 9 ticks, ends the door.
TEST_F(TickExact, CarrierLossEndsTheDoorOnTheTenthSampleAfterIt) {
    struct Case {
        const char* name;
        bool key_before;
        int phase_ticks;
    };
    const Case cases[] = {
        {"idle", false, 0}, {"idle", false, 7}, {"idle", false, 14},
        {"a key 0.1 s before", true, 0}, {"a key 0.1 s before", true, 7}, {"a key 0.1 s before", true, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", phase " + std::to_string(c.phase_ticks));
        if (&c != &cases[0]) {
            TearDown();
            SetUp();
        }
        wait_ms(kIdleMs + c.phase_ticks * int(kTickMs));
        if (c.key_before) {
            send_key();
            wait_ms(100);
        }
        auto hang_up_at = Clock::now();
        uint64_t hung_up = platform_tick_count();
        close(sv[0]);
        sv[0] = -1;
        wait_for_the_end(10000);
        uint64_t gone = carrier_gone_tick.load();
        EXPECT_GT(gone, hung_up) << "a tick before the hang-up counted the carrier gone";
        // Within one tick: the wall clock read on another thread may trail the
        // timer's own by a fraction of one on a loaded machine.
        uint64_t due = uint64_t((acted_at - hang_up_at) / std::chrono::milliseconds(kTickMs)) + 2;
        EXPECT_LE(acted_tick.load() - gone + 1, due) << "ticks that fell due before the hang-up counted it gone";
        uint64_t end = leaving_tick.load();
        EXPECT_GE(end, gone + 81);
        EXPECT_LE(end, gone + 90);
        EXPECT_EQ(leaving_reason.load(), 1);
    }
}

// A byte from the caller and a local key restart the count on a tick after
// the one they came on, so no tick that fell due before them counts after
// them (the warnings and the time-out would come early).
TEST_F(TickExact, AKeyRestartsTheIdleCountAfterTheTickItCameOn) {
    struct Case {
        const char* name;
        bool local;
        int phase_ticks;
    };
    const Case cases[] = {
        {"caller's byte", false, 0}, {"caller's byte", false, 6}, {"caller's byte", false, 12},
        {"local key", true, 3},      {"local key", true, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", phase " + std::to_string(c.phase_ticks));
        wait_ms(kIdleMs + c.phase_ticks * int(kTickMs));
        int before = keys.load();
        auto key_at = Clock::now();
        uint64_t came_on = platform_tick_count();
        restart_tick.store(0);
        if (c.local) platform_key_push(0x2500 | 'k');
        else send_key();
        ASSERT_TRUE(wait_until([&] { return keys.load() > before && restart_tick.load() != 0; }));
        EXPECT_GT(restart_tick.load(), came_on) << "ticks from before the key counted after it";
        wait_ms(100);
        uint64_t counted = platform_tick_count() - restart_tick.load() + 1;
        EXPECT_LE(counted, ticks_since(key_at) + 1) << "ticks that fell due before the key counted after it";
    }
}

// Idle minutes on this tick take seconds each, so the time-out is brought to
// the first one: it comes 1102 to 1120 ticks after the key (the key restarts
// the seconds, not the tick's own second), and the door leaves at once.
TEST_F(TickExact, TheTimeOutComesOnItsMinuteAfterTheKey) {
    door_tick_state.warning_minute = 1;
    door_tick_state.timeout_minute = 1;
    wait_ms(kIdleMs);
    send_key();
    ASSERT_TRUE(wait_until([this] { return keys.load() > 0 && restart_tick.load() != 0; }));
    uint64_t restarted = restart_tick.load();
    wait_for_the_end(int(kTickMs) * 1121 * 3);
    EXPECT_EQ(leaving_reason.load(), 2);
    uint64_t end = leaving_tick.load();
    EXPECT_GE(end, restarted + 1102);
    EXPECT_LE(end, restarted + 1120);
}
