// The local screen and keyboard: the primitives through which the door writes
// to the sysop's 80 x 25 screen and reads the local keyboard, and the two
// hooks (video 10h, DOS 21h) that keep every kind of console output inside
// the scroll window above the two-row status line.
//
// Conventions:
// - Operations take 1-based rows and columns; BIOS calls take them 0-based,
//   display page 0.  window_bottom is 0-based (22, or 24 for the whole screen)
//   and changes only under the interrupt lock.
// - Plain text goes straight through the video BIOS with text_attribute; text
//   that carries ANSI sequences goes byte by byte through DOS function 02h, so
//   the console driver interprets it and the hooks see its every call.
// - The hooks are installed by com_open and removed by com_close in every
//   mode; they pass what they do not handle to serial_port.saved_video /
//   saved_dos and must not depend on who called them (the door, the console
//   driver, a child program's standard output).
// - With the hooks over the default console and video handlers, a write to
//   standard output skips the calls: the console's windowed writes
//   (ansi_console_write_window) apply the hooks' rules on the cells
//   directly, the same screen for a fraction of the work.  During a display
//   the bytes are gathered first (door_local_defer) and shown in large
//   pieces; whatever else touches the local screen, the window or the text
//   attribute, and every wait of the door, shows them first, so the door
//   never reads a screen that is behind, and a sysop terminal shows a
//   flowing picture at most one piece behind.
#include <algorithm>
#include <cstring>

#include "terminal/terminal.h"

uint8_t text_attribute = 0;
std::atomic<uint16_t> status_line_busy{0};
uint8_t window_bottom = 22;
uint16_t last_local_key = 0;

namespace {
constexpr uint8_t kBlank = 0x07;
constexpr uint8_t kTextBottom = 22;  // row 23
constexpr uint8_t kScreenBottom = 24;

// The last row below the window to which a cursor move was clamped.
uint8_t remembered_row = 0;

// ---- the console's output shown without a call per cell

// A display's ANSI text not shown yet, and how deep the displays nest.
constexpr size_t kDeferredBytes = 65536;
uint8_t deferred[kDeferredBytes];
size_t deferred_length = 0;
int defer_depth = 0;

// The hooks over the default handlers, which the windowed writes stand for.
bool console_is_direct() {
    return platform_get_vector(kVecDos) == door_dos_hook && serial_port.saved_dos == dos_console_handler &&
           platform_get_vector(kVecVideo) == door_video_hook && serial_port.saved_video == bios_video_handler;
}

void show_direct(const uint8_t* bytes, size_t n) {
    ConsoleWindow w{.bottom = window_bottom, .remembered_row = remembered_row, .attribute = text_attribute};
    ansi_console_write_window(platform_ansi_console(), platform_screen(), &w, bytes, n);
    remembered_row = w.remembered_row;
    text_attribute = w.attribute;
}

void catch_up() {
    if (deferred_length > 0) door_local_catch_up();
}

void write_direct(const uint8_t* bytes, size_t n) {
    static_assert(kDeferredBytes >= 0xFFFF, "one write to standard output fits");
    if (defer_depth == 0) {
        catch_up();
        show_direct(bytes, n);
        return;
    }
    if (kDeferredBytes - deferred_length < n) door_local_catch_up();
    std::memcpy(deferred + deferred_length, bytes, n);
    deferred_length += n;
}

void set_window_bottom(uint8_t row) {
    catch_up();
    IrqGuard irq;
    window_bottom = row;
}

// ---- the BIOS below the hooks: what the door's own calls go through

void video(Regs& r) { platform_int(kVecVideo, r); }

void bios_set_cursor(int row0, int col0) {
    Regs r;
    r.set_ah(0x02);
    r.bx = 0;
    r.set_dh(uint8_t(row0));
    r.set_dl(uint8_t(col0));
    video(r);
}

void bios_read_cursor(int* row0, int* col0) {
    Regs r;
    r.set_ah(0x03);
    r.bx = 0;
    video(r);
    *row0 = r.dh();
    *col0 = r.dl();
}

void bios_teletype(uint8_t byte) {
    Regs r;
    r.set_ah(0x0E);
    r.set_al(byte);
    r.bx = 0;
    video(r);
}

// ---- what the hooks call: the handlers they replaced, never themselves

void pass_video(Regs& r) {
    if (serial_port.saved_video) serial_port.saved_video(r);
}

void pass_dos(Regs& r) {
    if (serial_port.saved_dos) serial_port.saved_dos(r);
}

int hooked_cursor_row() {
    Regs r;
    r.set_ah(0x03);
    r.bx = 0;
    pass_video(r);
    return r.dh();
}

// Scroll rows 1 to the window's bottom up by one line; the cursor stays.
void scroll_window_one() {
    Regs r;
    r.set_ah(0x06);
    r.set_al(1);
    r.bx = uint16_t(kBlank << 8);
    r.cx = 0;  // top row 0, left column 0
    r.set_dh(window_bottom);
    r.set_dl(79);
    pass_video(r);
}

// After a written cell: one column right, or at the end of the line a new
// line (which the video hook turns into a window scroll on the bottom row).
// While the status line is drawn the end of row 24 continues on row 25
// instead, so that its last column never scrolls the screen.
void advance_cursor() {
    int row = 0, col = 0;
    bios_read_cursor(&row, &col);
    if (col + 1 <= 79) {
        bios_set_cursor(row, col + 1);
    } else if (status_line_busy.load() == 0) {
        bios_teletype('\r');
        bios_teletype('\n');
    } else {
        bios_set_cursor(24, 0);
    }
}

void write_cell(uint8_t byte) {
    catch_up();
    if (byte < 0x20) {
        bios_teletype(byte);
        return;
    }
    Regs r;
    r.set_ah(0x09);
    r.set_al(byte);
    r.bx = text_attribute;  // BH = page 0, BL = attribute
    r.cx = 1;
    video(r);
    advance_cursor();
}
}  // namespace

// ---------------------------------------------------------------- output

void door_local_putc(uint8_t byte) { write_cell(byte); }

void door_local_puts(const char* text) {
    if (local_display.load() != 1) return;
    for (const char* p = text; *p; p++) write_cell(uint8_t(*p));
}

void door_local_write_ansi(const char* bytes, size_t n) {
    door_output_count++;
    // With the door's own hook at 21h, one write to standard output does what
    // a display-output call per byte does (the hook splits it at line feeds);
    // anything else there gets the bytes one call each, as always.
    if (platform_get_vector(kVecDos) == door_dos_hook) {
        while (n > 0) {
            Regs r;
            r.set_ah(0x40);
            r.bx = 1;
            r.cx = uint16_t(std::min<size_t>(n, 0xFFFF));
            r.ptr = bytes;
            platform_int(kVecDos, r);
            bytes += r.cx;
            n -= r.cx;
        }
        return;
    }
    for (size_t i = 0; i < n; i++) {
        Regs r;
        r.set_ah(0x02);
        r.set_dl(uint8_t(bytes[i]));
        platform_int(kVecDos, r);
    }
}

void door_local_puts_ansi(const char* text) { door_local_write_ansi(text, std::strlen(text)); }

void door_local_defer(bool on) {
    if (on) {
        // Whatever wait comes while bytes are gathered shows them first.
        if (defer_depth++ == 0) platform_on_foreground_wait(catch_up);
        return;
    }
    if (defer_depth == 0 || --defer_depth > 0) return;
    catch_up();
    platform_on_foreground_wait(nullptr);
}

void door_local_catch_up() {
    size_t n = deferred_length;
    deferred_length = 0;
    if (n > 0) show_direct(deferred, n);
}

// The status line writes whatever the local echo says.
void door_local_write(const char* text) {
    for (const char* p = text; *p; p++) write_cell(uint8_t(*p));
}

void door_set_attribute(uint16_t attr) {
    catch_up();
    text_attribute = uint8_t(attr);
}

uint8_t door_get_attribute() {
    catch_up();
    return text_attribute;
}

void door_local_gotoxy(int row, int col) { bios_set_cursor(row - 1, col - 1); }

int door_local_row() {
    int row = 0, col = 0;
    bios_read_cursor(&row, &col);
    return row + 1;
}

int door_local_column() {
    int row = 0, col = 0;
    bios_read_cursor(&row, &col);
    return col + 1;
}

int door_local_clamped_row() { return remembered_row; }

// ---------------------------------------------------------------- window

void door_window_full() {
    set_window_bottom(kScreenBottom);
    bios_set_cursor(22, 0);
}

// Called at the end of drawing the status line, with the cursor still on it:
// the window then ends at row 23 again.
void door_window_text() {
    int row = 0, col = 0;
    bios_read_cursor(&row, &col);
    if (row >= 23) {
        row = kTextBottom;
        bios_set_cursor(row, col);
    }
    set_window_bottom(uint8_t(row));
}

void door_screen_off() {
    door_window_full();
    bios_set_cursor(0, 0);
    Regs r;
    r.set_ah(0x06);
    r.set_al(0);  // 0 lines: blank the area
    r.bx = uint16_t(kBlank << 8);
    r.cx = 0;
    r.set_dh(24);
    r.set_dl(79);
    video(r);
    status_refresh_request.store(1);
}

// ---------------------------------------------------------------- keyboard

int door_poll_local_key() {
    extended_key = 0;
    extended_key_local = 0;
    Regs check;
    check.set_ah(0x01);
    platform_int(kVecKeyboard, check);
    if (check.zero) {
        last_local_key = 0;
        return 0;
    }
    Regs read;
    read.set_ah(0x00);
    platform_int(kVecKeyboard, read);
    door_reset_idle();
    uint16_t word = read.ax;
    if ((word & 0xFF) != 0) {
        last_local_key = uint16_t(word & 0xFF);
        return 1;
    }
    extended_key = word;
    extended_key_local = 1;
    if (door_calls.hot_key && door_calls.hot_key(word)) {
        extended_key = 0;
        extended_key_local = 0;
        last_local_key = 0;
        key_source = 1;
        return 0;
    }
    last_local_key = word;
    return 2;
}

// ---------------------------------------------------------------- hooks

namespace {
// A line feed of console output on the window's bottom row scrolls only the
// window; true when that was done (the line feed goes no further).
bool scrolled_for_line_feed() {
    if (hooked_cursor_row() < window_bottom) return false;
    scroll_window_one();
    return true;
}

void display_output(uint8_t byte) {
    Regs c;
    c.set_ah(0x02);
    c.set_dl(byte);
    platform_int(kVecDos, c);
}

// Standard output's bytes as display output of each would show them.  With
// this hook at 21h, the pieces between line feeds go on to the console as
// single writes (the console shows them as it would byte by byte) and each
// line feed gets the display-output rule; otherwise, or where the console
// below takes no writes, every byte passes 21h again as display output.
void write_to_console(const uint8_t* bytes, uint16_t n) {
    if (platform_get_vector(kVecDos) != door_dos_hook) {
        for (uint16_t i = 0; i < n; i++) display_output(bytes[i]);
        return;
    }
    uint16_t i = 0;
    while (i < n) {
        if (bytes[i] == '\n') {
            if (!scrolled_for_line_feed()) display_output('\n');
            i++;
            continue;
        }
        const void* feed = std::memchr(bytes + i, '\n', size_t(n - i));
        uint16_t end = feed ? uint16_t(static_cast<const uint8_t*>(feed) - bytes) : n;
        Regs w;
        w.set_ah(0x40);
        w.bx = 1;
        w.cx = uint16_t(end - i);
        w.ptr = bytes + i;
        pass_dos(w);
        if (w.carry) {
            for (uint16_t k = i; k < end; k++) display_output(bytes[k]);
        }
        i = end;
    }
}
}  // namespace

void door_video_hook(Regs& r) {
    catch_up();
    switch (r.ah()) {
    case 0x0E:
        if (r.al() == '\n' && hooked_cursor_row() >= window_bottom) {
            scroll_window_one();
            return;
        }
        break;
    case 0x06:
        if (r.dh() >= window_bottom) r.set_dh(window_bottom);
        break;
    case 0x09:
        text_attribute = r.bl();
        break;
    case 0x13:
        text_attribute = r.bl();
        // Below the window only the first cell is written, as a write of
        // one character there would be; the cursor move after it is
        // clamped (and scrolls) as any other.
        if (r.dh() > window_bottom && r.cx > 1) r.cx = 1;
        break;
    case 0x02:
        if (r.dh() > window_bottom) {
            // A console driver that positions below the window lands on its
            // bottom row; the first such move makes room by scrolling, a
            // repeat to the same row does not scroll again.
            if (r.dh() != remembered_row) {
                remembered_row = r.dh();
                scroll_window_one();
            }
            r.set_dh(window_bottom);
        }
        break;
    default:
        break;
    }
    pass_video(r);
}

void door_dos_hook(Regs& r) {
    if (r.ah() == 0x40 && (r.bx == 1 || r.bx == 2) && r.ptr && console_is_direct()) {
        write_direct(static_cast<const uint8_t*>(r.ptr), r.cx);
        r.ax = r.cx;
        r.carry = false;
        return;
    }
    catch_up();
    switch (r.ah()) {
    case 0x02:
        if (r.dl() == '\n' && scrolled_for_line_feed()) {
            r.carry = false;
            return;
        }
        break;
    case 0x40:
        if (r.bx == 1 || r.bx == 2) {
            const uint8_t* bytes = static_cast<const uint8_t*>(r.ptr);
            if (bytes) write_to_console(bytes, r.cx);
            r.ax = bytes ? r.cx : 0;
            r.carry = false;
            return;
        }
        break;
    default:
        break;
    }
    pass_dos(r);
}
