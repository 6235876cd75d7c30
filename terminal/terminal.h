// The terminal room of the door kit: the output layer (every byte shown goes
// through here), the input layer (the poll that is the door's heartbeat, line
// input, file display), the serial driver and the local screen.
//
// Screen positions are 1-based (row 1..25, column 1..80) unless a name says
// otherwise.  Texts are NUL-terminated CP437 bytes, never translated.
// Flags shared with the timer tick and the line's service thread are atomics.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

// ---------------------------------------------------------------- switches

extern std::atomic<uint16_t> local_mode;     // no modem line at all
extern std::atomic<uint16_t> local_display;  // the local screen mirrors the caller's
extern std::atomic<uint16_t> remote_muted;   // nothing more goes to the line
extern uint16_t ansi_enabled;
extern uint16_t colour_enabled;

// The leaving flag and its reason (0 own end, 1 carrier, 2 keyboard time-out,
// 3 sysop, 4 time).  The reason is stored before the flag.
extern std::atomic<uint16_t> door_leaving;
extern std::atomic<uint8_t> leaving_reason;
inline void door_leave(uint8_t reason) {
    leaving_reason.store(reason);
    door_leaving.store(1);
}

// ---------------------------------------------------------------- output layer

extern const char* const door_colour_table[18];

// Bumped where output leaves (door_remote_puts, door_putc,
// door_local_puts_ansi), so that the input poll can tell a door that is
// waiting from one that is busy showing something.
extern uint32_t door_output_count;
// Test seam: when set, sees every byte the output layer hands to com_puts /
// com_putc (after the remote_muted test), before the serial driver does.
extern void (*door_line_tap)(const char* bytes, size_t n);
// When set, the caller's copy of door_remote_write goes through it (the
// caller's filters), which hands what it makes on with door_line_send.
extern void (*door_remote_filter)(const char* bytes, size_t n);
void door_line_send(const char* bytes, size_t n);

void door_puts(const char* text);
void door_puts_ansi(const char* text);
void door_putc(uint8_t byte);
void door_remote_puts(const char* text);
// The same for n bytes that may hold NULs (a picture's blank cells): every
// byte is sent and shown.
void door_write_ansi(const char* bytes, size_t n);
void door_remote_write(const char* bytes, size_t n);
void door_newline();
void door_color(int16_t n);
void door_set_ansi(uint16_t flag);
void door_goto(int row, int col);
void door_cls();
void door_backspaces(int n);
void door_clreol();
void com_puts(const char* text);
void com_write(const char* bytes, size_t n);
void com_putc(uint8_t byte);

// The display speed (pace.cpp): between begin and end, door_write_ansi sends
// bps/10 bytes a second, both copies together, until a key asks for the rest
// at once (door_pace_rush; door_check_abort rushes on any key but Ctrl-K).
void door_pace_begin(uint32_t bps);  // 0: full speed
void door_pace_end();
bool door_pace_on();
void door_pace_rush();
// How many of n bytes may leave now (n when not pacing), after waiting for
// the next slice with the poll's checks; 0 when the display must stop.
size_t door_pace_take(size_t n);

// ---------------------------------------------------------------- input layer

extern uint16_t key_source;  // 0 none, 1 local keyboard, 2 caller's line
extern uint16_t extended_key;
extern uint16_t extended_key_local;
extern std::atomic<uint16_t> abort_armed;
extern std::atomic<uint16_t> abort_seen;
extern uint8_t* show_buffer;  // 2048 bytes, from door_init
extern char type_ahead[128];
extern const char* const* door_prompts;  // 12 texts
extern const char* const door_default_prompts[12];

uint16_t door_poll_key();
// Ticks that surely span ms on the current tick (a whole tick at least
// beyond the one a timed event came in), and whether the caller's line is
// there to be read (not local mode, the port open).
uint64_t door_ticks_for_ms(unsigned ms);
bool door_line_in_use();
uint16_t door_get_key();
int door_key_is(uint16_t key);
uint16_t door_poll_local();
uint16_t door_poll_remote();
void door_input(char* buffer, int n);
// links: refuse for the gallery's own pictures (a link fails as a missing file).
int door_show_file(const char* name, DosLinks links = DosLinks::follow);
int door_check_abort();
void door_abort_arm();
void door_abort_disarm();
int door_more_prompt();
// After the line was lent to a child program: everything the caller sent
// meanwhile, and until the line has been quiet for a moment (a few seconds
// at most), is thrown away, so that a protocol's bytes never act as keys.
void door_discard_hand_over_input();
// After a transfer that did not end cleanly: the caller's program is sent
// the protocols' cancel (ten CANs, ten backspaces), and what it still sends
// is thrown away until the line has been quiet, the cancel going out again
// while it is not (half a minute at most).
void door_cancel_transfer();
// Right after an Enter from the caller: true when a ZMODEM header follows
// it at once (after a line end's LF or NUL), as in a sender's opening
// "rz\r**\x18B...", which is no key.  The bytes looked at are used up.
bool door_enter_starts_protocol();
// ASCII letters upper-cased in place (bytes 80h and above stay as they are,
// as DOS upper-cases a command line).
void door_upper_case(char* text);

// ---------------------------------------------------------------- serial driver

// The transmit ring: 2048 bytes, one fewer usable (a full ring never looks empty).
constexpr uint16_t kTxRingBytes = 2048;

struct SerialPort {
    // --- where
    uint16_t port_number = 0;
    uint16_t custom_port = 0;
    uint16_t base = 0;
    uint8_t irq_vector = 0;
    uint8_t pic_mask = 0;
    // --- UART state
    uint8_t ier_shadow = 0x0D;
    uint16_t fifo_burst = 1;
    uint16_t use_fossil = 0;
    uint16_t fossil_start_function = 0x1C00;
    uint8_t port_open = 0;
    uint8_t vectors_hooked = 0;
    // --- flow, shared with the service thread
    std::atomic<uint16_t> tx_active{0};
    std::atomic<uint8_t> xoff_held{0};
    std::atomic<uint8_t> tx_restart{0};
    std::atomic<uint16_t> tx_overflow{0};
    std::atomic<uint16_t> cts_lost{0};
    uint16_t dsr_present = 0, dcd_present = 0, dtr_raised = 0;
    uint16_t carrier_watch = 1;
    std::atomic<uint8_t> rx_throttled{0};
    uint16_t drain_steps = 1;
    // --- saved at open
    uint8_t saved_lcr = 0, saved_mcr = 0, saved_pic_mask = 0;
    IntHandler saved_irq = nullptr, saved_timer = nullptr, saved_video = nullptr;
    IntHandler saved_dos = nullptr, saved_break = nullptr;
    TickHorizonFn saved_horizon = nullptr;
    // --- rings (indices written by one side each; counts under the lock)
    uint8_t tx_ring[kTxRingBytes] = {};
    uint16_t tx_head = 0, tx_tail = 0;
    std::atomic<uint16_t> tx_count{0};
    uint8_t rx_ring[128] = {};
    uint16_t rx_head = 0, rx_tail = 0;
    std::atomic<uint16_t> rx_count{0};
};
extern SerialPort serial_port;

// The timer tick's state, with its start values.  The tick runs on the timer
// thread; the foreground touches only the idle count (under the lock) and the
// busy flag.
struct DoorTickState {
    uint16_t ticks = 0;
    uint16_t carrier_countdown = 10;
    std::atomic<uint16_t> busy{0};
    uint16_t carrier_misses = 0;  // over the whole run; never reset
    uint16_t warning_minute = 2;
    uint16_t timeout_minute = 5;
    std::atomic<uint16_t> idle_minutes{0};
    std::atomic<uint16_t> idle_seconds{0};
    uint16_t refresh_seconds = 0;
    uint16_t beep_ticks = 4;
    std::atomic<uint16_t> speaker_on{0};
};
extern DoorTickState door_tick_state;

// What the heartbeat and the local keyboard ask of the door room above:
// the time check and the status-line refresh on every poll, and the sysop's
// hot keys for local keys without a character.  The door room defines the
// record with its own operations; a null entry is skipped (a poll checks
// nothing, every local key goes to the application).
struct DoorCalls {
    void (*check_time)() = nullptr;
    void (*status_refresh)() = nullptr;
    int (*hot_key)(uint16_t key_word) = nullptr;  // 1: the key was the sysop's
    // Milliseconds until the time check's answer may change: a poll that
    // has long found nothing sleeps no longer than that.
    unsigned (*ms_to_time_check)() = nullptr;
};
extern DoorCalls door_calls;

// Tick outputs and controls.
extern std::atomic<uint16_t> keyboard_timed_out;   // the keyboard time-out mark
extern std::atomic<uint16_t> status_refresh_request;
void door_tick_pause(bool on);  // the busy flag, set by the door control around children
uint64_t door_tick_horizon();   // ticks until the tick has something to do (see platform_set_tick_horizon)
void door_reset_idle();         // restart the inactivity count
// 1: the inactivity warning spares the local speaker (the sysop's toggle).
extern uint16_t alarm_silenced;

uint16_t com_parse_port_option(const char* option);
void com_open(uint16_t port_number);
void com_close();
uint16_t com_tx_space();
void com_tx_enqueue(uint8_t byte);
// Appends as many of the bytes as the ring has room for, as com_tx_enqueue
// of each would (under one hold of the lock); the count stored, 0 when the
// ring is full (nothing is counted as refused: the caller offers the byte
// that did not fit through com_tx_enqueue).
size_t com_tx_enqueue_run(const uint8_t* bytes, size_t n);
void com_tx_kick();
uint16_t com_rx_count();
uint8_t com_getc();
void door_flush_input();
uint16_t com_modem_status();
uint16_t com_carrier();
void com_dtr_low();
void com_dtr_high();
void com_uart_init();
void com_drain();
void com_send_raw(uint8_t byte);
void com_wait_thr();
void door_tick(Regs& r);
void door_beep();
void door_break_handler(Regs& r);
// The UART's interrupt handler, installed at the IRQ vector by com_open.
void com_irq_handler(Regs& r);

// ---------------------------------------------------------------- local screen

extern uint8_t text_attribute;
extern std::atomic<uint16_t> status_line_busy;
extern uint8_t window_bottom;  // 0-based bottom row of the scroll window: 22 or 24
extern uint16_t last_local_key; // character code, or scan code * 256

void door_local_putc(uint8_t byte);
void door_local_puts(const char* text);
void door_local_puts_ansi(const char* text);
void door_local_write_ansi(const char* bytes, size_t n);
// While a display is shown (nested calls count) the local copy of its ANSI
// text may be gathered and shown in large pieces: before anything else
// reaches the local screen or its attribute, before the door waits, and at
// the end.  door_local_catch_up shows what is gathered now.
void door_local_defer(bool on);
void door_local_catch_up();
void door_local_write(const char* text);
void door_set_attribute(uint16_t attr);
uint8_t door_get_attribute();
void door_local_gotoxy(int row, int col);
int door_local_row();
int door_local_column();
// The row below the scroll window that a cursor move last landed from (a
// repeat to the same row does not scroll again), 0-based.
int door_local_clamped_row();
void door_window_full();
void door_window_text();
void door_screen_off();
int door_poll_local_key();
void door_video_hook(Regs& r);
void door_dos_hook(Regs& r);

// ---------------------------------------------------------------- the caller's terminal

// Who the caller's terminal said it is, asked once per call after the ANSI
// probe (door_terminal_identify).  Nothing is sent on the strength of it to
// a terminal that did not answer: kind none is the terminal as the door has
// always treated it.
enum class TerminalKind : uint8_t {
    none,   // no answer, or one the door does not know
    cterm,  // SyncTERM and other CTerm terminals: CSI = 67;84;101;114;109;... c
    xterm,  // VT100 and later DEC answers: CSI ? 1;2 c, CSI ? 6 c, CSI ? 6x;... c
};
struct TerminalInfo {
    TerminalKind kind = TerminalKind::none;
    // --- CTerm's own capability list (its answer to CSI < c)
    bool capabilities_known = false;  // it answered at all (older CTerms do not)
    bool loadable_fonts = false;
    bool bright_background = false;  // CSI ? 33 h
    bool palette = false;
    bool font_selection = false;     // CSI Ps1 ; Ps2 SP D
};
extern TerminalInfo door_terminal;

// One control sequence a terminal sends back, read a byte at a time (the
// answers may arrive split anywhere): ESC [, an optional private marker
// (< = > ?), numbers separated by ';', a final byte.
struct TerminalAnswer {
    uint8_t state = 0;  // 0 text, 1 after ESC, 2 inside the sequence
    char marker = 0;
    static constexpr int kMaxParams = 16;
    int params[kMaxParams] = {};
    int count = 0;
};
// The final byte when `byte` completes an answer (its marker and numbers are
// then in *a), else 0.
char door_terminal_answer_feed(TerminalAnswer* a, uint8_t byte);
// What a completed answer tells of the terminal, into *info: a device
// attributes answer ('c') gives the kind, CTerm's capability answer the
// flags; anything else changes nothing.
void door_terminal_learn(const TerminalAnswer& a, char final_byte, TerminalInfo* info);
// The questions on the caller's line: CSI c, and CSI < c to a terminal that
// answered as CTerm, each followed by CSI 6n, whose answer ends the wait (a
// terminal that knows neither question costs one round trip).  A few
// seconds at most when not even the cursor request is answered.  What the
// caller types meanwhile is dropped with the answers.
void door_terminal_identify();

// The iCE filter for an xterm-class caller: SGR blink (5, 6) with the
// background it goes with becomes that background's bright form (100-107),
// so that blink is never sent; everything else passes unchanged.  It keeps
// the colour state and a sequence split between two writes.
struct IceFilter {
    // --- the sequence being read
    uint8_t state = 0;  // 0 text, 1 after ESC, 2 inside CSI
    static constexpr size_t kMaxSequence = 64;
    char sequence[kMaxSequence] = {};
    size_t length = 0;
    // --- the colours as the piece set them, and the background code the
    // terminal was last given
    bool blink = false;
    int background = -1;  // 0..7, -1 the default
    int sent_background = 49;
};
// The bytes to send for `n` bytes of the piece, appended to *out.
void door_ice_filter_feed(IceFilter* f, const char* bytes, size_t n, std::string* out);

// The cells filter for an xterm-class caller: the local screen's ANSI.SYS
// (its parser, cursor, colours, saved position and scroll window) kept
// beside the piece, and the piece's bytes rewritten where xterm would end up
// with other cells (the wrap in the last column, scrolls, moves below the
// window or past column 80, clears, SGR codes ANSI.SYS reads otherwise,
// glyphs xterm takes as controls).  Rows and columns 0-based.
struct XtermCellsStart {
    int row = 0, col = 0;    // the local screen's cursor
    int bottom = 24;         // its scroll window's bottom row (22 above the status line)
    int remembered_row = 0;  // the row below the window a move last landed from
    AnsiConsole console;     // its colours and saved position
    bool ice = false;        // an iCE piece: blink is a bright background
};
struct XtermCells {
    // --- the sequence being read, as the console reads it
    uint8_t state = 0;
    AnsiConsole console;  // parameters, colours and the saved position
    static constexpr size_t kMaxSequence = 48;
    char sequence[kMaxSequence] = {};
    size_t length = 0;
    bool plain = true;  // xterm reads the sequence's own bytes alike
    // --- ANSI.SYS's cursor and window
    int row = 0, col = 0;
    int bottom = 24;
    int remembered_row = 0;
    bool ice = false;
    bool region = false;  // the terminal was given the window as its scroll region
};
// From the local screen's state; what the terminal needs first (the scroll
// region and the cursor) appended to *out.
void door_xterm_cells_start(XtermCells* f, const XtermCellsStart& s, std::string* out);
// The bytes to send for `n` bytes of the piece, appended to *out.
void door_xterm_cells_feed(XtermCells* f, const char* bytes, size_t n, std::string* out);
// At the piece's end: the terminal's whole screen back as its scroll
// region, with the cursor where ANSI.SYS has it.
void door_xterm_cells_finish(XtermCells* f, std::string* out);

// The filters on the caller's copy of everything sent while a piece is shown
// (the local screen keeps the bytes as they are), each from a fresh state,
// one chain on door_remote_filter: the cells filter first, then the iCE
// filter, so that the colours the first sends are made iCE by the second.
// The cells filter starts from the local screen as it is now.
void door_caller_filters_on(bool cells, bool ice);
// Both off: what the cells filter still owes the terminal is sent (through
// the iCE filter), then what the piece left of an unfinished sequence.
void door_caller_filters_off();
