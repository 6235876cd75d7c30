// The cells filter: what an xterm-class caller is sent while a piece is
// shown, so that its screen ends up cell for cell as the local screen draws
// the same bytes.  The local screen is an ANSI.SYS inside the door's scroll
// window (platform/pc/ansi_console.cpp under the hooks of local_screen.cpp);
// the filter runs the same parser and keeps that screen's cursor, colours
// and saved position, and rewrites only where xterm's result would differ:
//
// - Writing the last column: ANSI.SYS begins the next line at once; xterm
//   waits in the column for the next glyph (and a wider terminal goes on
//   past column 80), so the CR LF is sent right there.  A line of 80
//   followed by CR LF so gets ANSI.SYS's blank line on both.
// - Scrolling: the local screen scrolls rows 1 to 23 (the window above the
//   sysop's status line), so the caller's terminal is given that scroll
//   region for the piece.  xterm fills a new line with the current
//   background, ANSI.SYS with grey on black, so a scroll under a coloured
//   background is made with the colours reset around it.
// - Cursor moves: one to a row below the window lands on its bottom row,
//   and scrolls the window when it is not to the row the last one was to
//   (the hook's rule); one past column 80 stops there; a restore of the
//   saved position is sent as the position.
// - Clears: every ESC[J mode but 0 and 1 is the whole screen and homes the
//   cursor (xterm's ESC[2J does not home, its ESC[3J clears the scrollback).
// - SGR: what ANSI.SYS reads (reverse and conceal swap or hide the PC
//   colours, bold brightens the foreground it ends with, underline, 256
//   colours and the rest are nothing, 38;5;n reads as blink) is sent as
//   the PC attribute's own SGR whenever the plain codes would not give it.
// - What ANSI.SYS ignores (private sequences such as ESC[?7l, other escape
//   sequences such as ESC ( 0, commands it does not know, ESC[K modes past
//   2) is not sent: xterm would act on it.
// - Bytes ANSI.SYS shows as glyphs but xterm takes as controls or ignores
//   (NUL, the other C0 bytes, DEL) take their cell as a blank (the line
//   carries CP437 bytes, and these have no byte xterm shows); a TAB is the
//   blanks DOS writes for it.
//
// Everything else passes as it came.  Rows and columns are 0-based; the
// bytes are CP437 (the line makes them UTF-8 for a UTF-8 caller).  No
// allocation per byte: runs of text are appended whole, and *out is the
// caller's buffer, reused.
#include <algorithm>
#include <cstring>

#include "terminal/terminal.h"

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kParamMax = 9999;
constexpr int kMaxParams = int(sizeof(AnsiConsole{}.params) / sizeof(int));
constexpr uint8_t kEsc = 0x1B;

// PC colour order to ANSI colour order (the mapping is its own inverse).
constexpr uint8_t kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

const char kBlanks[] = "        ";  // a TAB's worth
const char kColoursReset[] = "\x1b[0m";
const char kClearHome[] = "\x1b[2J\x1b[H";
const char kRegionReset[] = "\x1b[r";

// The local console's own parser table: the two must read a piece alike or
// the cells part.
using namespace ansi_parser;


// ---------------------------------------------------------------- output

void append_number(std::string* out, int n) {
    char digits[12];
    int length = 0;
    do {
        digits[length++] = char('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (length > 0) out->push_back(digits[--length]);
}

void append_position(std::string* out, int row, int col) {
    out->append("\x1b[");
    append_number(out, row + 1);
    out->push_back(';');
    append_number(out, col + 1);
    out->push_back('H');
}

// The PC attribute as SGR codes that give it on any terminal state.
void append_attribute(std::string* out, uint8_t attr) {
    out->append("\x1b[0");
    if (attr & 0x08) out->append(";1");
    if (attr & 0x80) out->append(";5");
    out->append(";3");
    out->push_back(char('0' + kPcToAnsi[attr & 7]));
    out->append(";4");
    out->push_back(char('0' + kPcToAnsi[(attr >> 4) & 7]));
    out->push_back('m');
}

// Whether the terminal would fill a line it scrolls in with a colour that
// ANSI.SYS's grey on black is not.
bool background_shows(const XtermCells* f) {
    uint8_t attr = f->console.attr;
    return (attr & 0x70) != 0 || (f->ice && (attr & 0x80) != 0);
}

// A line feed on the terminal; `scrolls` when it is on the bottom row.
void append_line_feed(const XtermCells* f, std::string* out, bool scrolls) {
    if (scrolls && background_shows(f)) {
        out->append(kColoursReset);
        out->push_back('\n');
        append_attribute(out, f->console.attr);
        return;
    }
    out->push_back('\n');
}

// ---------------------------------------------------------------- ANSI.SYS's cursor

// A line feed: the next row, or the window scrolled on its bottom row;
// true when it scrolled.
bool model_line_feed(XtermCells* f) {
    if (f->row >= f->bottom) return true;
    f->row++;
    return false;
}

// The hook's rule for a cursor placed below the window: it lands on the
// bottom row, and the first such move (to a row not moved to last time)
// scrolls the window; true when it scrolled.
bool model_place(XtermCells* f, int row, int col) {
    bool scrolled = false;
    if (row > f->bottom) {
        if (row != f->remembered_row) {
            f->remembered_row = row;
            scrolled = true;
        }
        row = f->bottom;
    }
    f->row = std::clamp(row, 0, kRows - 1);
    f->col = std::clamp(col, 0, kCols - 1);
    return scrolled;
}

// Glyphs xterm shows as they are, one cell each.  ANSI.SYS begins the next
// line as soon as the last column is written; the line end is sent right
// then, rather than left to the terminal's own wrap, which waits for the
// next glyph (a CR or a move would find it still in the last column) and
// on a wider terminal never comes at column 80.
void put_text(XtermCells* f, const char* p, size_t n, std::string* out) {
    while (n > 0) {
        size_t room = size_t(kCols - f->col);
        size_t k = n < room ? n : room;
        out->append(p, k);
        p += k;
        n -= k;
        f->col += int(k);
        if (f->col == kCols) {
            f->col = 0;
            out->push_back('\r');
            append_line_feed(f, out, model_line_feed(f));
        }
    }
}

// The scroll ANSI.SYS made for a move below the window, from wherever the
// terminal's cursor is (never below the window).
void append_window_scroll(XtermCells* f, std::string* out) {
    append_position(out, f->bottom, 0);
    append_line_feed(f, out, true);
}

// ---------------------------------------------------------------- controls and commands

void execute_control(XtermCells* f, uint8_t b, std::string* out) {
    switch (b) {
        case '\r':
            out->push_back('\r');
            f->col = 0;
            break;
        case '\n': {
            bool scrolls = model_line_feed(f);
            append_line_feed(f, out, scrolls);
            break;
        }
        case 0x08:
            out->push_back('\b');
            if (f->col > 0) f->col--;
            break;
        case 0x07:
            out->push_back('\a');
            break;
        case '\t': {
            // DOS writes blanks to the next stop of 8; a terminal's TAB
            // would only move over the cells.
            put_text(f, kBlanks, size_t(8 - f->col % 8), out);
            break;
        }
        default:
            put_text(f, " ", 1, out);  // NUL, and the C0 glyphs a terminal cannot show
            break;
    }
}

int param_or(const XtermCells* f, int i, int fallback) {
    int n = std::min(f->console.nparams, kMaxParams);
    if (i >= n || f->console.params[i] == 0) return fallback;
    return f->console.params[i];
}

// The codes that mean on xterm what they mean on ANSI.SYS.
bool plain_code(int p) {
    return p == 0 || p == 1 || p == 5 || p == 6 || p == 22 || p == 25 || (p >= 30 && p <= 37) || p == 39 ||
           (p >= 40 && p <= 47) || p == 49;
}

// The console's select graphic rendition, and its SGR for the terminal.
void graphic_rendition(XtermCells* f, std::string* out) {
    AnsiConsole* c = &f->console;
    bool plain = f->plain && c->nparams <= kMaxParams && !c->reverse && !c->conceal;
    int n = std::min(c->nparams, kMaxParams);
    if (n == 0) n = 1;  // ESC[m is ESC[0m
    for (int i = 0; i < n; i++)
        if (!plain_code(c->params[i])) plain = false;
    ansi_console_select_rendition(c);
    if (plain && !c->reverse && !c->conceal) out->append(f->sequence, f->length);
    else append_attribute(out, c->attr);
}

// A cursor move: the command's own bytes where xterm lands on the same cell
// without a scroll, else the scroll and the position.
void move_to(XtermCells* f, int row, int col, bool own_bytes_land, std::string* out) {
    bool scrolled = model_place(f, row, col);
    if (f->plain && own_bytes_land && !scrolled) {
        out->append(f->sequence, f->length);
        return;
    }
    if (scrolled) append_window_scroll(f, out);
    append_position(out, f->row, f->col);
}

void dispatch_final(XtermCells* f, uint8_t final_byte, std::string* out) {
    AnsiConsole* c = &f->console;
    if (c->private_mode) return;  // modes ANSI.SYS lacks
    switch (final_byte) {
        case 'A':
            move_to(f, std::max(f->row - param_or(f, 0, 1), 0), f->col, true, out);
            break;
        case 'B':
            // xterm stops at the bottom margin, where ANSI.SYS's clamp lands too.
            move_to(f, std::min(f->row + param_or(f, 0, 1), kRows - 1), f->col, true, out);
            break;
        case 'C': {
            // A wider terminal would go on past column 80.
            int col = f->col + param_or(f, 0, 1);
            move_to(f, f->row, std::min(col, kCols - 1), col < kCols, out);
            break;
        }
        case 'D':
            move_to(f, f->row, std::max(f->col - param_or(f, 0, 1), 0), true, out);
            break;
        case 'H':
        case 'f': {
            int row = std::clamp(param_or(f, 0, 1) - 1, 0, kRows - 1);
            int col = param_or(f, 1, 1) - 1;
            move_to(f, row, std::min(col, kCols - 1), row <= f->bottom && col < kCols, out);
            break;
        }
        case 'J': {
            int mode = c->nparams > 0 ? c->params[0] : 0;
            if (mode == 0 || mode == 1) {
                    if (f->plain) out->append(f->sequence, f->length);
                else out->append(mode == 0 ? "\x1b[J" : "\x1b[1J");
                break;
            }
            // Every other mode is the whole screen, and ANSI.SYS homes the
            // cursor after it.
            out->append(kClearHome);
            model_place(f, 0, 0);
            break;
        }
        case 'K': {
            int mode = c->nparams > 0 ? c->params[0] : 0;
            if (mode < 0 || mode > 2) break;
            if (f->plain) {
                out->append(f->sequence, f->length);
            } else {
                out->append("\x1b[");
                append_number(out, mode);
                out->push_back('K');
            }
            break;
        }
        case 'm':
            graphic_rendition(f, out);
            break;
        case 's':
            c->saved_row = f->row;
            c->saved_col = f->col;
            break;
        case 'u': {
            bool scrolled = model_place(f, std::clamp(c->saved_row, 0, kRows - 1), std::clamp(c->saved_col, 0, kCols - 1));
            if (scrolled) append_window_scroll(f, out);
            append_position(out, f->row, f->col);
            break;
        }
        default:
            break;  // unknown to ANSI.SYS: nothing happens on its screen
    }
}

// The sequence's bytes, for sending it as it came.
void keep_byte(XtermCells* f, uint8_t b) {
    if (f->length < XtermCells::kMaxSequence) f->sequence[f->length++] = char(b);
    else f->plain = false;
}

void feed_byte(XtermCells* f, uint8_t b, std::string* out) {
    AnsiConsole* c = &f->console;
    State state = f->state < kStates ? State(f->state) : ground;
    const Transition& t = kTransitions[state][classify(b)];
    f->state = t.next;
    switch (t.action) {
        case none:
            // Inside a sequence, a byte the terminal might read otherwise.
            if (state != ground) f->plain = false;
            break;
        case print:
        case reprint:
            if (b < 0x20 || b == 0x7F) {
                put_text(f, " ", 1, out);
            } else {
                char glyph = char(b);
                put_text(f, &glyph, 1, out);
            }
            break;
        case execute:
            if (state != ground) f->plain = false;
            execute_control(f, b, out);
            break;
        case clear:
            c->nparams = 0;
            for (int& p : c->params) p = 0;
            c->private_mode = false;
            f->length = 0;
            f->plain = true;
            keep_byte(f, kEsc);
            keep_byte(f, b);
            break;
        case mark:
            c->private_mode = true;
            keep_byte(f, b);
            break;
        case param:
            if (c->nparams == 0) c->nparams = 1;
            if (c->nparams <= kMaxParams) {
                int& p = c->params[c->nparams - 1];
                p = p * 10 + (b - '0');
                if (p > kParamMax) {
                    p = kParamMax;
                    f->plain = false;
                }
            }
            keep_byte(f, b);
            break;
        case next:
            if (c->nparams == 0) c->nparams = 1;
            if (c->nparams <= kMaxParams) c->nparams++;
            keep_byte(f, b);
            break;
        case dispatch:
            keep_byte(f, b);
            dispatch_final(f, b, out);
            break;
    }
}

// Where the run of glyphs starting at `from` ends: the first byte that is a
// control, ESC or DEL.
size_t text_run_end(const uint8_t* bytes, size_t from, size_t n) {
    size_t i = from;
    while (i < n && bytes[i] >= 0x20 && bytes[i] != 0x7F) i++;
    return i;
}

}  // namespace

void door_xterm_cells_start(XtermCells* f, const XtermCellsStart& s, std::string* out) {
    *f = XtermCells{};
    f->bottom = std::clamp(s.bottom, 0, kRows - 1);
    f->row = std::clamp(s.row, 0, f->bottom);
    f->col = std::clamp(s.col, 0, kCols - 1);
    f->remembered_row = s.remembered_row;
    f->console = s.console;
    f->ice = s.ice;
    if (f->bottom < kRows - 1) {
        // The window's rows as the terminal's scroll region; setting it
        // homes the cursor.
        out->append("\x1b[1;");
        append_number(out, f->bottom + 1);
        out->push_back('r');
        f->region = true;
        append_position(out, f->row, f->col);
    }
}

void door_xterm_cells_feed(XtermCells* f, const char* bytes, size_t n, std::string* out) {
    const auto* p = reinterpret_cast<const uint8_t*>(bytes);
    size_t i = 0;
    while (i < n) {
        if (f->state == ground && p[i] >= 0x20 && p[i] != 0x7F) {
            size_t end = text_run_end(p, i + 1, n);
            put_text(f, bytes + i, end - i, out);
            i = end;
            continue;
        }
        feed_byte(f, p[i++], out);
    }
}

void door_xterm_cells_finish(XtermCells* f, std::string* out) {
    // A sequence the piece left unfinished is dropped: the terminal would
    // read what follows it as something else.
    f->state = ground;
    if (f->region) {
        out->append(kRegionReset);
        append_position(out, f->row, f->col);
        f->region = false;
    }
}
