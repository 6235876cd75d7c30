// The tick while the door has long had nothing to do: the timer may raise
// its ticks in bunches then, but none is lost, each reaches the handler, the
// tick its handlers said they have something to do at comes on time, ticks
// owed are raised before an event is acted on (or a mark placed among them
// without waking the timer), and a thread that waits on ticks gets them on
// time again at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr unsigned kTickMs = 20;

std::atomic<uint64_t> handled{0};
// The moment the tick numbered `watched` reached the handler, and the moment
// the one after it did.
std::atomic<uint64_t> watched{UINT64_MAX - 1};
std::atomic<int64_t> watched_at_us{0}, after_watched_at_us{0};

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

void counting_tick(Regs&) {
    uint64_t n = platform_tick_count() + 1;  // the tick being raised
    handled.fetch_add(1);
    if (n == watched.load()) watched_at_us.store(now_us());
    if (n == watched.load() + 1) after_watched_at_us.store(now_us());
}

// A horizon at the watched tick, and every tick once it has passed.
uint64_t horizon_at_watched() {
    uint64_t next = platform_tick_count() + 1;
    return next <= watched.load() ? watched.load() - next + 1 : 1;
}

// A thread that does nothing but wait long, as a door at its menu does.
struct LongWaiter {
    std::atomic<bool> stop{false};
    std::thread thread{[this] {
        while (!stop.load()) platform_idle_wait_long(kTickMs * 1000);
    }};
    ~LongWaiter() {
        stop.store(true);
        platform_wake();
        thread.join();
    }
};

class Timer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GLYPHDOOR_TICK_MS", std::to_string(kTickMs).c_str(), 1);
        platform_start();
        platform_set_vector(kVecTimer, counting_tick);
    }
    static void TearDownTestSuite() { platform_stop(); }
};

uint64_t ticks_in(Clock::duration d) { return uint64_t(d / std::chrono::milliseconds(kTickMs)); }
}  // namespace

// The door waits alone on its foreground thread: long waits at the menu,
// then tick-paced ones once something happens.
TEST_F(Timer, LongWaitsLoseNoTickAndEachReachesTheHandler) {
    auto t0 = Clock::now();
    uint64_t c0 = platform_tick_count(), h0 = handled.load();
    while (Clock::now() - t0 < std::chrono::milliseconds(kTickMs * 18 * 4)) platform_idle_wait_long(kTickMs * 20);
    platform_wake();  // an event brings the count up to date
    platform_idle_wait();
    uint64_t counted = platform_tick_count() - c0;
    uint64_t elapsed = ticks_in(Clock::now() - t0);
    uint64_t reached = handled.load() - h0;
    EXPECT_TRUE(reached == counted || reached == counted + 1) << reached << " handled, " << counted << " counted";
    EXPECT_LE(counted, elapsed + 1);
    EXPECT_GE(counted + 3, elapsed) << "ticks went missing while the door waited long";
}

TEST_F(Timer, TickPacedWaitAfterLongOnesGetsItsTicksOnTime) {
    for (int i = 0; i < 3; i++) platform_idle_wait_long(kTickMs * 20);
    auto t0 = Clock::now();
    uint64_t until = platform_tick_count() + 4;
    while (platform_tick_count() < until) platform_idle_wait();
    // Four ticks take about four periods; a timer left sleeping to its
    // next long-wait boundary would take up to eighteen.
    EXPECT_LT(ticks_in(Clock::now() - t0), 12u);
}

// The timer sleeps to the tick its handlers are due at and raises it on time:
// the tick after it comes a period later, not in the same bunch.
TEST_F(Timer, TheHorizonsTickComesOnTime) {
    TickHorizonFn previous = platform_set_tick_horizon(horizon_at_watched);
    uint64_t h0 = handled.load();
    watched.store(platform_tick_count() + 40);
    {
        LongWaiter waiter;
        auto end = Clock::now() + std::chrono::seconds(30);
        while (after_watched_at_us.load() == 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    platform_set_tick_horizon(previous);
    ASSERT_NE(after_watched_at_us.load(), 0) << "the tick after the horizon never came";
    EXPECT_GE(handled.load() - h0, 41u) << "every tick up to the horizon reached the handler";
    // One on time and the next a period later; a timer that raised the
    // watched tick late, with those due after it, gives both at once.  A
    // loaded machine may delay the timer a little, never by this much.
    int64_t gap_us = after_watched_at_us.load() - watched_at_us.load();
    EXPECT_GT(gap_us, int64_t(kTickMs) * 1000 / 10) << "the horizon's tick came in a bunch with later ones";
    watched.store(UINT64_MAX - 1);
}

// A thread about to act on an event has the ticks a sleeping timer owes
// raised first, so the handlers count them before the event, not after it.
TEST_F(Timer, TicksOwedAreRaisedBeforeAnEvent) {
    TickHorizonFn previous = platform_set_tick_horizon([]() -> uint64_t { return 100000; });
    uint64_t c0 = platform_tick_count(), h0 = handled.load();
    auto t0 = Clock::now();
    uint64_t owed = 0, counted = 0, elapsed = 0;
    {
        LongWaiter waiter;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 12));
        owed = ticks_in(Clock::now() - t0) - (handled.load() - h0);
        platform_tick_catch_up();
        counted = handled.load() - h0;
        elapsed = ticks_in(Clock::now() - t0);
    }
    platform_set_tick_horizon(previous);
    EXPECT_GE(owed, 3u) << "the timer slept through ticks with nothing due";
    EXPECT_GE(counted + 1, elapsed) << "ticks owed were left for after the event";
    EXPECT_LE(counted, elapsed + 1);
    EXPECT_GE(platform_tick_count(), c0 + elapsed);
}

namespace {
std::atomic<int> mark_runs{0};
std::atomic<uint64_t> mark_ran_after{0};  // ticks raised when it ran
void mark_fn() {
    mark_runs.fetch_add(1);
    mark_ran_after.store(handled.load());
}
}  // namespace

// What only the handlers count (the inactivity count restarted) takes its
// place among the ticks a sleeping timer owes without waking it: it runs
// after the ticks due before it and before the first one due after it, at
// the latest when a thread catches up; with nothing owed it runs at once.
TEST_F(Timer, AMarkTakesItsPlaceAmongTheOwedTicksWithoutWakingTheTimer) {
    TickHorizonFn previous = platform_set_tick_horizon([]() -> uint64_t { return 100000; });
    uint64_t due_at_mark = 0, raised_after_mark = 0, h_mark = 0;
    int runs_before_catch_up = 0;
    {
        LongWaiter waiter;
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 3));
        platform_tick_catch_up();  // nothing owed from here on
        uint64_t h0 = handled.load();
        auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 10));
        h_mark = handled.load();
        due_at_mark = h0 + ticks_in(Clock::now() - t0);
        platform_tick_between(mark_fn);
        platform_tick_between(mark_fn);  // a second one while the first waits
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 5));
        raised_after_mark = handled.load();
        runs_before_catch_up = mark_runs.load();
        platform_tick_catch_up();
    }
    platform_set_tick_horizon(previous);
    EXPECT_LT(h_mark + 1, due_at_mark) << "the timer raised its ticks on time: nothing was owed";
    EXPECT_EQ(raised_after_mark, h_mark) << "the mark woke the timer";
    EXPECT_EQ(runs_before_catch_up, 0);
    EXPECT_EQ(mark_runs.load(), 2) << "the first and the last";
    // The one tick of slack: the clock's phase against the timer's epoch.
    EXPECT_GE(mark_ran_after.load() + 1, due_at_mark) << "ticks due before the mark were raised after it";
    EXPECT_LE(mark_ran_after.load(), due_at_mark + 1) << "ticks due after the mark were raised before it";

    // A thread waiting on ticks keeps the timer on time: nothing is owed.
    mark_runs.store(0);
    std::atomic<bool> stop{false};
    std::thread ticker([&] {
        while (!stop.load()) platform_idle_wait();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs * 3));
    platform_tick_between(mark_fn);
    EXPECT_EQ(mark_runs.load(), 1) << "with nothing owed it runs at once";
    stop.store(true);
    platform_wake();
    ticker.join();
}
