// The PC the door was written for, provided on Linux: the one interface that
// door/ and terminal/ use.  Nothing here knows the gallery.
//
// Conventions:
// - "Interrupts disabled" is one process-wide recursive lock (platform_cli /
//   platform_sti, or IrqGuard).  The timer thread and the line's service thread
//   hold it while they run a handler from the vector table.
// - Interrupt services are reached through the vector table with a register
//   record, exactly as on the PC: platform_int(0x10, r) calls whatever handler
//   vector 10h holds now; a hook keeps the handler it replaced and passes calls
//   on to it.
// - Video BIOS coordinates are 0-based (row 0..24, column 0..79), as the BIOS
//   takes them.  Texts are CP437 bytes.
// - DOS paths use '\' or '/', are case-insensitive where a name does not exist
//   as written, and are relative to the current directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// ---------------------------------------------------------------- cpu

struct Regs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
    bool carry = false;  // DOS error / BIOS status
    bool zero = false;   // int 16h function 01h: no key waiting
    const void* ptr = nullptr;  // buffer of DOS calls that take DS:DX (40h write)

    uint8_t ah() const { return uint8_t(ax >> 8); }
    uint8_t al() const { return uint8_t(ax); }
    uint8_t bh() const { return uint8_t(bx >> 8); }
    uint8_t bl() const { return uint8_t(bx); }
    uint8_t ch() const { return uint8_t(cx >> 8); }
    uint8_t cl() const { return uint8_t(cx); }
    uint8_t dh() const { return uint8_t(dx >> 8); }
    uint8_t dl() const { return uint8_t(dx); }
    void set_ah(uint8_t v) { ax = uint16_t((ax & 0x00FF) | (v << 8)); }
    void set_al(uint8_t v) { ax = uint16_t((ax & 0xFF00) | v); }
    void set_dh(uint8_t v) { dx = uint16_t((dx & 0x00FF) | (v << 8)); }
    void set_dl(uint8_t v) { dx = uint16_t((dx & 0xFF00) | v); }
};

using IntHandler = void (*)(Regs& r);

// Vector numbers the door uses.
constexpr uint8_t kVecTimer = 0x08;
constexpr uint8_t kVecVideo = 0x10;
constexpr uint8_t kVecFossil = 0x14;
constexpr uint8_t kVecKeyboard = 0x16;
constexpr uint8_t kVecDos = 0x21;
constexpr uint8_t kVecBreak = 0x23;

IntHandler platform_get_vector(uint8_t n);
void platform_set_vector(uint8_t n, IntHandler h);
// Call the handler vector n holds now (nothing when it holds none).
void platform_int(uint8_t n, Regs& r);

void platform_cli();  // take the interrupt lock (recursive)
void platform_sti();  // release it once
struct IrqGuard {
    IrqGuard() { platform_cli(); }
    ~IrqGuard() { platform_sti(); }
    IrqGuard(const IrqGuard&) = delete;
    IrqGuard& operator=(const IrqGuard&) = delete;
};

// I/O ports: the master PIC (20h, 21h), the timer and speaker (42h, 43h, 61h)
// and the UARTs of the line (see "line" below).  Unknown ports read FFh.
uint8_t platform_inb(uint16_t port);
void platform_outb(uint16_t port, uint8_t value);
// A string of bytes to one port, as the 286's REP OUTSB writes it: the same
// as platform_outb of each byte in turn, in one call (a UART's THR takes the
// whole string as one run).
void platform_outsb(uint16_t port, const uint8_t* bytes, size_t n);

// Bring the machine up: default BIOS and DOS handlers in the vector table,
// the clock, the timer thread, signal handling.  Idempotent.
void platform_start();
// Put every terminal back the way it was found and stop the threads.  The
// sysop's terminal is also put back by the process's exit path and by fatal
// signals, which do not run this.
void platform_stop();

// ---------------------------------------------------------------- timer

// Tick period in milliseconds: GLYPHDOOR_TICK_MS, default 55.
unsigned platform_tick_ms();
// Ticks raised since start.  Exact at the moment of the call: ticks the
// timer still owes (see platform_tick_catch_up) are raised first.
uint64_t platform_tick_count();

// What the timer's handlers have to do: how many ticks from now the first
// one comes at which a handler may do something anyone notices (1: the next
// tick; the first of those ticks is due then).  While the only waiters are
// long ones, the timer sleeps until that tick (or an event) and then raises
// every tick that fell due, in order, so the handlers count each as if it had
// come on time.  Called on the timer thread between ticks, with the interrupt
// lock held.  Without one the timer raises its ticks about once a second.
// Returns the function it replaces.
using TickHorizonFn = uint64_t (*)();
TickHorizonFn platform_set_tick_horizon(TickHorizonFn fn);
// What a horizon answers has changed in a way no event told the timer (a
// handler paused or resumed): the timer asks again.
void platform_tick_horizon_changed();
// Before a thread acts on an event that the tick's handlers count (a key, a
// byte, a carrier change, the inactivity count restarted): every tick that
// fell due before now and that a sleeping timer has not raised yet is raised
// first.  Costs an atomic load unless the timer owes ticks.  Does nothing on
// the timer thread or with the interrupt lock held (the handlers take it).
void platform_tick_catch_up();
// The same for something a thread does that only the handlers' counts see
// (the inactivity count restarted for each piece of a picture), without
// waking a sleeping timer: fn runs at its place among the ticks, at once
// (with the interrupt lock held) when the timer owes none, else on the timer
// thread, with the lock held, just before the first tick due after now is
// raised (and before platform_tick_catch_up returns).  Calls for the same fn
// while it waits run it for the first and again for the last; the counts
// between them are not seen by anyone but fn's own later run.  One fn waits
// at a time: another one is placed by platform_tick_catch_up and run at once.
void platform_tick_between(void (*fn)());

// Block until something happens (a tick, a local key, a byte on the line, a
// wake-up) that has not been waited for yet by this thread; returns at once
// when such an event came since the previous call returned.
void platform_idle_wait();
// The same for a wait that needs no tick of its own (a door that has long had
// nothing to do): it sleeps until an event (platform_wake) or max_ms pass.
// The timer wakes waiters on every tick only while a thread waits in
// platform_idle_wait; a tick handler that leaves something for the
// foreground calls platform_wake itself.  While the only waiters are long
// ones, the timer sleeps until its horizon (above); an event or a tick-paced
// waiter brings it back to every tick.
void platform_idle_wait_long(unsigned max_ms);
// Wake every idle waiter (called by the keyboard, line and timer threads).
void platform_wake();
// Work the foreground holds back while it is busy (the local screen's copy
// of a display) must not wait with it: fn runs at the start of every
// foreground wait (platform_idle_wait, platform_idle_wait_long,
// platform_delay_ms).  One at a time; nullptr removes it.
void platform_on_foreground_wait(void (*fn)());
// Sleep the foreground for real milliseconds.
void platform_delay_ms(unsigned ms);

// SIGHUP / SIGTERM: the board says the line is gone.  The handler runs on a
// normal thread (never inside the signal), once.
void platform_on_hangup(void (*handler)());

// ---------------------------------------------------------------- clock

// Microseconds on a clock that only runs forward at the real rate, from an
// arbitrary start: never set, never GLYPHDOOR_CLOCK's (for pacing output).
uint64_t platform_monotonic_us();

struct DosDateTime {
    uint16_t year = 1980;
    uint8_t month = 1, day = 1;
    uint8_t hour = 0, minute = 0, second = 0, hundredths = 0;
};
// The door's clock: GLYPHDOOR_CLOCK="YYYY-MM-DD hh:mm:ss" starts it at that
// moment and lets it run; otherwise local time.
DosDateTime platform_now();
// Tests replace the clock; nullptr puts the real one back.
using ClockFn = DosDateTime (*)();
void platform_set_clock(ClockFn fn);

// ---------------------------------------------------------------- code page 437

// The byte 80h-FFh whose CP437 glyph is this Unicode character, -1 none: for
// names that arrive in UTF-8 and are kept as the door shows them.
int cp437_from_unicode(uint32_t code);
// The glyph of a CP437 byte in UTF-8 (the control range as its PC glyphs);
// its length, 1 to 3.
size_t cp437_utf8(uint8_t byte, char out[4]);

// ---------------------------------------------------------------- dos files

enum class DosAccess : uint8_t { read, write, read_write };
enum class DosShare : uint8_t { deny_none, deny_all };
// A symbolic link as the last component of a path: followed, as DOS programs
// expect of a board's drop files and screens, or refused (the open fails with
// errno ELOOP), for the gallery's own files, so that nobody who can write the
// gallery directory can make the door read or write a file elsewhere.
enum class DosLinks : uint8_t { follow, refuse };

// Turn a DOS path into the Linux path that names the existing file: '\' turns
// into '/', a drive prefix ("C:") is dropped (there is one drive, the Linux
// tree), and components that do not exist as written are looked up
// case-insensitively (ASCII letters; exact match first, then the first match
// in byte order of the names).  From the first component that is not found on,
// the path keeps its spelling, so a file being created gets its name as
// written in the directory that exists.  Relative paths stay relative.
std::string dos_path(const char* path);

// Handles are small non-negative integers (close-on-exec descriptors); -1 is
// failure.  deny_all: an exclusive non-blocking flock on the open file, so the
// open fails (nothing left open) while any other handle, in this process or
// another, holds it deny-all; deny_none takes no lock.  Directories never open.
int dos_open(const char* path, DosAccess access, DosShare share, DosLinks links = DosLinks::follow);
// create or truncate, read/write, mode 0666 & ~umask; with refuse, a link in
// the file's place (a dangling one too) is neither written through nor created.
int dos_create(const char* path, DosLinks links = DosLinks::follow);
int dos_create_new(const char* path);  // create, failing when it exists
long dos_read(int handle, void* buf, size_t n);  // bytes read, 0 at end of file
long dos_write(int handle, const void* buf, size_t n);  // bytes written (fewer: disk full)
long dos_seek(int handle, long offset, int whence);  // SEEK_SET/CUR/END
long dos_file_size(int handle);
int dos_close(int handle);
int dos_sync(int handle);  // bytes on disk before returning; 0 success
// Cut the file to size bytes (DOS: a write of 0 bytes at that position); 0 success.
int dos_truncate(int handle, long size);
// Advisory whole-file lock shared by every node of a gallery (blocks).  An
// open-file-description lock (F_OFD_SETLKW): it excludes other processes and
// other handles of this process alike, and is independent of deny-all.  A
// handle open for reading only takes a shared lock (it waits for writers).
int dos_lock(int handle);
int dos_unlock(int handle);
// The same lock without waiting: 0 when taken, -1 when another holds it.
int dos_try_lock(int handle);

FILE* dos_fopen(const char* path, const char* mode);  // "t" ignored; close-on-exec

bool dos_exists(const char* path);      // any kind of entry
bool dos_is_file(const char* path);     // an ordinary file
bool dos_is_directory(const char* path);
int dos_delete(const char* path);                         // 0 success
// Never replaces: fails when the target exists, in any case of its name.
int dos_rename(const char* from, const char* to);         // 0 success
int dos_replace(const char* from, const char* to);        // atomic replace; 0 success
// COPY without a shell: source must be an ordinary file; the target appears
// whole or not at all (an existing one is replaced); date and time are kept.
// links applies to the source; the target is always replaced by a rename,
// which replaces a link itself, never what it points at.
int dos_copy(const char* from, const char* to, DosLinks links = DosLinks::follow);  // 0 success
// The last component of the path is a symbolic link.
bool dos_is_link(const char* path);
// Hidden copies under way, for files that must appear whole under a name
// chosen later: a new file ".glycopy.PID.N" in `dir` ("" the current
// directory), never seen by find-first/next; its path is left in *path.
// dos_copy_to_temp fills it from an ordinary file (date and time kept) and
// puts its bytes on disk before it returns 0; nothing is left on failure.
int dos_create_temp(const char* dir, std::string* path);  // handle, or -1
int dos_copy_to_temp(const char* from, const char* dir, std::string* path);  // 0 success
// Removes the hidden copies in `dir` whose process no longer runs (left by
// a kill or a crash, dos_copy's own included); the number removed.
int dos_remove_stale_copies(const char* dir);
// A name that dos_create_temp gives (the name alone, no directory).
bool dos_is_hidden_copy(const char* name);
int dos_mkdir(const char* path);

// One read of a directory: the name of every entry but "." and ".." as it
// stands on disk, in the directory's own order, to visit(ctx, name); no entry
// is looked at.  0 success.
int dos_list_names(const char* dir, void (*visit)(void* ctx, const char* name), void* ctx);
// What an entry or an open file looks like to anyone who would know whether
// it changed: which file it is, its size and its change stamps (seconds and
// nanoseconds).  `local` is false on file systems whose stamps reach this
// machine through a cache (network and FUSE ones), where an unchanged stamp
// proves nothing.  0 success.
struct DosStamp {
    uint64_t dev = 0, ino = 0;
    int64_t size = 0;
    int64_t mtime_s = 0, mtime_ns = 0;
    int64_t ctime_s = 0, ctime_ns = 0;
    bool local = false;
};
int dos_stamp(const char* path, DosStamp* out);
int dos_handle_stamp(int handle, DosStamp* out);

// Find first/next: DOS wildcards matched field by field on the name and the
// extension after its last dot, in either case ('*' takes the rest of a field,
// '?' one character or none at the end); "*" and "*.*" take every name.
// Ordinary files only (dot files, Linux's hidden ones, are skipped as DOS
// skips hidden files), ascending byte order of the names; the pattern may have
// a directory part.
struct DosFindEntry {
    std::string name;
    long size = 0;
};
struct DosFind {
    char name[256] = "";  // name of the entry found, as on disk
    long size = 0;
    // internal
    std::string dir;
    std::string pattern;
    size_t next = 0;
    std::vector<DosFindEntry> entries;
};
int dos_find_first(const char* pattern, DosFind* f);  // 0 found, -1 none
int dos_find_next(DosFind* f);
void dos_find_close(DosFind* f);

int dos_getcwd(char* buf, size_t n);  // 0 success
int dos_chdir(const char* path);      // 0 success

const char* dos_getenv(const char* name);
int dos_setenv(const char* name, const char* value);  // nullptr removes

// ---------------------------------------------------------------- dos process

enum class ChildConsole : uint8_t {
    line,           // stdin/stdout are the caller's line (stderr /dev/null or the door's pipe); the service thread leaves it alone
    sysop_terminal, // stdin/stdout/stderr are the sysop's terminal (released while it runs)
    none,           // /dev/null
};
// Run a program with an argument vector (argv[0] included, nullptr-terminated;
// nullptr: the program name alone) and wait for it, never through a shell.
// search_path: look the name up in PATH when it has no '/' or '\'; otherwise
// the name is a DOS path.  The child gets only descriptors 0, 1 and 2, default
// signal dispositions and an empty signal mask.  Returns its exit status,
// 128 + the signal when a signal ended it, or -1 when it cannot be started.
// errors (line and none only): what the child wrote to its standard error,
// its first 4 KiB, instead of /dev/null.
int dos_spawn(const char* program, const char* const* argv, bool search_path, ChildConsole console,
              std::string* errors = nullptr);
// True when fd is the caller's line (either of its descriptors).
bool platform_line_uses(int fd);
// The directory holding the running program (where its helper programs are
// installed beside it), without a trailing '/'; empty when it cannot be told.
std::string dos_program_directory();
// An ordinary file (DOS path) that this process may run.
bool dos_is_executable(const char* path);

// ---------------------------------------------------------------- permissions

// What a file (DOS path) lets this process do, with the effective user and
// group ids every open uses, and who it belongs to: what the sysop must be
// told when the door cannot use it.  want: the dos_want_ bits (run is search
// for a directory).
enum DosWant : unsigned { dos_want_read = 4, dos_want_write = 2, dos_want_run = 1 };
struct DosPermission {
    std::string path;        // the Linux path looked at
    bool exists = false;
    bool directory = false;
    bool link = false;       // the entry itself is a symbolic link
    bool granted = false;    // every access asked for
    int error = 0;           // errno when not granted (ENOENT, EACCES ...)
    bool read_only = false;  // refused because the file system is mounted read-only
    unsigned mode = 0;       // permission bits (07777)
    bool owned = false;      // owned by the user the door runs as
    std::string owner;       // the owner's user name, or its number
};
DosPermission dos_permission(const char* path, unsigned want);
// The test alone, for many files and names the door spells one way (the art
// files' numbers, GLYPHORA.LCK): one system call, the name as written, no
// case-insensitive lookup (which would read a large directory whole).
enum class DosAccessAnswer : uint8_t { granted, refused, missing };
DosAccessAnswer dos_access_answer(const char* path, unsigned want);
std::string dos_user_name();  // the user the door runs as: its name, or its number

// ---------------------------------------------------------------- video

// The virtual 80 x 25 text screen.  One exists for the local screen; tests may
// make their own.
struct VideoScreen {
    uint8_t chars[25][80];
    uint8_t attrs[25][80];
    uint8_t row = 0, col = 0;     // cursor, 0-based
    uint64_t generation = 0;      // bumped on every change
    VideoScreen();
};
VideoScreen* platform_screen();  // the local screen

// BIOS primitives on a screen (the default int 10h handler calls these).
void video_set_cursor(VideoScreen* s, int row, int col);
void video_scroll_up(VideoScreen* s, int lines, uint8_t attr, int top, int left, int bottom, int right);
void video_write_char_attr(VideoScreen* s, uint8_t ch, uint8_t attr, int count);
void video_teletype(VideoScreen* s, uint8_t ch);  // CR, LF, BS, BEL; wraps; scrolls the whole screen
// n cells of one attribute from (row, col) on, stopping at the row's end; the
// cursor stays.  The count written.
int video_write_run(VideoScreen* s, int row, int col, const uint8_t* bytes, int n, uint8_t attr);
void video_get_cursor(VideoScreen* s, int* row, int* col);
void video_read_cell(VideoScreen* s, uint8_t* ch, uint8_t* attr);  // the cell under the cursor
// A consistent copy of cells, cursor and generation (the renderer's view).
void video_snapshot(VideoScreen* s, VideoScreen* out);
uint64_t video_generation(VideoScreen* s);
void video_touch(VideoScreen* s);  // bump the generation: draw again
// Default int 10h handler: 02h set cursor, 03h read cursor, 06h scroll up,
// 08h read char/attr, 09h write char/attr, 0Eh teletype, and 13h write string
// in its attribute form (AL 0: BL the attribute, CX cells from ptr at DH,DL,
// the cursor not moved), kept to the row it starts on: CX comes back as the
// cells written, carry clear.  A handler without 13h leaves carry as it was.
void bios_video_handler(Regs& r);

// ---------------------------------------------------------------- ansi console

// How the console reads bytes, as a table (states, byte classes, what each
// byte does): whatever keeps its own copy of the local screen (the caller's
// cells filter) must read a piece exactly as the console does.
namespace ansi_parser {

enum State : uint8_t { ground, escape, csi_entry, csi_param, csi_ignore, kStates };

enum ByteClass : uint8_t {
    c0,            // 00h-1Fh but ESC, CAN, SUB
    esc,           // 1Bh
    cancel,        // CAN 18h, SUB 1Ah
    intermediate,  // 20h-2Fh
    digit,         // 30h-39h
    colon,         // 3Ah: sub-parameters, which no command here takes
    semicolon,     // 3Bh
    marker,        // 3Ch-3Fh: private parameter strings
    bracket,       // 5Bh
    final,         // 40h-7Eh but '['
    del,           // 7Fh
    high,          // 80h-FFh
    kClasses
};

enum Action : uint8_t {
    none,      // drop the byte
    print,     // write the byte as a glyph at the cursor
    execute,   // a control byte: CR, LF, BS, BEL, TAB (others are glyphs)
    clear,     // a new sequence begins
    mark,      // private parameter string
    param,     // a digit of the current parameter
    next,      // ';': the next parameter
    dispatch,  // a final byte: carry out the command
    reprint,   // a byte that cannot belong to a sequence: the sequence is dropped, the byte shown
};

struct Transition {
    Action action;
    State next;
};

inline ByteClass classify(uint8_t b) {
    if (b == 0x1B) return esc;
    if (b == 0x18 || b == 0x1A) return cancel;
    if (b < 0x20) return c0;
    if (b < 0x30) return intermediate;
    if (b < 0x3A) return digit;
    if (b == 0x3A) return colon;
    if (b == 0x3B) return semicolon;
    if (b < 0x40) return marker;
    if (b == 0x5B) return bracket;
    if (b < 0x7F) return final;
    if (b == 0x7F) return del;
    return high;
}

// Rows: states; columns: byte classes, in the order of the enumerations.
// clang-format off
inline constexpr Transition kTransitions[kStates][kClasses] = {
    // ground: everything but ESC is shown (C0 through the control handling)
    {{execute, ground}, {none, escape}, {print, ground}, {print, ground}, {print, ground},
     {print, ground}, {print, ground}, {print, ground}, {print, ground}, {print, ground},
     {print, ground}, {print, ground}},
    // escape: only CSI is known; any other escape sequence is dropped whole
    {{execute, escape}, {none, escape}, {none, ground}, {none, csi_ignore}, {none, ground},
     {none, ground}, {none, ground}, {none, ground}, {clear, csi_entry}, {none, ground},
     {none, escape}, {reprint, ground}},
    // csi_entry: just after ESC [
    {{execute, csi_entry}, {none, escape}, {none, ground}, {none, csi_ignore}, {param, csi_param},
     {none, csi_ignore}, {next, csi_param}, {mark, csi_param}, {dispatch, ground}, {dispatch, ground},
     {none, csi_entry}, {reprint, ground}},
    // csi_param: parameters
    {{execute, csi_param}, {none, escape}, {none, ground}, {none, csi_ignore}, {param, csi_param},
     {none, csi_ignore}, {next, csi_param}, {none, csi_ignore}, {dispatch, ground}, {dispatch, ground},
     {none, csi_param}, {reprint, ground}},
    // csi_ignore: a sequence of a form no command has; swallowed to its final byte
    {{execute, csi_ignore}, {none, escape}, {none, ground}, {none, csi_ignore}, {none, csi_ignore},
     {none, csi_ignore}, {none, csi_ignore}, {none, csi_ignore}, {none, ground}, {none, ground},
     {none, csi_ignore}, {reprint, ground}},
};
// clang-format on

}  // namespace ansi_parser

// The ANSI.SYS-style console driver: bytes in, int 10h calls out (through the
// vector table, so the door's video hook applies).
struct AnsiConsole {
    uint8_t state = 0;          // parser state (ground, escape, CSI ...)
    int params[16] = {};        // CSI parameters, each capped at 9999
    int nparams = 0;            // parameters begun so far (more than 16: the rest dropped)
    bool private_mode = false;  // CSI began with '<', '=', '>' or '?'
    // SGR state; attr is the PC attribute made from it.
    uint8_t fg = 7, bg = 0;     // ANSI colour numbers 0-7
    bool bold = false, blink = false, reverse = false, conceal = false;
    uint8_t attr = 0x07;
    int saved_row = 0, saved_col = 0;  // ESC[s / ESC[u, 0-based
};
void ansi_console_putc(AnsiConsole* c, uint8_t byte);
// The same for a run of bytes: printable text goes to the screen a row piece
// at a time (int 10h 13h), everything else byte by byte as above.
void ansi_console_write(AnsiConsole* c, const uint8_t* bytes, size_t n);
// The console's SGR on c's parameters: its colours, flags and attribute as
// the local screen would take them (for a copy of the console kept elsewhere).
void ansi_console_select_rendition(AnsiConsole* c);
// Default int 21h handler: 02h display output through the console driver,
// 40h write to handle 1 or 2 through it.  Other functions set carry.
void dos_console_handler(Regs& r);
AnsiConsole* platform_ansi_console();  // the console driver of the local screen

// A scroll window that a hook over the default int 10h handler keeps above
// a status area (the door's video and DOS hooks): a line feed on or below
// its bottom row scrolls rows 0..bottom up one line (blank attribute 07h)
// and the cursor stays; blanks end at its bottom row; a cursor move below it
// lands on its bottom row, the first move to a row other than
// remembered_row scrolling the window once and remembering that row; a run
// of text below it writes one cell.  attribute follows the attribute of
// every cell written, as the hook's text attribute does.
struct ConsoleWindow {
    uint8_t bottom = 22;
    uint8_t remembered_row = 0;
    uint8_t attribute = 0;
};
// The bytes as a write to standard output (int 21h 40h) shows them through
// such a hook over the default console and video handlers, done on s's
// cells directly: the same cells, cursor, console state, window record and
// bells, without a call per cell, the screen's lock taken once.
void ansi_console_write_window(AnsiConsole* c, VideoScreen* s, ConsoleWindow* w, const uint8_t* bytes, size_t n);

// ---------------------------------------------------------------- keyboard

// Default int 16h handler: 00h read key (waits), 01h check (zero set when none).
void bios_keyboard_handler(Regs& r);
// Put a key word (scan * 256 + character) into the BIOS queue.
void platform_key_push(uint16_t key_word);
void platform_key_clear();  // empty the queue
// Decode terminal bytes into PC key words (xterm sequences, ESC+letter as Alt,
// UTF-8 to CP437).  Bytes of an unfinished sequence wait in buf.
struct KeyDecoder {
    uint8_t buf[16] = {};
    int len = 0;
    bool swallow = false;  // a sequence too long for buf: dropped up to its final byte
};
// Feed bytes; every complete key is pushed with push(key). A lone ESC stays
// pending until key_decoder_timeout (the reader calls it when ~50 ms pass
// without a byte).
void key_decoder_feed(KeyDecoder* d, const uint8_t* bytes, size_t n, void (*push)(uint16_t));
void key_decoder_timeout(KeyDecoder* d, void (*push)(uint16_t));

// ---------------------------------------------------------------- sysop terminal

// Choose the sysop's terminal and start mirroring the local screen onto it.
// local_start (no line): the terminal on standard input and output, if it is
// one.  Otherwise the terminal GLYPHDOOR_CONSOLE names, else the one on
// standard input and output when the line is not "stdio", else none (the
// screen is then virtual only).  The terminal is put in raw mode, its keys
// feed the BIOS queue, and it is put back by platform_stop, at exit and on a
// fatal signal.  Idempotent.
void platform_console_start(bool local_start);
bool platform_console_present();
void platform_console_bell();
// Redraw the whole screen onto the terminal at the next update (after a child
// program used the terminal).
void platform_console_invalidate();
// The sysop terminal's size in rows and columns; false when there is none.
bool platform_console_size(int* rows, int* cols);
// One line for the sysop on standard error (the line end is added; C0 and C1
// controls, their UTF-8 forms and bytes that are no UTF-8 are shown as '_'),
// unless standard error is the caller's line (a board that gives the door one
// terminal for everything) or the sysop's terminal, where it would land in the
// middle of the screen, or was not open when the program started: false then,
// and nothing is written.
bool platform_report_line(const char* text);

// ---------------------------------------------------------------- attach

// For its whole run the door listens on a Unix socket, nodes/NODE in the
// gallery directory (nodes/ created owner-only, 0700), so that the sysop can
// hand it a terminal at run time with `glyphdoor --attach NODE`; while one is
// handed over it is the sysop's terminal above, and the sysop's own key
// Ctrl-] gives it back.  Only the user the door runs as, or root, is let in;
// one sysop at a time.  A stale socket of a killed door is replaced; a live
// door already on the node keeps it (this one then has none).  The socket
// goes at platform_stop.  node: letters and digits are kept, anything else
// becomes '_'; blank is "0".  minutes_left is called on the listener's thread
// for `--nodes`; it must read only what no longer changes.
using AttachMinutesFn = int (*)();
// What became of the node's socket, so that the sysop can be told why a
// node cannot be listed or attached to.
enum class AttachListen : uint8_t {
    listening,          // bound (or already listening)
    no_directory,       // nodes/ could not be made or opened (error)
    foreign_directory,  // nodes/ is not a directory of the door's user
    node_taken,         // a live door answers on the node's socket
    no_socket,          // the socket could not be bound (error)
};
struct AttachListenResult {
    AttachListen state = AttachListen::listening;
    int error = 0;       // errno of the step that failed
    std::string socket;  // "nodes/NODE"
};
AttachListenResult platform_attach_listen(const char* node, const char* caller_name, AttachMinutesFn minutes_left);
// The two client forms, run in the gallery directory without starting the
// machine; each prints to the terminal and returns the exit status.
int platform_attach_list_nodes();            // node, caller's name, minutes left
int platform_attach_client(const char* node);  // until detached or the node ends

// ---------------------------------------------------------------- line

// The caller's line is served as UARTs (ports at the COM table's bases or a
// custom base) and as the FOSSIL service of int 14h.  Each UART maps to an
// endpoint (GLYPHDOOR_COM1..4; GLYPHDOOR_FOSSIL for the FOSSIL) when the
// serial driver selects it.
//
// Select the endpoint for a UART at base with the IRQ; returns false when it
// cannot be opened (the UART then reads as absent: no carrier).
bool platform_uart_attach(uint16_t base, uint8_t irq, uint16_t com_port);
void platform_uart_detach();
// Bytes the attached UART takes per transmitter-empty interrupt: 15 on a
// serial device (a 16550A's FIFO), the whole transmit ring (2047) on other
// endpoints, where each interrupt becomes one large write.
uint16_t platform_uart_tx_burst();
// A run of register writes or FOSSIL calls that belong together (one string
// queued for the caller, or a whole picture): while on, the line's service
// thread is not woken for each of them; turning it off wakes it once, so the
// run leaves in large writes instead of many small ones.  Batches nest (on and
// off in pairs; the outermost off wakes).  Whenever the foreground waits
// (platform_idle_wait, platform_delay_ms) the thread is woken first, so a
// batch never holds back what a wait depends on.  Like interrupt latency, it
// only delays when the bytes start to leave.  Where the line has nothing else
// queued, an outermost off with `here` and a long wait or delay have the
// foreground serve the interrupt and write the run itself instead of waking
// the thread (a paced slice: one system call).  Without `here` the thread
// takes it, so a screen drawn in many strings still leaves in a few large
// writes; a picture's runs and what the connection does not take at once are
// left to the thread as well.
void platform_line_batch(bool on, bool here = false);
// Inside a batch: wake the line's thread now for what the batch holds back
// (the foreground is about to wait for the line).
void platform_line_flush();
// Serve the line's interrupt on this thread now, as the processor the
// foreground runs on would take it: a sender that finds the transmit ring
// full lets the handler move the ring on to the line at once, instead of
// sleeping until the line's thread gets to it.  True when the handler moved
// bytes on; false when it could not (nothing to serve, or the line's own
// buffer is full), and the sender waits as before.
bool platform_line_service();
// FOSSIL: put the driver at vector 14h (when the vector is empty).  It
// answers its start calls when the GLYPHDOOR_FOSSIL endpoint opens.
void platform_fossil_install();
// The line in use (the UART's or the FOSSIL's endpoint) is "stdio".
bool platform_line_is_stdio();
// An inherited descriptor that can serve as a line ("fd:N"): open, and a
// socket, pipe or character device (never a file or directory).
bool platform_line_handle_usable(int fd);
