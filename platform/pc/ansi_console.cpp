// The console driver of the local screen: an ANSI.SYS-style interpreter that
// turns the bytes of DOS character output into video BIOS calls, and the
// default int 21h handler that feeds it.
//
// Every screen effect is an int 10h call made through the vector table, never
// a direct write to the screen, so that the door's video hook sees each one
// (it keeps the status rows by clamping scrolls and cursor moves).  Sequence
// parameters are 1-based as ANSI.SYS reads them; the BIOS calls are 0-based.
//
// The parser is a state/transition table over byte classes (in the manner of
// ECMA-48's parser model); one switch performs the actions and a table of
// final bytes names the commands.  State lives in the AnsiConsole record, so
// a sequence may arrive split across any number of calls.  Unknown or
// malformed sequences are dropped; C0 controls inside a sequence are carried
// out as a terminal would.
//
// The same parser also drives the windowed writes (ansi_console_write_window):
// there the screen effects are the default int 10h services as the door's
// hooks shape them, done on a working copy of the cells instead of a call
// each.  The window's rows sit in a tall buffer where scrolling the window
// is one step down it, so a picture's line feeds cost no move of the screen;
// the copy goes back to the screen once per write.  The actions are
// templates over the two ways of reaching the screen, so both take exactly
// the same steps.
#include <algorithm>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/platform.h"
#include "platform/pc/pc.h"

namespace {
constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kParamMax = 9999;
constexpr int kMaxParams = int(sizeof(AnsiConsole{}.params) / sizeof(int));

// The parser's table is in platform.h, shared with the caller's cells filter.
using namespace ansi_parser;


// ---------------------------------------------------------------- commands

enum Command : uint8_t {
    cursor_up,
    cursor_down,
    cursor_forward,
    cursor_back,
    cursor_position,
    erase_display,
    erase_line,
    select_graphic,
    save_cursor,
    restore_cursor,
};

struct FinalByte {
    uint8_t final;
    Command command;
};
// Sorted by final byte.  Everything not here (device status report 6n,
// modes h and l, ...) is dropped: the local screen answers nobody.
constexpr FinalByte kFinals[] = {
    {.final = 'A', .command = cursor_up},       {.final = 'B', .command = cursor_down},
    {.final = 'C', .command = cursor_forward},  {.final = 'D', .command = cursor_back},
    {.final = 'H', .command = cursor_position}, {.final = 'J', .command = erase_display},
    {.final = 'K', .command = erase_line},      {.final = 'f', .command = cursor_position},
    {.final = 'm', .command = select_graphic},  {.final = 's', .command = save_cursor},
    {.final = 'u', .command = restore_cursor},
};

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to the PC's (black, blue, green, cyan, red, magenta, brown, white).
constexpr uint8_t kAnsiToPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

AnsiConsole local_console;

// ---------------------------------------------------------------- the screen through int 10h

struct VectorVideo {
    void read_cursor(int* row, int* col) {
        Regs r;
        r.set_ah(0x03);
        platform_int(kVecVideo, r);
        *row = r.dh();
        *col = r.dl();
    }

    void set_cursor(int row, int col) {
        Regs r;
        r.set_ah(0x02);
        r.set_dh(uint8_t(row));
        r.set_dl(uint8_t(col));
        platform_int(kVecVideo, r);
    }

    // Scroll by 0 lines: blank the window with the attribute.
    void blank(uint8_t attr, int top, int left, int bottom, int right) {
        Regs r;
        r.ax = 0x0600;
        r.bx = uint16_t(attr << 8);
        r.cx = uint16_t((top << 8) | left);
        r.dx = uint16_t((bottom << 8) | right);
        platform_int(kVecVideo, r);
    }

    void write_cell(uint8_t ch, uint8_t attr) {
        Regs r;
        r.ax = uint16_t(0x0900 | ch);
        r.bx = attr;
        r.cx = 1;
        platform_int(kVecVideo, r);
    }

    void teletype(uint8_t ch) {
        Regs r;
        r.ax = uint16_t(0x0E00 | ch);
        platform_int(kVecVideo, r);
    }

    // Up to n cells of one attribute at (row, col), the cursor left alone
    // (13h); the cells written, 0 when the handler wrote none as asked (one
    // without 13h, or an answer out of range).
    int write_run(int row, int col, const uint8_t* p, int n, uint8_t attr) {
        Regs r;
        r.ax = 0x1300;
        r.bx = attr;
        r.cx = uint16_t(n);
        r.set_dh(uint8_t(row));
        r.set_dl(uint8_t(col));
        r.ptr = p;
        r.carry = true;
        platform_int(kVecVideo, r);
        if (r.carry || r.cx == 0 || r.cx > n) return 0;
        return r.cx;
    }
};

// ---------------------------------------------------------------- the screen as the hooks shape it

// The working copy of the windowed writes, small enough to stay in the
// processor's nearest cache.  Window rows 0..bottom are rows
// base..base+bottom of the tall buffer; the rows below the window keep their
// screen row.
constexpr int kTallRows = kRows + 64;
struct WindowModel {
    uint8_t chars[kTallRows][kCols];
    uint8_t attrs[kTallRows][kCols];
    uint8_t below_chars[kRows][kCols];
    uint8_t below_attrs[kRows][kCols];
    int base = 0;
    int bottom = 22;
    int row = 0, col = 0;
    unsigned bells = 0;
    ConsoleWindow* window = nullptr;

    uint8_t* chars_of(int r) { return r <= bottom ? chars[base + r] : below_chars[r]; }
    uint8_t* attrs_of(int r) { return r <= bottom ? attrs[base + r] : below_attrs[r]; }
};
WindowModel window_model;

struct WindowVideo {
    WindowModel& m;

    // The hook's window scroll: rows 0..bottom up one, a blank row of
    // attribute 07h at the bottom.  The tall buffer's end moves the window
    // back to its top, once every few dozen lines.
    void scroll_window() {
        if (m.base + m.bottom + 1 >= kTallRows) {
            size_t bytes = size_t(m.bottom + 1) * kCols;
            std::memmove(m.chars[0], m.chars[m.base], bytes);
            std::memmove(m.attrs[0], m.attrs[m.base], bytes);
            m.base = 0;
        }
        m.base++;
        std::memset(m.chars[m.base + m.bottom], ' ', kCols);
        std::memset(m.attrs[m.base + m.bottom], 0x07, kCols);
    }

    void read_cursor(int* row, int* col) {
        *row = m.row;
        *col = m.col;
    }

    void set_cursor(int row, int col) {
        if (row > m.bottom) {
            if (row != m.window->remembered_row) {
                m.window->remembered_row = uint8_t(row);
                scroll_window();
            }
            row = m.bottom;
        }
        m.row = std::clamp(row, 0, kRows - 1);
        m.col = std::clamp(col, 0, kCols - 1);
    }

    void blank(uint8_t attr, int top, int left, int bottom, int right) {
        bottom = std::min(bottom, m.bottom);
        top = std::clamp(top, 0, kRows - 1);
        left = std::clamp(left, 0, kCols - 1);
        right = std::clamp(right, 0, kCols - 1);
        if (top > bottom || left > right) return;
        for (int r = top; r <= bottom; r++) {
            std::memset(m.chars_of(r) + left, ' ', size_t(right - left + 1));
            std::memset(m.attrs_of(r) + left, attr, size_t(right - left + 1));
        }
    }

    void write_cell(uint8_t ch, uint8_t attr) {
        m.window->attribute = attr;
        m.chars_of(m.row)[m.col] = ch;
        m.attrs_of(m.row)[m.col] = attr;
    }

    void teletype(uint8_t ch) {
        if (ch == '\n' && m.row >= m.bottom) {
            scroll_window();
            return;
        }
        switch (ch) {
            case 0x07:
                m.bells++;
                break;
            case '\r':
                m.col = 0;
                break;
            case '\n':
                m.row++;  // above the window's bottom row, so never past the screen
                break;
            case 0x08:
                if (m.col > 0) m.col--;
                break;
            default:
                break;  // the console sends no other byte this way
        }
    }

    int write_run(int row, int col, const uint8_t* p, int n, uint8_t attr) {
        m.window->attribute = attr;
        if (row > m.bottom) n = 1;  // below the window a run writes one cell
        n = std::clamp(n, 0, kCols - col);
        std::memcpy(m.chars_of(row) + col, p, size_t(n));
        std::memset(m.attrs_of(row) + col, attr, size_t(n));
        return n;
    }
};

// ---------------------------------------------------------------- actions

// Parameter i, with the default for a missing or zero one.
int param_or(const AnsiConsole* c, int i, int fallback) {
    int n = c->nparams < kMaxParams ? c->nparams : kMaxParams;
    if (i >= n || c->params[i] == 0) return fallback;
    return c->params[i];
}

template <class Video>
void print_byte(Video& v, AnsiConsole* c, uint8_t b) {
    v.write_cell(b, c->attr);
    int row = 0, col = 0;
    v.read_cursor(&row, &col);
    if (col < kCols - 1) {
        v.set_cursor(row, col + 1);
    } else {
        // Wrap as a new line, so the line feed passes the door's hook and
        // scrolls only its window.
        v.teletype('\r');
        v.teletype('\n');
    }
}

// Bytes the ground state shows as glyphs without a control's handling.
bool is_text(uint8_t b) { return b >= 0x20 && b != 0x1B; }

// Where the run of text starting at `from` ends: the first byte that is not
// text (a C0 control, ESC among them), or n.  A picture is mostly text, so
// the scan looks at sixteen bytes at a time where it can.
size_t text_run_end(const uint8_t* bytes, size_t from, size_t n) {
    static_assert(0x1B < 0x20, "ESC is a C0 control: one test finds both");
    size_t i = from;
#ifdef __SSE2__
    const __m128i last_control = _mm_set1_epi8(0x1F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        int controls = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v));
        if (controls != 0) return i + size_t(__builtin_ctz(unsigned(controls)));
    }
#endif
    while (i < n && is_text(bytes[i])) i++;
    return i;
}

// What print_byte does for each byte of a run, a row piece per call: the
// cells written at once, the cursor moved once, the wrap as CR LF.  A handler
// that writes fewer cells (the door's hook below the scroll window writes
// one) or none (one without 13h) leaves the rest to the next piece, or to
// print_byte.
template <class Video>
void print_run(Video& v, AnsiConsole* c, const uint8_t* p, size_t n) {
    while (n > 0) {
        int row = 0, col = 0;
        v.read_cursor(&row, &col);
        int written = v.write_run(row, col, p, int(std::min<size_t>(n, size_t(kCols - col))), c->attr);
        if (written == 0) {
            print_byte(v, c, *p);
            p++;
            n--;
            continue;
        }
        p += written;
        n -= size_t(written);
        if (col + written < kCols) {
            v.set_cursor(row, col + written);
        } else {
            v.teletype('\r');
            v.teletype('\n');
        }
    }
}

template <class Video>
void execute_control(Video& v, AnsiConsole* c, uint8_t b) {
    switch (b) {
        case '\r':
        case '\n':
        case 0x08:
        case 0x07:
            v.teletype(b);
            break;
        case '\t': {
            // DOS expands a tab on the console to blanks up to the next stop of 8.
            int row = 0, col = 0;
            v.read_cursor(&row, &col);
            for (int n = 8 - col % 8; n > 0; n--) print_byte(v, c, ' ');
            break;
        }
        case 0x00:
            print_byte(v, c, ' ');  // a blank cell, as ANSI.SYS shows it (editors save blanks as NUL)
            break;
        default:
            print_byte(v, c, b);  // the other C0 bytes are CP437 glyphs
            break;
    }
}

void update_attr(AnsiConsole* c) {
    uint8_t fore = kAnsiToPc[c->fg & 7];
    uint8_t back = kAnsiToPc[c->bg & 7];
    if (c->reverse) std::swap(fore, back);
    if (c->conceal) fore = back;
    c->attr = uint8_t(fore | (c->bold ? 0x08 : 0) | (back << 4) | (c->blink ? 0x80 : 0));
}

void select_graphic_rendition(AnsiConsole* c) {
    int n = c->nparams < kMaxParams ? c->nparams : kMaxParams;
    if (n == 0) n = 1;  // ESC[m is ESC[0m
    for (int i = 0; i < n; i++) {
        int p = c->params[i];
        if (p == 0) {
            c->fg = 7;
            c->bg = 0;
            c->bold = c->blink = c->reverse = c->conceal = false;
        } else if (p == 1) {
            c->bold = true;
        } else if (p == 5 || p == 6) {
            c->blink = true;
        } else if (p == 7) {
            c->reverse = true;
        } else if (p == 8) {
            c->conceal = true;
        } else if (p == 22) {
            c->bold = false;
        } else if (p == 25) {
            c->blink = false;
        } else if (p == 27) {
            c->reverse = false;
        } else if (p == 28) {
            c->conceal = false;
        } else if (p >= 30 && p <= 37) {
            c->fg = uint8_t(p - 30);
        } else if (p == 39) {
            c->fg = 7;
        } else if (p >= 40 && p <= 47) {
            c->bg = uint8_t(p - 40);
        } else if (p == 49) {
            c->bg = 0;
        }
        // Anything else (underline, fonts, 256 colours) has no PC attribute.
    }
    update_attr(c);
}

template <class Video>
void erase_display_part(Video& v, AnsiConsole* c, int mode) {
    int row = 0, col = 0;
    if (mode == 0 || mode == 1) v.read_cursor(&row, &col);
    switch (mode) {
        case 0:  // cursor to end of screen
            v.blank(c->attr, row, col, row, kCols - 1);
            if (row < kRows - 1) v.blank(c->attr, row + 1, 0, kRows - 1, kCols - 1);
            break;
        case 1:  // start of screen to cursor
            if (row > 0) v.blank(c->attr, 0, 0, row - 1, kCols - 1);
            v.blank(c->attr, row, 0, row, col);
            break;
        default:  // whole screen, cursor home, as ANSI.SYS does
            v.blank(c->attr, 0, 0, kRows - 1, kCols - 1);
            v.set_cursor(0, 0);
            break;
    }
}

template <class Video>
void erase_line_part(Video& v, AnsiConsole* c, int mode) {
    int row = 0, col = 0;
    v.read_cursor(&row, &col);
    switch (mode) {
        case 0:
            v.blank(c->attr, row, col, row, kCols - 1);
            break;
        case 1:
            v.blank(c->attr, row, 0, row, col);
            break;
        case 2:
            v.blank(c->attr, row, 0, row, kCols - 1);
            break;
        default:
            break;
    }
}

template <class Video>
void move_cursor(Video& v, int drow, int dcol) {
    int row = 0, col = 0;
    v.read_cursor(&row, &col);
    v.set_cursor(std::clamp(row + drow, 0, kRows - 1), std::clamp(col + dcol, 0, kCols - 1));
}

template <class Video>
void dispatch_final(Video& v, AnsiConsole* c, uint8_t final) {
    if (c->private_mode) return;  // ESC[?7h and friends: modes the PC screen lacks
    const FinalByte* found = nullptr;
    for (const FinalByte& f : kFinals) {
        if (f.final == final) {
            found = &f;
            break;
        }
    }
    if (!found) return;
    switch (found->command) {
        case cursor_up:
            move_cursor(v, -param_or(c, 0, 1), 0);
            break;
        case cursor_down:
            move_cursor(v, param_or(c, 0, 1), 0);
            break;
        case cursor_forward:
            move_cursor(v, 0, param_or(c, 0, 1));
            break;
        case cursor_back:
            move_cursor(v, 0, -param_or(c, 0, 1));
            break;
        case cursor_position:
            v.set_cursor(std::clamp(param_or(c, 0, 1) - 1, 0, kRows - 1),
                         std::clamp(param_or(c, 1, 1) - 1, 0, kCols - 1));
            break;
        case erase_display:
            erase_display_part(v, c, c->nparams > 0 ? c->params[0] : 0);
            break;
        case erase_line:
            erase_line_part(v, c, c->nparams > 0 ? c->params[0] : 0);
            break;
        case select_graphic:
            select_graphic_rendition(c);
            break;
        case save_cursor:
            v.read_cursor(&c->saved_row, &c->saved_col);
            break;
        case restore_cursor:
            v.set_cursor(std::clamp(c->saved_row, 0, kRows - 1), std::clamp(c->saved_col, 0, kCols - 1));
            break;
    }
}

template <class Video>
void console_putc(Video& v, AnsiConsole* c, uint8_t byte) {
    State state = c->state < kStates ? State(c->state) : ground;
    const Transition& t = kTransitions[state][classify(byte)];
    c->state = t.next;
    switch (t.action) {
        case none:
            break;
        case print:
            print_byte(v, c, byte);
            break;
        case execute:
            execute_control(v, c, byte);
            break;
        case clear:
            c->nparams = 0;
            for (int& p : c->params) p = 0;
            c->private_mode = false;
            break;
        case mark:
            c->private_mode = true;
            break;
        case param:
            if (c->nparams == 0) c->nparams = 1;
            if (c->nparams <= kMaxParams) {
                int& p = c->params[c->nparams - 1];
                p = p * 10 + (byte - '0');
                if (p > kParamMax) p = kParamMax;
            }
            break;
        case next:
            if (c->nparams == 0) c->nparams = 1;
            if (c->nparams <= kMaxParams) c->nparams++;
            break;
        case dispatch:
            dispatch_final(v, c, byte);
            break;
        case reprint:
            print_byte(v, c, byte);
            break;
    }
}

template <class Video>
void console_write(Video& v, AnsiConsole* c, const uint8_t* bytes, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (c->state != ground || !is_text(bytes[i])) {
            // A line's end, the commonest control, goes straight to its
            // action (a control in the ground state keeps the state).
            if (c->state == ground && (bytes[i] == '\r' || bytes[i] == '\n')) v.teletype(bytes[i++]);
            else console_putc(v, c, bytes[i++]);
            continue;
        }
        size_t end = text_run_end(bytes, i + 1, n);
        print_run(v, c, bytes + i, end - i);
        i = end;
    }
}
}  // namespace

void ansi_console_select_rendition(AnsiConsole* c) { select_graphic_rendition(c); }

void ansi_console_putc(AnsiConsole* c, uint8_t byte) {
    VectorVideo v;
    console_putc(v, c, byte);
}

void ansi_console_write(AnsiConsole* c, const uint8_t* bytes, size_t n) {
    VectorVideo v;
    console_write(v, c, bytes, n);
}

void ansi_console_write_window(AnsiConsole* c, VideoScreen* s, ConsoleWindow* w, const uint8_t* bytes, size_t n) {
    if (n == 0) return;
    // The model is the console's own (one local screen); the lock keeps the
    // renderer's copy from seeing the screen half written back.
    WindowModel& m = window_model;
    video_lock();
    m.window = w;
    m.bottom = std::min<int>(w->bottom, kRows - 1);
    m.base = 0;
    m.bells = 0;
    m.row = std::min<int>(s->row, kRows - 1);
    m.col = std::min<int>(s->col, kCols - 1);
    for (int r = 0; r < kRows; r++) {
        std::memcpy(m.chars_of(r), s->chars[r], kCols);
        std::memcpy(m.attrs_of(r), s->attrs[r], kCols);
    }
    WindowVideo v{m};
    console_write(v, c, bytes, n);
    for (int r = 0; r < kRows; r++) {
        std::memcpy(s->chars[r], m.chars_of(r), kCols);
        std::memcpy(s->attrs[r], m.attrs_of(r), kCols);
    }
    s->row = uint8_t(m.row);
    s->col = uint8_t(m.col);
    unsigned bells = m.bells;
    video_changed_locked(s);
    video_unlock();
    // The bell rings on the sysop's terminal, outside the screen's lock.
    for (; bells > 0; bells--) platform_console_bell();
}

AnsiConsole* platform_ansi_console() { return &local_console; }

// ---------------------------------------------------------------- int 21h

void dos_console_handler(Regs& r) {
    switch (r.ah()) {
        case 0x02:
            ansi_console_putc(&local_console, r.dl());
            r.set_al(r.dl());
            r.carry = false;
            return;
        case 0x40:
            if (r.bx == 1 || r.bx == 2) {
                const auto* bytes = static_cast<const uint8_t*>(r.ptr);
                if (bytes) ansi_console_write(&local_console, bytes, r.cx);
                r.ax = bytes ? r.cx : 0;
                r.carry = false;
                return;
            }
            break;
        default:
            break;
    }
    r.ax = 0x0001;  // invalid function (or a handle this console does not serve)
    r.carry = true;
}

void console_install_defaults() { platform_set_vector(kVecDos, dos_console_handler); }
