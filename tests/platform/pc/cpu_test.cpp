// The vector table: a hook that passes calls on to the handler it replaced.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {
int calls_old = 0, calls_hook = 0;
IntHandler saved = nullptr;
void old_handler(Regs& r) { calls_old++; r.ax = 0x1234; }
void hook(Regs& r) {
    calls_hook++;
    if (r.ah() == 0x0E) saved(r);
}
}  // namespace

TEST(Vectors, HookPassesOnToTheHandlerItReplaced) {
    platform_set_vector(0x60, old_handler);
    saved = platform_get_vector(0x60);
    platform_set_vector(0x60, hook);
    Regs r;
    r.set_ah(0x0E);
    platform_int(0x60, r);
    EXPECT_EQ(calls_hook, 1);
    EXPECT_EQ(calls_old, 1);
    EXPECT_EQ(r.ax, 0x1234);
    Regs q;
    q.set_ah(0x02);
    platform_int(0x60, q);
    EXPECT_EQ(calls_old, 1);
    platform_set_vector(0x60, saved);
    EXPECT_EQ(platform_get_vector(0x60), &old_handler);
}

TEST(Vectors, EmptyVectorDoesNothing) {
    Regs r;
    r.ax = 7;
    platform_int(0x61, r);
    EXPECT_EQ(r.ax, 7);
}
