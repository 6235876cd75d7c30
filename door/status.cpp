// The sysop's status line on rows 24 and 25 of the local screen, and the
// dispatcher of the sysop's hot keys.  While a notice to the sysop is unread
// (notice.cpp) it takes the caller view's place; Alt-H reads it.
//
// Conventions:
// - Positions are 1-based (rows 24 and 25, columns 1 to 80).  Everything here
//   is written straight into the local screen cells (door_local_write), so
//   nothing of it ever reaches the caller's line.
// - While a draw runs, status_line_busy is set and the scroll window covers the
//   whole screen; a write past column 80 of row 24 continues on row 25 without
//   scrolling.  Writes never run past column 80 of row 25.
// - Runs in the foreground only (door_init, the poll, the key handlers).  The
//   tick only raises status_refresh_request, so no lock is taken here.
// - Texts are CP437 bytes, drawn as they stand.
#include <cstring>

#include "door/door.h"

// ---------------------------------------------------------------- state

uint16_t status_mode = 1;     // 1 caller, 2 key help, 3 port; 5 and 6 for one draw

namespace {

constexpr uint8_t kAttrStatus = 0x70;  // black on light grey
constexpr uint8_t kAttrNode = 0x0B;    // light cyan on black
constexpr uint8_t kAttrAlert = 0xF0;   // blinking black on white

constexpr int kRowTop = 24;
constexpr int kRowBottom = 25;
constexpr int kColumns = 80;

// PCBOARD.SYS image offsets the console writes.
constexpr int kImageDisplay = 0;
constexpr int kImagePrinter = 2;
constexpr int kImagePageBell = 4;
constexpr int kImageCallerAlarm = 6;
constexpr int kImageSysopNext = 8;
constexpr int kSysopNextColumn = 74;

// The letter view 5 toggles; set by the key that asked for it.
uint8_t next_letter = 'N';

const char kHelpTop[] = " Alt ->  N=Next X=DOS H=Com port status";
const char kHelpBottom[] = " F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat";
const char kHelpHint[] = "ALT-H=Help";
// A notice to the sysop (notice.cpp) in place of the caller view.
constexpr uint8_t kAttrNotice = 0x4F;  // bright white on red
const char kNoticeNext[] = " ALT-H=Next";
const char kNoticeRead[] = " ALT-H=OK";

// Hot keys, by scan code.
enum class HotKey : uint8_t {
    none,
    help,
    shell,
    exit_door,
    screen,
    chat,
    next_x,
    next_n,
    printer,
    page_bell,
    caller_alarm
};
struct HotKeyEntry {
    uint8_t scan;
    HotKey key;
    bool every_kind;  // false: only where kind_takes_toggles()
};
const HotKeyEntry kHotKeys[] = {
    {.scan = 0x23, .key = HotKey::help, .every_kind = true},
    {.scan = 0x3F, .key = HotKey::shell, .every_kind = true},
    {.scan = 0x42, .key = HotKey::exit_door, .every_kind = true},
    {.scan = 0x43, .key = HotKey::screen, .every_kind = true},
    {.scan = 0x44, .key = HotKey::chat, .every_kind = true},
    {.scan = 0x2D, .key = HotKey::next_x, .every_kind = false},
    {.scan = 0x31, .key = HotKey::next_n, .every_kind = false},
    {.scan = 0x3D, .key = HotKey::printer, .every_kind = false},
    {.scan = 0x3E, .key = HotKey::page_bell, .every_kind = false},
    {.scan = 0x41, .key = HotKey::caller_alarm, .every_kind = false},
};

bool kind_is_pcboard() { return drop_kind == DropKind::pcboard || drop_kind == DropKind::pcboard_old; }

// The toggle and sysop-next keys are the door's only for these kinds; with
// DOOR.SYS (pre-filled starts included), DOOR32.SYS and CALLINFO.BBS they go
// on to the application as ordinary extended keys.
bool kind_takes_toggles() {
    return kind_is_pcboard() || drop_kind == DropKind::dorinfo || drop_kind == DropKind::generic_sys;
}

// ---------------------------------------------------------------- row text

// One status row being composed; writes never go past column 80 so that the
// last cell of row 25 can not scroll the screen.
struct StatusRow {
    char text[kColumns + 1] = "";
    int length = 0;
};

void row_add(StatusRow* r, const char* s) {
    while (*s != '\0' && r->length < kColumns) r->text[r->length++] = *s++;
    r->text[r->length] = '\0';
}

void row_pad_to(StatusRow* r, int length) {
    if (length > kColumns) length = kColumns;
    while (r->length < length) r->text[r->length++] = ' ';
    r->text[r->length] = '\0';
}

// Drop-file texts may hold control bytes (a lone LF is an ordinary character
// of a DOOR.SYS line).  Written through the teletype they would move the
// cursor or scroll the whole screen while the window covers it, so they are
// put in as the glyphs they are in CP437, like every other byte.
void status_write(const char* text) {
    while (*text != '\0') {
        for (; uint8_t(*text) >= 0x20; text++) door_local_putc(uint8_t(*text));
        if (*text == '\0') break;
        Regs r;
        r.ax = uint16_t(0x0900 | uint8_t(*text));
        r.bx = door_get_attribute();
        r.cx = 1;
        platform_int(kVecVideo, r);
        int row = door_local_row(), col = door_local_column();
        if (col < kColumns)
            door_local_gotoxy(row, col + 1);
        else
            door_local_gotoxy(kRowBottom, 1);
        text++;
    }
}

void write_at(int row, int col, const char* text) {
    door_local_gotoxy(row, col);
    status_write(text);
}

void write_cell(int row, int col, uint8_t ch, uint8_t attr) {
    char cell[2] = {char(ch), '\0'};
    door_set_attribute(attr);
    write_at(row, col, cell);
    door_set_attribute(kAttrStatus);
}

const char* status_title() { return door_status_title != nullptr ? door_status_title : ""; }

// ---------------------------------------------------------------- views

void draw_node_field() {
    bool plain = drop_kind == DropKind::pcboard_old || drop_kind == DropKind::generic_sys;
    door_set_attribute(plain ? kAttrStatus : kAttrNode);
    door_local_gotoxy(kRowTop, 1);
    status_write(caller.node_text);
    if (caller.node_text[0] != '\0') status_write(" ");
    door_set_attribute(kAttrStatus);
}

void draw_sysop_next_flag() {
    uint8_t flag = pcboard_image[kImageSysopNext];
    if (flag <= ' ')
        write_cell(kRowTop, kSysopNextColumn, ' ', kAttrStatus);
    else
        write_cell(kRowTop, kSysopNextColumn, flag, kAttrAlert);
}

void draw_caller_view() {
    door_time_text(clock_text);

    // Row 24 continues behind the node field; with its padding the row ends in
    // column 80 for a node text of one or two characters.
    StatusRow top;
    if (drop_kind != DropKind::generic_sys) {
        row_add(&top, "(");
        row_add(&top, caller.connect_speed);
        row_add(&top, caller.error_correcting == 1 && local_mode.load() == 0 ? "E) " : ") ");
    }
    row_add(&top, caller.user_number == 1 ? "SYSOP" : caller.full_name);
    if (caller.city[0] != '\0') {
        row_add(&top, " - ");
        row_add(&top, caller.city);
    }
    row_pad_to(&top, 67 - int(strlen(caller.node_text)));
    char hhmm[6] = "";
    memcpy(hhmm, clock_text, 5);
    row_add(&top, hhmm);
    row_add(&top, " ");
    row_add(&top, caller.logon_time);
    row_add(&top, " ");
    status_write(top.text);

    StatusRow bottom;
    row_add(&bottom, start_date);
    if (drop_kind == DropKind::door_sys || drop_kind == DropKind::door32 || drop_kind == DropKind::callinfo ||
        drop_kind == DropKind::dorinfo) {
        row_add(&bottom, "  Sec=");
        row_add(&bottom, caller.security_text);
    }
    row_add(&bottom, "          ");
    if (kind_is_pcboard() || drop_kind == DropKind::generic_sys) {
        if (caller.caller_alarm_on) row_add(&bottom, "(A)");
        if (caller.page_bell_on) row_add(&bottom, "(B)");
        if (caller.printer_on) row_add(&bottom, "(P)");
    }
    row_pad_to(&bottom, 45);
    row_add(&bottom, kHelpHint);
    row_pad_to(&bottom, 79 - int(strlen(status_title())));
    row_add(&bottom, status_title());
    write_at(kRowBottom, 1, bottom.text);

    if (kind_is_pcboard()) draw_sysop_next_flag();
}

void draw_help_view() {
    status_write(kHelpTop);
    write_at(kRowBottom, 3, kHelpBottom);
}

void draw_port_view() {
    com_modem_status();

    status_write(" DTE Baud: ");
    status_write(caller.dte_speed);
    write_at(kRowTop, 20, " ErrCorr: ");
    status_write(caller.error_correcting ? "Yes" : "No");

    write_at(kRowBottom, 3, " Carrier : ");
    status_write(caller.connect_speed);
    write_at(kRowBottom, 20, " Uart   : ");
    if (caller.connect_speed[0] == 'L')
        status_write("N/A");
    else if (serial_port.fifo_burst == 15)
        status_write("16550A FIFO enabled");
    else
        status_write("8250/16450");

    char lines[] = " CTS:   DCD:  ";
    lines[6] = serial_port.cts_lost.load() ? '0' : '1';
    lines[13] = serial_port.dcd_present ? '1' : '0';
    write_at(kRowTop, 50, lines);
    char handshake[] = " DSR:   DTR:  ";
    handshake[6] = serial_port.dsr_present ? '1' : '0';
    handshake[13] = serial_port.dtr_raised ? '1' : '0';
    write_at(kRowBottom, 50, handshake);

    if (serial_port.xoff_held.load()) {
        door_set_attribute(kAttrAlert);
        write_at(kRowBottom, 67, "FLOW");
        door_set_attribute(kAttrStatus);
    }
    if (serial_port.tx_overflow.load()) {
        door_set_attribute(kAttrAlert);
        write_at(kRowTop, 67, "TQUEUE FULL");
        door_set_attribute(kAttrStatus);
    }
}

void draw_sysop_next_toggle(bool draw) {
    if (!kind_is_pcboard() || local_display.load() != 1) return;
    uint8_t& flag = pcboard_image[kImageSysopNext];
    flag = flag == next_letter ? uint8_t(' ') : next_letter;
    if (draw) draw_sysop_next_flag();
}

void draw_fill(uint8_t attr) {
    static const char kSpaces[kColumns + 1] =
        "                                                                                ";
    door_set_attribute(attr);
    write_at(kRowTop, 1, kSpaces);  // the busy flag keeps the wrap on row 25
    write_at(kRowBottom, 1, kSpaces + 1);
    // The last cell goes in without a cursor advance: on a full-screen window
    // an advance there would scroll the whole screen.
    Regs r;
    r.ax = 0x0900 | ' ';
    r.bx = attr;
    r.cx = 1;
    platform_int(kVecVideo, r);
    door_set_attribute(kAttrStatus);
}

void draw_clear() { draw_fill(kAttrStatus); }

// The notice over both rows: row 24 up to its last blank (a word too long
// for it is cut), row 25 the rest and the key that goes on.  Column 80 of
// row 25 stays blank, as in every view.
void draw_notice_view(const char* text) {
    draw_fill(kAttrNotice);
    door_set_attribute(kAttrNotice);
    size_t length = strlen(text);
    size_t top = length;
    if (top > size_t(kColumns)) {
        top = kColumns;
        while (top > kColumns / 2 && text[top] != ' ') top--;
        if (text[top] != ' ') top = kColumns;
    }
    StatusRow first;
    for (size_t i = 0; i < top; i++) first.text[first.length++] = text[i];
    first.text[first.length] = '\0';
    write_at(kRowTop, 1, first.text);

    const char* hint = door_notices_unread() > 1 ? kNoticeNext : kNoticeRead;
    int room = kColumns - 1 - int(strlen(hint));
    const char* rest = text + top;
    while (*rest == ' ') rest++;
    StatusRow second;
    while (*rest != '\0' && second.length < room) second.text[second.length++] = *rest++;
    row_pad_to(&second, room);
    row_add(&second, hint);
    write_at(kRowBottom, 1, second.text);
    door_set_attribute(kAttrStatus);
}

// One draw in the current status_mode.  The caller clears status_line_busy.
void status_draw() {
    int row = door_local_row();
    int col = door_local_column();
    uint8_t attr = door_get_attribute();

    status_line_busy.store(1);
    door_window_full();
    const char* notice = door_notice_unread();
    bool notice_view = notice != nullptr && (status_mode == 1 || status_mode == 5);
    if (status_mode != 6 && !notice_view) draw_node_field();
    if (notice_view) {
        if (status_mode == 5) draw_sysop_next_toggle(false);
        draw_notice_view(notice);
        status_mode = 1;
    }
    switch (notice_view ? 0 : status_mode) {
        case 0:
            break;
        case 2:
            draw_help_view();
            break;
        case 3:
            draw_port_view();
            break;
        case 5:
            draw_sysop_next_toggle(true);
            break;
        case 6:
            draw_clear();
            break;
        default:
            draw_caller_view();
            break;
    }
    door_window_text();
    door_local_gotoxy(row, col);
    door_set_attribute(attr);
}

bool can_draw() { return local_display.load() == 1 && status_line_busy.load() == 0; }

// ---------------------------------------------------------------- key actions

uint16_t flipped(uint16_t v) { return v == 0 ? 1 : 0; }

void flip_toggle(uint16_t* toggle, int image_offset) {
    *toggle = flipped(*toggle);
    if (kind_is_pcboard()) pcboard_store_switch(image_offset, *toggle);
}

void key_help() {
    if (!can_draw()) return;
    door_status_clear();
    if (status_mode == 1 && door_notice_unread() != nullptr) {
        // Read: the next notice, or the caller view after the last.
        door_notice_mark_read();
        status_draw();
        status_line_busy.store(0);
        return;
    }
    status_mode = status_mode == 2 ? 3 : status_mode == 3 ? 1 : 2;
    status_draw();
    status_line_busy.store(0);
}

void key_sysop_next(uint8_t letter) {
    if (!can_draw() || !kind_is_pcboard()) return;
    next_letter = letter;
    status_mode = 5;
    status_draw();
    status_mode = 1;
    status_line_busy.store(0);
}

void key_screen() {
    uint16_t now = flipped(local_display.load());
    local_display.store(now);
    if (kind_is_pcboard()) pcboard_store_switch(kImageDisplay, now);
    if (now == 0) {
        door_screen_off();
        return;
    }
    door_local_gotoxy(1, 1);
    door_local_puts(door_prompts[0]);
    door_status_clear();
    door_status_refresh();
}

}  // namespace

// ---------------------------------------------------------------- operations

void door_status_refresh() {
    if (can_draw()) {
        status_mode = 1;
        status_draw();
        status_line_busy.store(0);
    }
    status_refresh_request.store(0);
}

void door_status_clear() {
    if (!can_draw()) return;
    uint16_t previous = status_mode;
    status_mode = 6;
    status_draw();
    status_mode = previous;
    status_refresh_request.store(0);
    status_line_busy.store(0);
}

int door_hot_key(uint16_t key_word) {
    uint8_t scan = uint8_t(key_word >> 8);
    HotKey key = HotKey::none;
    for (const HotKeyEntry& e : kHotKeys) {
        if (e.scan == scan && (e.every_kind || kind_takes_toggles())) key = e.key;
    }
    switch (key) {
        case HotKey::none:
            return 0;
        case HotKey::help:
            key_help();
            break;
        case HotKey::shell:
            door_shell();
            break;
        case HotKey::exit_door:
            door_leave(3);
            break;
        case HotKey::screen:
            key_screen();
            break;
        case HotKey::chat:
            door_chat();
            break;
        case HotKey::next_x:
            key_sysop_next('X');
            break;
        case HotKey::next_n:
            key_sysop_next('N');
            break;
        case HotKey::printer:
            flip_toggle(&caller.printer_on, kImagePrinter);
            door_status_refresh();
            break;
        case HotKey::page_bell:
            flip_toggle(&caller.page_bell_on, kImagePageBell);
            door_status_refresh();
            break;
        case HotKey::caller_alarm:
            flip_toggle(&caller.caller_alarm_on, kImageCallerAlarm);
            alarm_silenced = caller.caller_alarm_on;
            door_status_refresh();
            break;
    }
    return 1;
}
