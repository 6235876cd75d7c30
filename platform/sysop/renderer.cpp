// The sysop's terminal: which one it is, raw mode and putting it back, the
// renderer that mirrors the virtual screen onto it, and the reader that turns
// its keys into BIOS key words.
//
// The screen appears at the terminal's top left (rows 1-25, columns 1-80 in
// the terminal's 1-based addressing); a smaller terminal shows what fits.
// Cells are CP437 and become UTF-8; attributes become SGR colours (bright
// foregrounds as 90-97, blink as 5).  A frame is drawn at most ~30 times a
// second and only when the screen's generation moved; it redraws only the
// cells that differ from what the terminal shows, in one large write.
//
// The terminal is the one found at start, or one handed over at run time by
// `glyphdoor --attach` (attach.cpp), which the sysop's detach key (Ctrl-]),
// a hang-up or failed writes give back while the door runs on.  Either way
// it is drawn whole when taken and then only where cells change.
//
// Writes never wait on a descriptor of our own (O_NONBLOCK; taken off while
// a child program has the terminal): a frame the terminal has not taken yet
// stays pending and no new frame is made until it has, so a slow terminal
// gets fewer frames and a vanished one is noticed, and neither holds up the
// door.  Putting a terminal back waits for it at most half a second.
//
// Threads: the draw thread and the key thread run while a terminal is
// attached.  Both park while a child program owns the terminal.  Everything
// they share with the foreground and the attach thread is under term_mutex
// or atomic.
//
// The terminal is put back (attributes reset, cursor shown, below the
// screen, the original termios) by console_stop, which the exit path and
// platform_stop run, and on detach; a fatal signal restores the termios from
// its handler with async-signal-safe calls only, removes the node's socket,
// then lets the signal take its course.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/pc/pc.h"
#include "platform/sysop/sysop.h"

// ---------------------------------------------------------------- frames

namespace {
constexpr int kRows = 25;
constexpr int kCols = 80;
// PC colour order to ANSI colour order (the mapping is its own inverse).
constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

void append_number(std::string* out, int n) {
    char buf[12];
    int len = 0;
    do {
        buf[len++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (len > 0) out->push_back(buf[--len]);
}

void append_move(std::string* out, int row, int col) {
    out->append("\x1b[");
    append_number(out, row + 1);
    out->push_back(';');
    append_number(out, col + 1);
    out->push_back('H');
}
}  // namespace

void renderer_sgr(uint8_t attr, std::string* out) {
    out->append("\x1b[0;");
    append_number(out, (attr & 0x08 ? 90 : 30) + kPcToAnsi[attr & 7]);
    out->push_back(';');
    append_number(out, 40 + kPcToAnsi[(attr >> 4) & 7]);
    if (attr & 0x80) out->append(";5");
    out->push_back('m');
}

void renderer_frame(RendererState* st, const VideoScreen* now, std::string* out) {
    int rows = st->rows < kRows ? st->rows : kRows;
    int cols = st->cols < kCols ? st->cols : kCols;
    size_t start = out->size();
    if (!st->valid) {
        out->append("\x1b[0m\x1b[H\x1b[2J");
        st->attr = -1;
    }
    int at_row = -1, at_col = -1;  // where the terminal's cursor is, -1 unknown
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < cols; c++) {
            uint8_t ch = now->chars[r][c];
            uint8_t attr = now->attrs[r][c];
            if (st->valid && st->shown.chars[r][c] == ch && st->shown.attrs[r][c] == attr) continue;
            if (at_row != r || at_col != c) append_move(out, r, c);
            if (st->attr != attr) {
                renderer_sgr(attr, out);
                st->attr = attr;
            }
            char glyph[4];
            out->append(glyph, cp437_utf8(ch, glyph));
            st->shown.chars[r][c] = ch;
            st->shown.attrs[r][c] = attr;
            at_row = r;
            // After the terminal's last column it waits to wrap: place the
            // cursor again rather than trust where it is.
            at_col = c + 1 < st->cols ? c + 1 : -1;
        }
    }
    bool drew = out->size() > start || !st->valid;
    st->valid = true;
    if (!drew && st->cursor_row == now->row && st->cursor_col == now->col) return;
    if (now->row < st->rows && now->col < st->cols) {
        append_move(out, now->row, now->col);
        out->append("\x1b[?25h");
    } else {
        out->append("\x1b[?25l");  // the cursor is off the part of the screen shown
    }
    st->cursor_row = now->row;
    st->cursor_col = now->col;
    if (drew) {
        // Hide the cursor while the cells change, so it does not flicker
        // across the screen.
        out->insert(start, "\x1b[?25l");
    }
}

// ---------------------------------------------------------------- the terminal

namespace {
constexpr auto kFrameInterval = std::chrono::milliseconds(33);
// How long the screen must stay unchanged before a frame goes out early.
constexpr auto kSettle = std::chrono::milliseconds(2);
constexpr int kLoneEscMs = 50;
// How long a last frame or the text that puts the terminal back may wait for
// a terminal that takes bytes slowly; after that it is left as it is.
constexpr int kFinalWriteMs = 500;
// The sysop's own key on a terminal handed over at run time (Ctrl-], as
// telnet has it): it detaches the terminal and leaves the door running.  The
// door itself has no use for it.
constexpr uint8_t kDetachByte = 0x1D;

struct SysopTerminal {
    bool present = false;
    int in_fd = -1, out_fd = -1;
    int own_fd = -1;          // opened or taken here (closed at stop); -1 when it is stdin/stdout
    struct termios saved {};  // the mode it had when we took it
    // O_NONBLOCK was put on own_fd here (taken off while a child program has
    // it and when the terminal is given back).  Writes never wait then: a
    // frame the terminal cannot take yet stays pending and later frames are
    // skipped until it has, so a slow terminal never holds up the door.
    bool nonblocking = false;
    bool detachable = false;  // handed over at run time: the detach key and a hang-up let it go
    int wake_pipe[2] = {-1, -1};
    std::thread* draw_thread = nullptr;
    std::thread* key_thread = nullptr;
    // Under term_mutex:
    bool stopping = false;
    bool pause = false;  // a child program owns the terminal
    bool draw_parked = false, key_parked = false;
    bool key_done = false;    // the key thread ended (the terminal hung up)
    bool dead = false;        // writes failed: the terminal has gone
    bool detach_key = false;  // the sysop pressed the detach key
    std::string pending;      // bytes of the last frame the terminal has not taken yet
    RendererState render;
};

std::mutex term_mutex;
std::condition_variable term_cv;
SysopTerminal term;
std::atomic<bool> invalidate_request{false};
std::atomic<bool> bell_request{false};
std::atomic<bool> console_attached{false};  // term.present, for the bell without the lock
bool atexit_registered = false;

// The fatal-signal path reads only these.  The handlers stay installed from
// the first terminal or listening socket to the final stop; fatal_armed says
// whether a terminal is there to put back.
volatile sig_atomic_t fatal_armed = 0;
bool fatal_installed = false;
int fatal_in_fd = -1, fatal_out_fd = -1;
struct termios fatal_saved {};
struct sigaction previous_actions[NSIG] {};
// The signals whose default action ends the process and that nothing else
// here handles (SIGHUP, SIGTERM and SIGINT go through the door's own exit).
constexpr int kFatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT, SIGSYS, SIGXCPU, SIGXFSZ};

// Write what the terminal takes without waiting; the rest stays pending.  A
// failed write (the terminal hung up) marks it dead.
void flush_locked() {
    while (!term.pending.empty() && !term.dead) {
        ssize_t w = write(term.out_fd, term.pending.data(), term.pending.size());
        if (w > 0) {
            term.pending.erase(0, size_t(w));
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        term.dead = true;
        term.pending.clear();
        attach_wake();
    }
}

// The same, waiting up to ms for the terminal to take them.  What is still
// pending then is dropped, and the next frame draws everything again.
void flush_waiting_locked(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        flush_locked();
        if (term.pending.empty() || term.dead) return;
        auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            term.pending.clear();
            term.render.valid = false;
            return;
        }
        struct pollfd pfd = {term.out_fd, POLLOUT, 0};
        poll(&pfd, 1, int(left));
    }
}

void queue_waiting_locked(const char* text, size_t n) {
    if (term.dead) return;
    term.pending.append(text, n);
    flush_waiting_locked(kFinalWriteMs);
}

void set_nonblocking(int fd, bool on) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return;
    int want = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (want != flags) fcntl(fd, F_SETFL, want);
}

void set_raw(int fd, const struct termios& original) {
    struct termios t = original;
    // No signals from the keyboard either: Ctrl-C and Ctrl-Z are keys for
    // the door, as on the PC, and a suspended door would leave the
    // terminal raw under the shell.
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

void query_size(RendererState* st) {
    struct winsize ws {};
    int rows = kRows, cols = kCols;
    if (ioctl(term.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
        rows = ws.ws_row;
        cols = ws.ws_col;
    }
    if (rows != st->rows || cols != st->cols) {
        st->rows = rows;
        st->cols = cols;
        st->valid = false;
    }
}

uint64_t drawn_generation = ~uint64_t(0);  // the screen's generation the terminal shows (term_mutex)

bool draw_requested() { return bell_request.load() || invalidate_request.load(); }

// Wake the draw thread wherever it sleeps: on term_cv, or for a change of
// the screen.
void wake_draw_thread() {
    term_cv.notify_all();
    video_wake_watcher();
}

// Draw what changed.  Caller holds term_mutex (the draw thread, or the
// foreground once the threads are parked or gone).  While the terminal has
// not taken the previous frame, no new one is made: the screen's changes
// wait in the virtual screen and the next frame brings them all at once.
void draw_locked(bool force) {
    if (term.dead || term.out_fd < 0) return;
    flush_locked();
    if (!term.pending.empty()) return;
    VideoScreen* s = platform_screen();
    static VideoScreen now;
    if (invalidate_request.exchange(false)) term.render.valid = false;
    query_size(&term.render);
    bool bell = bell_request.load();
    if (!force && term.render.valid && video_generation(s) == drawn_generation && !bell) return;
    bell = bell_request.exchange(false);
    video_snapshot(s, &now);
    drawn_generation = now.generation;
    renderer_frame(&term.render, &now, &term.pending);
    if (bell) term.pending.push_back('\a');
    flush_locked();
}

void draw_main() {
    pthread_setname_np(pthread_self(), "sysop-draw");
    std::unique_lock<std::mutex> g(term_mutex);
    // When the last frame went out, and whether the last pass drew one.
    auto last_frame = std::chrono::steady_clock::now();
    bool drew = false;
    while (!term.stopping) {
        if (term.pause) {
            term.draw_parked = true;
            term_cv.notify_all();
            term_cv.wait(g, [] { return term.stopping || !term.pause; });
            term.draw_parked = false;
            continue;
        }
        if (!term.pending.empty()) {
            // A terminal that has not taken the last frame: look again a
            // frame later.
            term_cv.wait_for(g, kFrameInterval, [] { return term.stopping || term.pause; });
        } else if (!term.render.valid) {
            // A terminal whose picture is no longer known (after a child
            // program) is drawn whole a frame later, once the door has put
            // its screen back.
            term_cv.wait_for(g, kFrameInterval, [] { return term.stopping || term.pause; });
        } else if (drew && std::chrono::steady_clock::now() < last_frame + kFrameInterval) {
            // A screen that keeps changing (a picture, a paced piece's
            // slices) is drawn once a frame, with one wake-up for it: the
            // rest of the frame's interval is slept first, and whatever
            // changed meanwhile is drawn then (nothing, if nothing did).
            term_cv.wait_until(g, last_frame + kFrameInterval, [] { return term.stopping || term.pause; });
        } else {
            // Asleep until the screen changes (or a bell or a redraw is
            // asked for): an idle door draws nothing and wakes nobody.
            uint32_t ticket = video_watch_ticket();
            uint64_t drawn = drawn_generation;
            g.unlock();
            video_wait_change(ticket, drawn, draw_requested);
            g.lock();
            // Then the burst of changes that usually follows is let
            // settle, for at most a frame, so that a screen drawn in one
            // go (the menu) goes out as one frame within milliseconds and a
            // screen that keeps changing (a picture) gets ~30 frames a
            // second.
            auto first = std::chrono::steady_clock::now();
            uint64_t last = video_generation(platform_screen());
            while (!term.stopping && !term.pause) {
                term_cv.wait_for(g, kSettle, [] { return term.stopping || term.pause; });
                uint64_t now = video_generation(platform_screen());
                if (now == last || std::chrono::steady_clock::now() - first >= kFrameInterval) break;
                last = now;
            }
        }
        if (term.stopping || term.pause) continue;
        uint64_t shown = drawn_generation;
        draw_locked(false);
        drew = drawn_generation != shown;
        if (drew) last_frame = std::chrono::steady_clock::now();
    }
}

void key_loop();

void key_main() {
    pthread_setname_np(pthread_self(), "sysop-keys");
    key_loop();
    {
        std::lock_guard<std::mutex> g(term_mutex);
        term.key_done = true;
        term_cv.notify_all();
    }
    attach_wake();  // a terminal handed over at run time is let go
}

void key_loop() {
    KeyDecoder decoder;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(term_mutex);
            if (term.stopping) return;
            if (term.pause) {
                decoder = KeyDecoder{};  // half a sequence must not meet the child's keys
                term.key_parked = true;
                term_cv.notify_all();
                term_cv.wait(g, [] { return term.stopping || !term.pause; });
                term.key_parked = false;
                continue;
            }
        }
        struct pollfd fds[2] = {{term.in_fd, POLLIN, 0}, {term.wake_pipe[0], POLLIN, 0}};
        int n = poll(fds, 2, decoder.len > 0 ? kLoneEscMs : -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;
        if (n == 0) {
            key_decoder_timeout(&decoder, platform_key_push);
            continue;
        }
        if (fds[1].revents & POLLIN) {
            char drain[64];
            ssize_t r = read(term.wake_pipe[0], drain, sizeof drain);
            (void)r;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            uint8_t buf[256];
            ssize_t r = read(term.in_fd, buf, sizeof buf);
            if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (r <= 0) return;  // the terminal hung up: no more local keys
            size_t got = size_t(r);
            // term.detachable does not change while this thread runs.
            if (term.detachable) {
                if (const void* at = std::memchr(buf, kDetachByte, got)) {
                    key_decoder_feed(&decoder, buf, size_t(static_cast<const uint8_t*>(at) - buf), platform_key_push);
                    std::lock_guard<std::mutex> g(term_mutex);
                    term.detach_key = true;
                    return;
                }
            }
            key_decoder_feed(&decoder, buf, got, platform_key_push);
            continue;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return;
    }
}

void wake_key_thread() {
    if (term.wake_pipe[1] < 0) return;
    char b = 1;
    ssize_t w = write(term.wake_pipe[1], &b, 1);
    (void)w;
}

// Park both threads; false when one did not answer in time.
bool park_threads(std::unique_lock<std::mutex>& g) {
    term.pause = true;
    wake_draw_thread();
    wake_key_thread();
    return term_cv.wait_for(g, std::chrono::seconds(2), [] {
        return (term.draw_parked || !term.draw_thread) &&
               (term.key_parked || term.key_done || !term.key_thread);
    });
}

// The text that puts a terminal's look back: attributes reset, cursor shown.
constexpr char kResetLook[] = "\x1b[0m\x1b[?25h";

extern "C" void on_fatal_signal(int sig, siginfo_t* info, void*) {
    if (fatal_armed) {
        fatal_armed = 0;
        if (fatal_out_fd >= 0) {
            ssize_t w = write(fatal_out_fd, kResetLook, sizeof kResetLook - 1);
            (void)w;
            w = write(fatal_out_fd, "\r\n", 2);
            (void)w;
        }
        if (fatal_in_fd >= 0) tcsetattr(fatal_in_fd, TCSANOW, &fatal_saved);
    }
    attach_fatal_cleanup();
    // Hand the signal to whoever had it before (the default action, or a
    // sanitizer's report).  A fault raised by the processor happens again
    // when this handler returns; a signal sent by someone is sent again.
    sigaction(sig, &previous_actions[sig], nullptr);
    bool fault =
        (sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL) && info && info->si_code > 0;
    if (!fault) raise(sig);  // delivered when this handler returns
}

void install_fatal_handlers() {
    if (fatal_installed) return;
    fatal_installed = true;
    for (int sig : kFatalSignals) {
        struct sigaction sa {};
        sa.sa_sigaction = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO;
        sigaction(sig, &sa, &previous_actions[sig]);
    }
}

void uninstall_fatal_handlers() {
    fatal_armed = 0;
    if (!fatal_installed) return;
    fatal_installed = false;
    for (int sig : kFatalSignals) sigaction(sig, &previous_actions[sig], nullptr);
}

// The handler reads the fields only while fatal_armed is set.
void arm_fatal_terminal() {
    fatal_armed = 0;
    fatal_in_fd = term.in_fd;
    fatal_out_fd = term.out_fd;
    fatal_saved = term.saved;
    fatal_armed = 1;
    install_fatal_handlers();
}

void console_atexit() { console_stop(); }

// The terminal on standard input and output; false when they are not one.
bool choose_stdio(int* in_fd, int* out_fd, int* own_fd) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return false;
    // One read-write descriptor of our own, so that a child program gets the
    // terminal whole even when standard input was opened read-only.
    const char* name = ttyname(STDIN_FILENO);
    int fd = name ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (fd >= 0) {
        *in_fd = *out_fd = *own_fd = fd;
    } else {
        *in_fd = STDIN_FILENO;
        *out_fd = STDOUT_FILENO;
        *own_fd = -1;
    }
    return true;
}

bool same_device(int a, int b) {
    struct stat sa {
    }, sb{};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode) && sa.st_rdev == sb.st_rdev;
}

}  // namespace

// Never the caller's line: a board that runs the door on a terminal puts the
// caller on standard input and output.
bool console_is_callers_line(int fd) {
    return platform_line_is_stdio() && (same_device(fd, STDIN_FILENO) || same_device(fd, STDOUT_FILENO));
}

namespace {

bool choose_named(const char* path, int* in_fd, int* out_fd, int* own_fd) {
    int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (!isatty(fd) || console_is_callers_line(fd)) {
        close(fd);
        return false;
    }
    *in_fd = *out_fd = *own_fd = fd;
    return true;
}

// Make the terminal the sysop's: raw mode, the whole screen drawn, the draw
// and key threads started.  False (nothing kept) when it is no terminal.
bool take_terminal_locked(int in_fd, int out_fd, int own_fd, bool detachable) {
    struct termios saved {};
    if (tcgetattr(in_fd, &saved) != 0) return false;
    term.present = true;
    term.in_fd = in_fd;
    term.out_fd = out_fd;
    term.own_fd = own_fd;
    term.saved = saved;
    term.detachable = detachable;
    term.stopping = term.pause = term.dead = term.detach_key = false;
    term.draw_parked = term.key_parked = term.key_done = false;
    term.pending.clear();
    term.render = RendererState{};
    // Only a descriptor of our own: O_NONBLOCK on a shared one would reach
    // the program it is shared with.
    term.nonblocking = own_fd >= 0;
    if (term.nonblocking) set_nonblocking(own_fd, true);
    set_raw(in_fd, saved);
    arm_fatal_terminal();
    if (!atexit_registered) {
        atexit_registered = true;
        std::atexit(console_atexit);
    }
    if (pipe2(term.wake_pipe, O_CLOEXEC) != 0) term.wake_pipe[0] = term.wake_pipe[1] = -1;
    console_attached.store(true);
    draw_locked(true);
    term.draw_thread = new std::thread(draw_main);
    if (term.wake_pipe[0] >= 0) term.key_thread = new std::thread(key_main);
    return true;
}

// Stop the threads and put the terminal back.  idle_only: not while a child
// program has it (false then, nothing done).
bool shutdown_terminal(bool idle_only) {
    std::thread* draw = nullptr;
    std::thread* keys = nullptr;
    {
        std::unique_lock<std::mutex> g(term_mutex);
        if (!term.present || term.stopping) return false;
        if (idle_only && term.pause) return false;
        term.stopping = true;
        wake_draw_thread();
        wake_key_thread();
        draw = term.draw_thread;
        keys = term.key_thread;
        term.draw_thread = term.key_thread = nullptr;
    }
    auto finish = [](std::thread* t) {
        if (!t) return;
        if (t->joinable()) {
            if (t->get_id() == std::this_thread::get_id())
                t->detach();
            else
                t->join();
        }
        delete t;
    };
    finish(draw);
    finish(keys);
    std::unique_lock<std::mutex> g(term_mutex);
    if (!term.pause) {
        flush_waiting_locked(kFinalWriteMs);
        draw_locked(true);
        flush_waiting_locked(kFinalWriteMs);
    }
    term.pending.clear();
    std::string out = kResetLook;
    int below = term.render.rows < kRows ? term.render.rows : kRows;
    out.append("\x1b[");
    append_number(&out, below);
    out.append(";1H\r\n");
    queue_waiting_locked(out.data(), out.size());
    fatal_armed = 0;
    tcsetattr(term.in_fd, TCSANOW, &term.saved);
    if (term.nonblocking) set_nonblocking(term.own_fd, false);
    term.nonblocking = false;
    if (term.own_fd >= 0) close(term.own_fd);
    for (int& fd : term.wake_pipe) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    term.present = false;
    term.detachable = false;
    term.stopping = false;
    term.pending.clear();
    console_attached.store(false);
    bell_request.store(false);
    term.pause = false;
    term.in_fd = term.out_fd = term.own_fd = -1;
    return true;
}
}  // namespace

void platform_console_start(bool local_start) {
    std::unique_lock<std::mutex> g(term_mutex);
    if (term.present) return;
    int in_fd = -1, out_fd = -1, own_fd = -1;
    bool found = false;
    if (local_start) {
        found = choose_stdio(&in_fd, &out_fd, &own_fd);
    } else {
        const char* named = std::getenv("GLYPHDOOR_CONSOLE");
        if (named && *named) {
            found = choose_named(named, &in_fd, &out_fd, &own_fd);
        } else if (!platform_line_is_stdio()) {
            found = choose_stdio(&in_fd, &out_fd, &own_fd);
        }
    }
    if (!found) return;
    if (!take_terminal_locked(in_fd, out_fd, own_fd, false) && own_fd >= 0) close(own_fd);
}

bool console_is_sysop_terminal(int fd) {
    std::lock_guard<std::mutex> g(term_mutex);
    return term.present && same_device(fd, term.out_fd);
}

bool platform_console_size(int* rows, int* cols) {
    std::lock_guard<std::mutex> g(term_mutex);
    if (!term.present) return false;
    struct winsize ws {};
    if (ioctl(term.out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

bool platform_console_present() {
    std::lock_guard<std::mutex> g(term_mutex);
    return term.present;
}

void platform_console_bell() {
    // The draw thread writes it, so that it never lands inside a frame.
    if (console_attached.load()) {
        bell_request.store(true);
        video_wake_watcher();
    }
}

void platform_console_invalidate() {
    invalidate_request.store(true);
    video_touch(platform_screen());
    video_wake_watcher();
}

int console_release_for_child() {
    std::unique_lock<std::mutex> g(term_mutex);
    if (!term.present || term.pause || term.stopping) return -1;
    park_threads(g);
    flush_waiting_locked(kFinalWriteMs);
    draw_locked(true);  // the child starts on the screen the sysop saw last
    flush_waiting_locked(kFinalWriteMs);
    queue_waiting_locked(kResetLook, sizeof kResetLook - 1);
    term.pending.clear();
    tcsetattr(term.in_fd, TCSANOW, &term.saved);
    // Programs expect their terminal to wait for them.
    if (term.nonblocking) set_nonblocking(term.own_fd, false);
    return term.own_fd >= 0 ? term.own_fd : term.in_fd;
}

void console_resume_after_child() {
    {
        std::unique_lock<std::mutex> g(term_mutex);
        if (!term.present || !term.pause) return;
        if (term.nonblocking) set_nonblocking(term.own_fd, true);
        set_raw(term.in_fd, term.saved);
        term.dead = false;
        term.pending.clear();
        term.render.valid = false;  // the child wrote over it
        term.pause = false;
        term_cv.notify_all();
    }
    attach_wake();  // a detach that waited for the child
}

bool console_attach_terminal(int fd) {
    std::unique_lock<std::mutex> g(term_mutex);
    if (term.present || fd < 0 || !isatty(fd)) return false;
    return take_terminal_locked(fd, fd, fd, true);
}

bool console_detach_wanted() {
    std::lock_guard<std::mutex> g(term_mutex);
    return term.present && term.detachable && !term.pause && (term.detach_key || term.key_done || term.dead);
}

int console_detach_terminal() {
    {
        std::lock_guard<std::mutex> g(term_mutex);
        if (!term.present || !term.detachable) return -1;
    }
    return shutdown_terminal(true) ? 1 : 0;
}

void console_shutdown_terminal() { shutdown_terminal(false); }

void console_arm_fatal_signals() {
    std::lock_guard<std::mutex> g(term_mutex);
    install_fatal_handlers();
}

void console_stop() {
    attach_stop();  // the listening socket goes; an attached sysop is told
    shutdown_terminal(false);
    std::lock_guard<std::mutex> g(term_mutex);
    uninstall_fatal_handlers();
}
