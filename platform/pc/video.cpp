// The virtual 80 x 25 text screen and the video BIOS services over it.
//
// Coordinates are 0-based (row 0..24, column 0..79), as the BIOS takes them.
// Cells hold CP437 bytes and PC attributes (low nibble foreground with the
// intensity bit, bits 4-6 background, bit 7 blink).
//
// Every primitive takes the screen lock for the length of one call: the
// foreground changes the screen a few calls per line shown while the renderer
// thread copies it, so the lock is almost never contended (the console's
// windowed writes hold it for one whole write, some tens of microseconds for
// a display's largest piece).  Every change bumps `generation`, which is how
// the renderer knows there is something to draw.  The cursor is always kept
// on the screen: a BIOS call asking for a place outside it is clamped, so
// that no later write can land outside the cells.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "platform/pc/pc.h"

namespace {
constexpr int kRows = 25;
constexpr int kCols = 80;

// One lock for every screen: there is one real screen, and the few a test
// makes never race with it.  It is held for a few cells' work at a time and
// taken several times for each line a picture shows, so it is a spin lock
// (one atomic exchange to take, a plain store to give back) that yields
// when the renderer holds it longer.
class ScreenLock {
public:
    void lock() {
        while (held_.exchange(true, std::memory_order_acquire)) {
            for (int spins = 0; held_.load(std::memory_order_relaxed); spins++) {
                if (spins < 100) cpu_relax();
                else std::this_thread::yield();
            }
        }
    }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};
ScreenLock screen_lock;

VideoScreen local_screen;

// The renderer sleeping in video_wait_change, and what wakes it.
std::atomic<bool> watcher_asleep{false};
std::atomic<uint32_t> watch_sequence{0};

// After a change of s, under the lock: the watcher learns of it when it sleeps.
void changed(VideoScreen* s) {
    s->generation++;
    if (s == &local_screen && watcher_asleep.load(std::memory_order_relaxed)) video_wake_watcher();
}

int clamp_row(int row) { return std::clamp(row, 0, kRows - 1); }
int clamp_col(int col) { return std::clamp(col, 0, kCols - 1); }

// The scroll of a window by `lines` (0 or more than its height: blank it).
// Caller holds the lock.
void scroll_locked(VideoScreen* s, int lines, uint8_t attr, int top, int left, int bottom, int right) {
    top = clamp_row(top);
    bottom = clamp_row(bottom);
    left = clamp_col(left);
    right = clamp_col(right);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    int width = right - left + 1;
    if (lines <= 0 || lines > height) lines = height;
    if (width == kCols && lines < height) {
        // Whole rows are contiguous: one move each for cells and attributes
        // (the window scroll of every line a picture shows).
        size_t bytes = size_t(height - lines) * kCols;
        std::memmove(&s->chars[top][0], &s->chars[top + lines][0], bytes);
        std::memmove(&s->attrs[top][0], &s->attrs[top + lines][0], bytes);
    } else {
        for (int row = top; row + lines <= bottom; row++) {
            std::memcpy(&s->chars[row][left], &s->chars[row + lines][left], size_t(width));
            std::memcpy(&s->attrs[row][left], &s->attrs[row + lines][left], size_t(width));
        }
    }
    for (int row = bottom - lines + 1; row <= bottom; row++) {
        std::memset(&s->chars[row][left], ' ', size_t(width));
        std::memset(&s->attrs[row][left], attr, size_t(width));
    }
    changed(s);
}

// The cursor fields are plain members that tests (and the kit's tests) may
// set directly; a cell access never trusts them.
void keep_cursor_on_screen(VideoScreen* s) {
    if (s->row >= kRows) s->row = kRows - 1;
    if (s->col >= kCols) s->col = kCols - 1;
}

// The BIOS line feed: down one row, or scroll the whole screen on the last
// one with the attribute found under the cursor (as the PC BIOS does).
void line_feed_locked(VideoScreen* s) {
    if (s->row < kRows - 1) {
        s->row++;
    } else {
        scroll_locked(s, 1, s->attrs[s->row][s->col], 0, 0, kRows - 1, kCols - 1);
    }
}
}  // namespace

VideoScreen::VideoScreen() {
    for (auto& r : chars)
        for (auto& c : r) c = ' ';
    for (auto& r : attrs)
        for (auto& a : r) a = 7;
}

VideoScreen* platform_screen() { return &local_screen; }

void video_set_cursor(VideoScreen* s, int row, int col) {
    std::lock_guard<ScreenLock> g(screen_lock);
    s->row = uint8_t(clamp_row(row));
    s->col = uint8_t(clamp_col(col));
    changed(s);
}

void video_get_cursor(VideoScreen* s, int* row, int* col) {
    std::lock_guard<ScreenLock> g(screen_lock);
    *row = s->row;
    *col = s->col;
}

void video_read_cell(VideoScreen* s, uint8_t* ch, uint8_t* attr) {
    std::lock_guard<ScreenLock> g(screen_lock);
    keep_cursor_on_screen(s);
    *ch = s->chars[s->row][s->col];
    *attr = s->attrs[s->row][s->col];
}

void video_scroll_up(VideoScreen* s, int lines, uint8_t attr, int top, int left, int bottom, int right) {
    std::lock_guard<ScreenLock> g(screen_lock);
    scroll_locked(s, lines, attr, top, left, bottom, right);
}

void video_write_char_attr(VideoScreen* s, uint8_t ch, uint8_t attr, int count) {
    std::lock_guard<ScreenLock> g(screen_lock);
    // The BIOS writes on through the following rows; it stops at the end of
    // the screen here instead of running into memory past it.
    int first = s->row * kCols + s->col;
    int last = std::min(first + std::max(count, 0), kRows * kCols);
    for (int i = first; i < last; i++) {
        s->chars[i / kCols][i % kCols] = ch;
        s->attrs[i / kCols][i % kCols] = attr;
    }
    if (last > first) changed(s);
}

int video_write_run(VideoScreen* s, int row, int col, const uint8_t* bytes, int n, uint8_t attr) {
    std::lock_guard<ScreenLock> g(screen_lock);
    row = clamp_row(row);
    col = clamp_col(col);
    n = std::clamp(n, 0, kCols - col);
    if (n == 0) return 0;
    std::memcpy(&s->chars[row][col], bytes, size_t(n));
    std::memset(&s->attrs[row][col], attr, size_t(n));
    changed(s);
    return n;
}

void video_teletype(VideoScreen* s, uint8_t ch) {
    if (ch == 0x07) {
        platform_console_bell();
        return;
    }
    std::lock_guard<ScreenLock> g(screen_lock);
    keep_cursor_on_screen(s);
    switch (ch) {
        case '\r':
            s->col = 0;
            break;
        case '\n':
            line_feed_locked(s);
            break;
        case 0x08:
            if (s->col > 0) s->col--;
            break;
        default:
            s->chars[s->row][s->col] = ch;
            if (s->col < kCols - 1) {
                s->col++;
            } else {
                s->col = 0;
                line_feed_locked(s);
            }
            break;
    }
    changed(s);
}

void video_snapshot(VideoScreen* s, VideoScreen* out) {
    std::lock_guard<ScreenLock> g(screen_lock);
    std::memcpy(out->chars, s->chars, sizeof out->chars);
    std::memcpy(out->attrs, s->attrs, sizeof out->attrs);
    out->row = s->row;
    out->col = s->col;
    out->generation = s->generation;
}

void video_wake_watcher() {
    watcher_asleep.store(false);
    watch_sequence.fetch_add(1);
    watch_sequence.notify_all();
}

uint32_t video_watch_ticket() { return watch_sequence.load(); }

void video_wait_change(uint32_t sequence, uint64_t seen, bool (*pending)()) {
    watcher_asleep.store(true);
    // The writer bumps the generation under the lock and then looks at
    // watcher_asleep; reading the generation under the lock after setting
    // it means one of the two sees the other.
    if (video_generation(&local_screen) == seen && !(pending && pending())) watch_sequence.wait(sequence);
    watcher_asleep.store(false);
}

uint64_t video_generation(VideoScreen* s) {
    std::lock_guard<ScreenLock> g(screen_lock);
    return s->generation;
}

void video_lock() { screen_lock.lock(); }
void video_unlock() { screen_lock.unlock(); }
void video_changed_locked(VideoScreen* s) { changed(s); }

void video_touch(VideoScreen* s) {
    std::lock_guard<ScreenLock> g(screen_lock);
    changed(s);
}

// ---------------------------------------------------------------- int 10h

namespace {
void bios_set_cursor(Regs& r) { video_set_cursor(platform_screen(), r.dh(), r.dl()); }

void bios_read_cursor(Regs& r) {
    int row = 0, col = 0;
    video_get_cursor(platform_screen(), &row, &col);
    r.set_dh(uint8_t(row));
    r.set_dl(uint8_t(col));
    r.cx = 0x0607;  // the colour adapter's underline cursor shape
}

void bios_scroll_up(Regs& r) {
    video_scroll_up(platform_screen(), r.al(), r.bh(), r.ch(), r.cl(), r.dh(), r.dl());
}

void bios_read_cell(Regs& r) {
    uint8_t ch = 0, attr = 0;
    video_read_cell(platform_screen(), &ch, &attr);
    r.set_ah(attr);
    r.set_al(ch);
}

void bios_write_cell(Regs& r) { video_write_char_attr(platform_screen(), r.al(), r.bl(), r.cx); }

void bios_teletype(Regs& r) { video_teletype(platform_screen(), r.al()); }

void bios_write_string(Regs& r) {
    if (r.al() != 0 || !r.ptr) return;  // only the attribute form, cursor left alone
    r.cx = uint16_t(video_write_run(platform_screen(), r.dh(), r.dl(), static_cast<const uint8_t*>(r.ptr), r.cx, r.bl()));
    r.carry = false;
}

struct VideoService {
    uint8_t function;
    void (*run)(Regs& r);
};
constexpr VideoService kVideoServices[] = {
    {.function = 0x02, .run = bios_set_cursor}, {.function = 0x03, .run = bios_read_cursor},
    {.function = 0x06, .run = bios_scroll_up},  {.function = 0x08, .run = bios_read_cell},
    {.function = 0x09, .run = bios_write_cell}, {.function = 0x0E, .run = bios_teletype},
    {.function = 0x13, .run = bios_write_string},
};
}  // namespace

void bios_video_handler(Regs& r) {
    for (const VideoService& s : kVideoServices) {
        if (s.function == r.ah()) {
            s.run(r);
            return;
        }
    }
    // Modes, palettes and pages the door never asks for: nothing happens.
}

void video_install_defaults() { platform_set_vector(kVecVideo, bios_video_handler); }
