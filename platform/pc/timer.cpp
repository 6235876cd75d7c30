// The timer thread that raises vector 08h, the idle wait that keeps the door's
// polling loops from burning the processor, the PC speaker ports, the signals
// the board sends, and bringing the machine up and down.
//
// One tick is GLYPHDOOR_TICK_MS milliseconds (default 55, the PC's 54.925 ms),
// so that tests of the carrier watch and the inactivity time-out run in
// seconds.  The tick handler runs with the interrupt lock held.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <pthread.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/line/line.h"
#include "platform/pc/pc.h"
#include "platform/sysop/sysop.h"

namespace {
using Clock = std::chrono::steady_clock;

unsigned tick_ms = 55;
std::atomic<uint64_t> ticks{0};
std::atomic<bool> running{false};
// Never destroyed: the process may end through exit() on any thread.
std::thread* timer_thread = nullptr;
std::thread* signal_thread = nullptr;
thread_local bool on_timer_thread = false;

// The idle wait: a waiter sleeps until the generation moves.  A wake-up
// touches the lock only while someone sleeps, so the line's handler may call
// it after every run it sends.
std::mutex idle_mutex;
std::condition_variable idle_cv;
std::atomic<uint64_t> idle_generation{0};
thread_local uint64_t idle_seen = 0;
std::atomic<int> tick_waiters{0};  // threads inside platform_idle_wait
std::atomic<int> long_waiters{0};  // threads inside platform_idle_wait_long
constexpr uint64_t kLongWaitTicks = 18;

// While the only waiters are long ones and no thread waits on ticks, the tick
// has no one to tell: the timer then sleeps until the next tick at which its
// handlers have something to do (their horizon) and raises every tick that
// fell due on the way, in order, so the count and what the handlers count
// come out as if each had come on time.  An event (platform_wake) or a
// tick-paced waiter ends the sleep; a thread about to act on an event first
// has the ticks it owes raised (platform_tick_catch_up).
std::mutex timer_mutex;
std::condition_variable timer_cv;
std::condition_variable caught_up_cv;
bool timer_kicked = false;  // timer_mutex
std::atomic<bool> timer_deferring{false};
// From a deferred sleep until the ticks it owes are raised.
std::atomic<bool> timer_owes{false};
// What the timer has raised, and from when it counts (timer_mutex).
uint64_t published_raised = 0;
Clock::time_point published_epoch{};
std::atomic<TickHorizonFn> horizon{nullptr};
// However far the horizon: about an hour of ticks at the PC's rate.
constexpr uint64_t kMaxDeferTicks = 1u << 16;

// Something a thread did that the handlers count, waiting for its place
// among the ticks a sleeping timer owes (platform_tick_between): it runs
// before the first tick due after `first`, and again before the first due
// after `last` when another came meanwhile (timer_mutex).
struct TickMark {
    void (*fn)() = nullptr;
    Clock::time_point first{}, last{};
    bool again = false;
};
TickMark tick_mark;

// The ticks raised together when nothing stands in the way are all that fell
// due, at most; a process that was stopped or starved for longer picks up its
// rhythm from now instead of racing through the ticks it missed.
constexpr uint64_t kMaxLateTicks = 4;

int signal_pipe[2] = {-1, -1};
std::atomic<void (*)()> hangup_handler{nullptr};
std::atomic<bool> hangup_done{false};

uint8_t port61 = 0;

void kick_timer() {
    if (!timer_deferring.load()) return;
    {
        std::lock_guard<std::mutex> g(timer_mutex);
        timer_kicked = true;
    }
    timer_cv.notify_one();
}

bool may_defer_ticks() { return long_waiters.load() > 0 && tick_waiters.load() == 0; }

// How many ticks after the last one raised the timer may sleep.
uint64_t ticks_to_horizon(uint64_t raised) {
    TickHorizonFn fn = horizon.load();
    if (!fn) return kLongWaitTicks - raised % kLongWaitTicks;
    uint64_t ahead = 1;
    {
        IrqGuard irq;
        ahead = fn();
    }
    return std::clamp<uint64_t>(ahead, 1, kMaxDeferTicks);
}

void publish_raised(uint64_t raised, Clock::time_point epoch) {
    {
        std::lock_guard<std::mutex> g(timer_mutex);
        published_raised = raised;
        published_epoch = epoch;
        timer_owes.store(false);
    }
    caught_up_cv.notify_all();
}

// Runs the marks whose place comes before `t` (a tick's due time, or the
// moment up to which every tick due has been raised).
void run_marks_before(Clock::time_point t) {
    for (;;) {
        void (*fn)() = nullptr;
        {
            std::lock_guard<std::mutex> g(timer_mutex);
            if (!tick_mark.fn || tick_mark.first >= t) return;
            fn = tick_mark.fn;
            if (tick_mark.again) {
                tick_mark.first = tick_mark.last;
                tick_mark.again = false;
            } else {
                tick_mark.fn = nullptr;
            }
        }
        IrqGuard irq;
        fn();
    }
}

void timer_main() {
    on_timer_thread = true;
    // Named, so that top -H and the benchmarks tell the door's threads apart.
    pthread_setname_np(pthread_self(), "timer");
    const auto period = std::chrono::milliseconds(tick_ms);
    auto epoch = Clock::now();
    uint64_t raised = 0;
    publish_raised(raised, epoch);
    // After an event the door is most likely busy: one ordinary tick before
    // the timer looks at deferring again, so that a waiter leaving its long
    // wait for that event is seen gone.
    bool plain_next = false;
    while (running.load()) {
        // An event from here on ends a deferred sleep, even one that came
        // before the sleep began (its kick found no sleeper to wake).
        const uint64_t events_seen = idle_generation.load();
        uint64_t ahead = !plain_next && may_defer_ticks() ? ticks_to_horizon(raised) : 1;
        bool deferred = ahead > 1;
        plain_next = false;
        uint64_t target = raised + ahead;
        auto when = epoch + period * target;
        if (deferred) {
            std::unique_lock<std::mutex> g(timer_mutex);
            timer_kicked = false;
            timer_owes.store(true);
            timer_deferring.store(true);
            // Looked at again under the lock: a waiter that came (or an
            // event that fired) before the flag was up cannot kick us.
            auto woken = [&] { return timer_kicked || !running.load() || idle_generation.load() != events_seen; };
            bool kicked = !may_defer_ticks() || timer_cv.wait_until(g, when, woken);
            timer_deferring.store(false);
            if (kicked) plain_next = true;
        } else {
            std::this_thread::sleep_until(when);
        }
        if (!running.load()) break;
        const auto now = Clock::now();
        uint64_t due = uint64_t((now - epoch) / period);
        if (due <= raised) {  // kicked before the next tick was due
            run_marks_before(now);
            publish_raised(raised, epoch);
            continue;
        }
        // A suspended process or a loaded machine must not make the tick
        // race to catch up: it resumes its normal rhythm from now.
        uint64_t allowed = (deferred ? ahead : 0) + kMaxLateTicks;
        if (due - raised > allowed) {
            epoch += period * (due - raised - 1);
            due = raised + 1;
        }
        bool news_due = tick_waiters.load() > 0;
        bool told = horizon.load() != nullptr;
        for (; raised < due && running.load(); raised++) {
            run_marks_before(epoch + period * (raised + 1));
            {
                IrqGuard irq;
                Regs r;
                platform_int(kVecTimer, r);
            }
            uint64_t n = ticks.fetch_add(1) + 1;
            // Only tick-paced waiters need every tick; handlers that said
            // what they do wake the others themselves, and without them the
            // others hear from the tick about once a second.
            if (!told && n % kLongWaitTicks == 0) news_due = true;
        }
        // Every tick due by `now` is raised: what came before it has its place.
        run_marks_before(now);
        publish_raised(raised, epoch);
        if (news_due) platform_wake();
    }
    run_marks_before(Clock::time_point::max());
    publish_raised(raised, epoch);
}

extern "C" void on_signal(int sig) {
    unsigned char b = uint8_t(sig);
    ssize_t n = write(signal_pipe[1], &b, 1);
    (void)n;
}

void signal_main() {
    pthread_setname_np(pthread_self(), "signals");
    for (;;) {
        unsigned char sig = 0;
        ssize_t n = read(signal_pipe[0], &sig, 1);
        if (n <= 0) return;
        if (sig == 0) return;  // platform_stop
        if (sig == SIGINT) {
            // Ctrl-C from outside: the break vector decides, as on the PC.
            IrqGuard irq;
            Regs r;
            platform_int(kVecBreak, r);
            platform_wake();
            continue;
        }
        if (!hangup_done.exchange(true)) {
            if (auto h = hangup_handler.load()) h();
        }
        platform_wake();
    }
}
}  // namespace

unsigned platform_tick_ms() { return tick_ms; }

uint64_t platform_tick_count() {
    platform_tick_catch_up();
    return ticks.load();
}

TickHorizonFn platform_set_tick_horizon(TickHorizonFn fn) {
    TickHorizonFn previous = horizon.exchange(fn);
    kick_timer();
    return previous;
}

void platform_tick_horizon_changed() { kick_timer(); }

void platform_tick_catch_up() {
    if (!timer_owes.load() || on_timer_thread || cpu_irq_held_here()) return;
    std::unique_lock<std::mutex> g(timer_mutex);
    if (!timer_owes.load()) return;
    const auto period = std::chrono::milliseconds(tick_ms);
    const auto epoch = published_epoch;
    const uint64_t due = uint64_t((Clock::now() - epoch) / period);
    if (due <= published_raised) return;
    timer_kicked = true;
    timer_cv.notify_one();
    // Bounded: a handler the timer runs may itself wait a moment for the
    // thread that asks here (the warning bell for a line that is full).
    caught_up_cv.wait_for(g, period * 4 + std::chrono::milliseconds(500), [&] {
        return published_raised >= due || published_epoch != epoch || !running.load();
    });
}

void platform_tick_between(void (*fn)()) {
    if (!on_timer_thread && !cpu_irq_held_here()) {
        std::unique_lock<std::mutex> g(timer_mutex);
        const auto now = Clock::now();
        const auto period = std::chrono::milliseconds(tick_ms);
        bool owed = timer_owes.load() && uint64_t((now - published_epoch) / period) > published_raised;
        if (owed && (!tick_mark.fn || tick_mark.fn == fn)) {
            // Its place is kept; the timer is not woken for it.
            if (!tick_mark.fn) {
                tick_mark.fn = fn;
                tick_mark.first = now;
            } else {
                tick_mark.last = now;
                tick_mark.again = true;
            }
            return;
        }
        g.unlock();
        // Another mark waits: this one gets its place the older way.
        if (owed) platform_tick_catch_up();
    }
    IrqGuard irq;
    fn();
}

void platform_wake() {
    idle_generation.fetch_add(1);
    // Each waiter is counted before it looks at the generation.
    if (tick_waiters.load() + long_waiters.load() > 0) {
        { std::lock_guard<std::mutex> g(idle_mutex); }
        idle_cv.notify_all();
    }
    kick_timer();
}

namespace {
void idle_wait_for(unsigned ms, bool long_wait) {
    line_flush_for_wait(long_wait);
    {
        std::unique_lock<std::mutex> g(idle_mutex);
        if (idle_generation.load() == idle_seen) {
            idle_cv.wait_for(g, std::chrono::milliseconds(ms), [] { return idle_generation.load() != idle_seen; });
        }
    }
    idle_seen = idle_generation.load();
}
}  // namespace

void platform_idle_wait() {
    tick_waiters.fetch_add(1);
    kick_timer();  // a deferring timer goes back to every tick
    idle_wait_for(tick_ms * 2 + 1, false);
    tick_waiters.fetch_sub(1);
}

void platform_idle_wait_long(unsigned max_ms) {
    long_waiters.fetch_add(1);
    uint64_t before = idle_seen;
    idle_wait_for(std::max(max_ms, 1u), true);
    // No kick on the way out: an event that ended the wait kicked the timer
    // already (it then gives an ordinary tick before deferring again), and a
    // wait that timed out goes back to waiting.  The ticks owed before the
    // event are raised before the waiter acts on it.
    long_waiters.fetch_sub(1);
    if (idle_seen != before) platform_tick_catch_up();
}

void platform_delay_ms(unsigned ms) {
    line_flush_for_wait(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void platform_on_hangup(void (*handler)()) { hangup_handler.store(handler); }

uint8_t speaker_inb(uint16_t port) { return port == 0x61 ? port61 : 0; }

void speaker_outb(uint16_t port, uint8_t value) {
    if (port != 0x61) return;  // the divisor and the timer mode only shape the tone
    bool was_on = (port61 & 3) == 3;
    port61 = value;
    if (!was_on && (value & 3) == 3) platform_console_bell();
}

void platform_start() {
    if (running.exchange(true)) return;
    if (const char* v = std::getenv("GLYPHDOOR_TICK_MS")) {
        long n = std::strtol(v, nullptr, 10);
        if (n >= 1 && n <= 10000) tick_ms = unsigned(n);
    }
    clock_init_from_environment();
    video_install_defaults();
    keyboard_install_defaults();
    console_install_defaults();

    // A board (or a sysop's wrapper) may start the door with signals it
    // relies on ignored or blocked, and both are inherited across exec: an
    // ignored SIGCHLD makes the kernel reap every child at once, so waiting
    // for the packer or the protocol driver finds no child to wait for; a
    // blocked SIGHUP or SIGTERM never tells the door that the caller has gone.
    signal(SIGCHLD, SIG_DFL);
    sigset_t relied_on;
    sigemptyset(&relied_on);
    for (int sig : {SIGCHLD, SIGHUP, SIGTERM, SIGINT}) sigaddset(&relied_on, sig);
    pthread_sigmask(SIG_UNBLOCK, &relied_on, nullptr);

    if (pipe(signal_pipe) == 0) {
        struct sigaction sa {};
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGHUP, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        sigaction(SIGINT, &sa, nullptr);
        signal(SIGPIPE, SIG_IGN);
        signal_thread = new std::thread(signal_main);
    }
    // Under a file-size limit a write comes back short (EFBIG) instead of
    // ending the door with the caller's record half written.
    signal(SIGXFSZ, SIG_IGN);
    timer_thread = new std::thread(timer_main);
}

void platform_stop() {
    if (!running.exchange(false)) return;
    kick_timer();
    auto finish = [](std::thread* t) {
        if (!t || !t->joinable()) return;
        if (t->get_id() == std::this_thread::get_id()) t->detach();
        else t->join();
    };
    finish(timer_thread);
    if (signal_thread) {
        unsigned char z = 0;
        ssize_t n = write(signal_pipe[1], &z, 1);
        (void)n;
        finish(signal_thread);
    }
    platform_uart_detach();
    console_stop();
}
