// The tick while the door has long had nothing to do: the timer may raise
// its ticks in bunches then, but none is lost, each reaches the handler, and
// a thread that waits on ticks gets them on time again at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/platform.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr unsigned kTickMs = 20;

std::atomic<uint64_t> handled{0};
void counting_tick(Regs&) { handled.fetch_add(1); }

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
