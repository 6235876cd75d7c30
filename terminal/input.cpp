// The input layer: door_poll_key, the door's heartbeat (time check, status
// refresh, local keyboard with the sysop's hot keys, then the caller's line),
// the blocking key wait, the line editor, and the file display with its
// Ctrl-K abort and More prompt.
//
// A key is its character code (1 to 255) or, for a key without one, its PC
// scan code times 256 (Down 5000h), also left in extended_key.  Texts are
// CP437 bytes.  Everything here runs in the foreground.
//
// The caller's extended keys arrive as NUL and a scan code, or, from today's
// terminals, as the ANSI cursor-key sequences (ESC [ A, ESC O H, ESC [ 1 ~
// ...).  Both become a carriage return with extended_key set, the way the
// door has always taken a caller's extended key.  An ESC that no such
// sequence follows within kEscWaitMs is an ESC key; any other complete CSI
// sequence (the terminal's cursor-position answer to the ANSI probe, keys the
// door has no use for) gives that ESC and is dropped whole, so its bytes never
// reach a menu as keys.
//
// Waiting: polls that keep finding nothing while nothing is shown make the
// poll block in platform_idle_wait until the next tick, key or received byte,
// so a door waiting for its caller costs next to no processor time; after a
// few seconds of that it waits long, until a key, a byte, the tick's news or
// the time check's next minute.  A file display outputs between its polls
// and is never slowed by this.
#include <algorithm>
#include <cstring>

#include "kit/caller.h"
#include "terminal/terminal.h"

uint16_t key_source = 0;
uint16_t extended_key = 0;
uint16_t extended_key_local = 0;
std::atomic<uint16_t> abort_armed{0};
std::atomic<uint16_t> abort_seen{0};
uint8_t* show_buffer = nullptr;
char type_ahead[128] = "";

const char* const door_default_prompts[12] = {
    "<Screen Display On>",
    "Warning, Time adjusted due to upcoming event!",
    " Press (Enter) to continue: ",
    "Press (ESC) to end chat mode. Sysop chat active. ",
    "\r\nSysop chat ended. ",
    "Sysop has exited to DOS, please standby ...",
    "Sysop has returned. Thanks for waiting. ",
    "(Enter=none)? ",
    "(Enter=yes) ",
    "(Enter=no) ",
    " (Enter) or (Y)es, (N)o, (NS)nonstop? ",
    "More: ",
};
const char* const* door_prompts = door_default_prompts;

// Ticks that surely span ms: a whole tick at least beyond the one the
// timed event came in.
uint64_t door_ticks_for_ms(unsigned ms) {
    unsigned tick = platform_tick_ms();
    if (tick == 0) tick = 1;
    uint64_t ticks = (ms + tick - 1) / tick;
    return ticks < 2 ? 2 : ticks;
}

bool door_line_in_use() { return (local_mode.load() & 1) == 0 && serial_port.port_open != 0; }

namespace {
constexpr uint16_t kCtrlK = 0x0B;
constexpr uint16_t kBackspace = 0x08;
constexpr uint16_t kEnter = 13;
constexpr uint8_t kSwallowedAfterNul = 0x0E;
constexpr uint8_t kEndOfFile = 0x1A;  // Ctrl-Z
constexpr int kPromptMore = 11;
constexpr int kPromptMoreQuestion = 10;

constexpr long kShowChunk = 2000;
constexpr int kSegmentBytes = 254;
constexpr int kColumnsPerLine = 81;  // more counts as a wrapped line

const char kOpenError[] = "ERROR: Unable to open file!\x07\r\n";
const char kBell[] = "\x07";

// NUL from the caller: the next byte is a scan code.
uint16_t nul_prefix = 0;

// ANSI key sequences from the caller: what follows ESC, by scan code.
struct CallerKeyForm {
    const char* tail;  // the bytes after ESC
    uint8_t scan;
};
const CallerKeyForm kCallerKeyForms[] = {
    {"[A", 0x48}, {"[B", 0x50}, {"[C", 0x4D}, {"[D", 0x4B},   // cursor keys (ANSI, VT100 normal mode)
    {"OA", 0x48}, {"OB", 0x50}, {"OC", 0x4D}, {"OD", 0x4B},   // VT100 application mode
    {"[H", 0x47}, {"[F", 0x4F}, {"OH", 0x47}, {"OF", 0x4F},   // Home, End (xterm)
    {"[1~", 0x47}, {"[4~", 0x4F}, {"[7~", 0x47}, {"[8~", 0x4F},  // Home, End (VT220, rxvt)
    {"[K", 0x4F},                                                // End (ANSI-BBS terminals)
};
constexpr uint8_t kEsc = 0x1B;
constexpr unsigned kEscWaitMs = 250;
constexpr size_t kEscTailMax = 16;  // longer CSI sequences are dropped at this length

struct CallerEscape {
    bool pending = false;
    uint8_t tail[kEscTailMax] = {};
    size_t length = 0;
    uint64_t started_tick = 0;
};
CallerEscape caller_escape;
int caller_replay = -1;  // a byte taken with an ESC that turned out to be plain

uint64_t esc_wait_ticks() { return door_ticks_for_ms(kEscWaitMs); }

enum class EscMatch : uint8_t { key, prefix, csi_running, none };

EscMatch esc_match(const CallerEscape& e, uint8_t* scan) {
    bool prefix = false;
    for (const CallerKeyForm& f : kCallerKeyForms) {
        size_t n = std::strlen(f.tail);
        if (e.length > n || std::memcmp(f.tail, e.tail, e.length) != 0) continue;
        if (e.length == n) {
            *scan = f.scan;
            return EscMatch::key;
        }
        prefix = true;
    }
    if (prefix) return EscMatch::prefix;
    // ESC [ parameters and intermediates (20h-3Fh) go on until a final byte.
    uint8_t last = e.tail[e.length - 1];
    if (e.tail[0] == '[' && e.length < kEscTailMax && (e.length == 1 || (last >= 0x20 && last <= 0x3F)))
        return EscMatch::csi_running;
    return EscMatch::none;
}

// One more byte after a caller's ESC: the key, 0 while it may still be one.
uint16_t esc_feed(uint8_t byte) {
    CallerEscape& e = caller_escape;
    e.tail[e.length++] = byte;
    uint8_t scan = 0;
    switch (esc_match(e, &scan)) {
    case EscMatch::key:
        e = CallerEscape{};
        extended_key = uint16_t(scan << 8);
        return kEnter;
    case EscMatch::prefix:
    case EscMatch::csi_running:
        return 0;
    case EscMatch::none:
        break;
    }
    // ESC and a byte that starts no sequence: both are keys.  A sequence
    // that ended otherwise (a final byte, a control byte, too long) is
    // dropped behind its ESC.
    if (e.length == 1) caller_replay = byte;
    e = CallerEscape{};
    return kEsc;
}

// After the line was handed to a child program: what the caller sends is
// discarded until the line has been quiet this long, but never for longer
// than the bound (a caller who keeps typing gets the door back anyway).
constexpr unsigned kHandOverQuietMs = 250;
constexpr unsigned kHandOverBoundMs = 3000;
// After a transfer that failed: a sender that keeps on is told again to stop
// this often, and given up on after this long (a ZMODEM sender gives up by
// itself within about half a minute).
constexpr unsigned kCancelAgainMs = 1000;
constexpr unsigned kCancelBoundMs = 30000;
// What lrzsz sends to stop its peer: ten CANs stop a ZMODEM, YMODEM or XMODEM
// program on either side; as many backspaces wipe them from a terminal
// screen that has left its transfer.
const char kTransferCancel[] = "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";
// A terminal follows Enter with nothing, or with the LF or NUL of its line
// end; a ZMODEM sender's opening ("rz\r**\x18B0000...") goes on at once
// with its header.
constexpr unsigned kAfterEnterMs = 100;

// Idle detection for the poll.
uint32_t output_seen = 0;
int empty_polls = 0;
constexpr int kEmptyPollsBeforeWait = 2;
// About three seconds of tick-paced waits.
constexpr int kEmptyPollsBeforeLongWait = kEmptyPollsBeforeWait + 55;

// Attribute in force when the current file display began.
uint8_t show_saved_attribute = 7;

void fossil_abort_call(uint8_t al, Regs* out) {
    Regs r;
    r.set_ah(0x10);
    r.set_al(al);
    r.dx = serial_port.port_number;
    platform_int(kVecFossil, r);
    if (out) *out = r;
}

// A long wait ends for keys, bytes and the tick's news; the time check
// needs it to end at the minute that may end the caller's time as well.
unsigned long_wait_ms() {
    if (door_calls.ms_to_time_check) return door_calls.ms_to_time_check();
    return platform_tick_ms() * 20;
}

void note_empty_poll() {
    if (door_output_count != output_seen) {
        output_seen = door_output_count;
        empty_polls = 0;
        return;
    }
    if (++empty_polls < kEmptyPollsBeforeWait) return;
    // A door that has had nothing to do for a few seconds (a caller
    // thinking at the menu) no longer needs every tick: keys, bytes, the
    // tick's own news and the time check's next minute still reach it.  A
    // caller's ESC waiting to be told from a sequence needs the ticks.
    if (empty_polls >= kEmptyPollsBeforeLongWait && !caller_escape.pending) platform_idle_wait_long(long_wait_ms());
    else platform_idle_wait();
}

}  // namespace

// ---------------------------------------------------------------- polling

uint16_t door_poll_local() {
    // A key without a character comes back with extended_key and
    // extended_key_local set.
    if (door_poll_local_key() == 0) return 0;
    key_source = 1;
    return last_local_key;
}

uint16_t door_poll_remote() {
    if ((local_mode.load() & 1) != 0) return 0;
    uint8_t byte = 0;
    if (caller_replay >= 0) {
        byte = uint8_t(caller_replay);
        caller_replay = -1;
    } else if (com_rx_count() != 0) {
        byte = com_getc();
    } else {
        if (!caller_escape.pending || platform_tick_count() - caller_escape.started_tick < esc_wait_ticks())
            return 0;
        caller_escape = CallerEscape{};
        key_source = 2;
        return kEsc;
    }
    key_source = 2;
    if (nul_prefix) {
        if (byte == kSwallowedAfterNul) return 0;
        nul_prefix = 0;
        extended_key = uint16_t(byte << 8);
        return kEnter;
    }
    if (caller_escape.pending) return esc_feed(byte);
    if (byte == 0) {
        nul_prefix = 1;
        return 0;
    }
    if (byte == kEsc) {
        caller_escape.pending = true;
        caller_escape.started_tick = platform_tick_count();
        return 0;
    }
    return byte;
}

uint16_t door_poll_key() {
    if (door_calls.check_time) {
        uint16_t was_leaving = door_leaving.load();
        door_calls.check_time();
        // The time ran out in this check: the wait this poll may end in
        // must not sleep through it (no tick will tell).
        if (door_leaving.load() != was_leaving) platform_wake();
    }
    if (status_refresh_request.load() != 0 && door_calls.status_refresh) door_calls.status_refresh();
    key_source = 0;
    extended_key = 0;
    extended_key_local = 0;

    uint16_t key = door_poll_local();
    // A hot key the sysop console took leaves key_source at 1 and gives
    // nothing; the line is read on the next poll.
    if (key == 0 && key_source == 0) key = door_poll_remote();
    if (key == 0 && key_source == 0) {
        note_empty_poll();
    } else {
        empty_polls = 0;
    }
    return key;
}

uint16_t door_get_key() {
    for (;;) {
        uint16_t key = door_poll_key();
        if (door_leaving.load() != 0) return 1;
        if (key != 0) return key;
    }
}

int door_key_is(uint16_t key) { return door_poll_key() == key ? 1 : 0; }

// ---------------------------------------------------------------- after a hand-over

namespace {

// Throws away what the caller sends until the line has been quiet for a
// moment or bound_ms have passed.  cancel_again: while bytes keep coming,
// the transfer cancel goes out again every kCancelAgainMs.
void discard_until_quiet(unsigned bound_ms, bool cancel_again) {
    // A key half read before (an ESC, a NUL) belongs to the protocol's bytes
    // as much as the rest.
    nul_prefix = 0;
    caller_escape = CallerEscape{};
    caller_replay = -1;
    door_flush_input();
    const uint64_t quiet = door_ticks_for_ms(kHandOverQuietMs);
    const uint64_t bound = door_ticks_for_ms(bound_ms);
    const uint64_t again = door_ticks_for_ms(kCancelAgainMs);
    const uint64_t start = platform_tick_count();
    uint64_t last_byte = start, last_cancel = start;
    bool heard_since_cancel = false;
    while (door_leaving.load() == 0) {
        uint64_t now = platform_tick_count();
        if (now - start >= bound) break;
        if (com_rx_count() != 0) {
            com_getc();
            last_byte = now;
            heard_since_cancel = true;
            continue;
        }
        if (now - last_byte >= quiet) break;
        if (cancel_again && heard_since_cancel && now - last_cancel >= again) {
            com_write(kTransferCancel, sizeof kTransferCancel - 1);
            last_cancel = now;
            heard_since_cancel = false;
        }
        platform_idle_wait();
    }
    // A Ctrl-S or Ctrl-K among those bytes was the protocol's, not a
    // request to hold or cut what the door shows next.
    abort_seen.store(0);
    if (serial_port.use_fossil == 0 && serial_port.xoff_held.exchange(0) != 0) com_tx_kick();
}

}  // namespace

void door_discard_hand_over_input() {
    if (!door_line_in_use()) return;
    discard_until_quiet(kHandOverBoundMs, false);
}

void door_cancel_transfer() {
    if (!door_line_in_use()) return;
    com_write(kTransferCancel, sizeof kTransferCancel - 1);
    discard_until_quiet(kCancelBoundMs, true);
}

bool door_enter_starts_protocol() {
    if (!door_line_in_use()) return false;
    const uint64_t window = door_ticks_for_ms(kAfterEnterMs);
    const uint64_t start = platform_tick_count();
    while (door_leaving.load() == 0 && platform_tick_count() - start < window) {
        if (com_rx_count() == 0) {
            platform_idle_wait();
            continue;
        }
        uint8_t byte = com_getc();
        if (byte == '\n' || byte == '\0') continue;
        // ZMODEM's header starts with ZPAD ('*') and ZDLE (CAN); anything
        // else is a caller typing on.
        return byte == '*' || byte == 0x18;
    }
    return false;
}

// ---------------------------------------------------------------- line input

void door_input(char* buffer, int n) {
    if (n < 0) n = 0;
    std::memset(buffer, 0, size_t(n) + 1);
    int length = 0;
    while (door_leaving.load() == 0) {
        uint16_t key = door_poll_key();
        if (extended_key_local != 0 && key > 0xFF) {
            key_source = 0;
            return;
        }
        if (key == kEnter) return;
        if (key == kBackspace) {
            if (length > 0) {
                door_backspaces(1);
                buffer[--length] = 0;
            }
            continue;
        }
        if (key < 0x20 || key > 0xFF) continue;
        if (length + 1 > n) {
            door_puts(kBell);
            continue;
        }
        buffer[length++] = char(key);
        char echo[2] = {char(key), 0};
        door_puts(echo);
    }
}

// ---------------------------------------------------------------- Ctrl-K abort

void door_abort_arm() {
    abort_armed.store(1);
    if (serial_port.use_fossil) fossil_abort_call(1, nullptr);
}

void door_abort_disarm() {
    abort_armed.store(0);
    abort_seen.store(0);
    if (serial_port.use_fossil) fossil_abort_call(0, nullptr);
}

int door_check_abort() {
    uint16_t key = door_poll_key();
    if (key == kCtrlK) return 1;
    // Any other key is used up here, as it always was; during a paced piece
    // it asks for the rest at once.
    if (key != 0) door_pace_rush();
    if (serial_port.use_fossil) {
        Regs answer;
        fossil_abort_call(0, &answer);
        abort_seen.store(answer.ax);
        if (answer.ax != 0) fossil_abort_call(2, nullptr);
    }
    return abort_seen.load();
}

// ---------------------------------------------------------------- More prompt

int door_more_prompt() {
    const char* more = door_prompts[kPromptMore];
    const char* question = door_prompts[kPromptMoreQuestion];
    door_color(14);
    door_puts(more);
    door_color(10);
    door_puts(question);
    door_color(int16_t(show_saved_attribute));

    // An answer ended by a local extended key (an arrow, a function key) is
    // not an answer.
    do {
        door_input(type_ahead, int(sizeof type_ahead) - 1);
    } while (extended_key_local != 0 && key_source == 0 && door_leaving.load() == 0);
    door_upper_case(type_ahead);

    door_backspaces(int(std::strlen(more) + std::strlen(question) + std::strlen(type_ahead)));

    if (type_ahead[0] == 'N' && type_ahead[1] == 'S') return 0;
    const char* word = type_ahead;
    while (*word == ' ' || *word == ';') word++;
    if (*word == 0) return 1;
    if (*word == 'N') return 2;
    if (abort_seen.load() != 0) return 2;
    return 1;
}

// ---------------------------------------------------------------- file display

namespace {
bool show_must_stop() { return door_leaving.load() != 0 || abort_seen.load() == 1; }

// The display takes its file a chunk at a time, but a system call per chunk
// costs more than the chunk's bytes: the file is read several chunks at
// once and handed out as the chunk reads would have found it.
constexpr size_t kShowReadAhead = 8 * size_t(kShowChunk);
struct ShowReader {
    uint8_t bytes[kShowReadAhead];
    size_t at = 0, length = 0;
};

long show_read(int handle, ShowReader* reader, uint8_t* into, size_t want) {
    if (reader->at == reader->length) {
        long got = dos_read(handle, reader->bytes, sizeof reader->bytes);
        if (got <= 0) return got;
        reader->at = 0;
        reader->length = size_t(got);
    }
    size_t n = std::min(want, reader->length - reader->at);
    std::memcpy(into, reader->bytes + reader->at, n);
    reader->at += n;
    return long(n);
}
}  // namespace

int door_show_file(const char* name, DosLinks links) {
    door_newline();
    uint8_t saved_attribute = text_attribute;
    show_saved_attribute = saved_attribute;
    bool paging = caller.page_length != 0;
    int result = 0;

    // Opened for reading only: a picture on a read-only disk or owned by
    // another user must still show.
    int handle = dos_open(name, DosAccess::read, DosShare::deny_none, links);
    if (handle < 0) {
        door_puts(kOpenError);
        result = 1;
    } else {
        door_abort_arm();
        // The segments leave as the transmit ring fills, in ring-sized
        // writes, rather than with a wake-up of the line's thread each; the
        // local copy is shown in large pieces too.
        platform_line_batch(true);
        door_local_defer(true);
        int lines = 0, columns = 0;
        char segment[kSegmentBytes + 1];
        int fill = 0;
        bool done = false;
        ShowReader reader;
        while (!done) {
            long got = show_buffer ? show_read(handle, &reader, show_buffer, size_t(kShowChunk)) : -1;
            if (got <= 0) break;
            long i = 0;
            while (i < got) {
                // The flags are looked at before a segment's first byte and
                // again before it is sent: a flag that comes while it is built
                // ends the display with the segment unsent, as it would
                // before any of its bytes.
                if (show_must_stop()) {
                    done = true;
                    break;
                }
                const int page_length = caller.page_length;
                bool end_mark = false;
                if (!paging) {
                    // Without paging the lines are not counted, and a
                    // segment is simply the next run up to its size or the
                    // end-of-file mark.
                    size_t take = std::min(size_t(kSegmentBytes - fill), size_t(got - i));
                    const uint8_t* from = show_buffer + i;
                    if (const void* mark = std::memchr(from, kEndOfFile, take)) {
                        take = size_t(static_cast<const uint8_t*>(mark) - from);
                        end_mark = true;
                    }
                    char* to = segment + fill;
                    std::memcpy(to, from, take);
                    for (char* tab = to; (tab = static_cast<char*>(std::memchr(tab, '\t', take - size_t(tab - to))));)
                        *tab++ = ' ';
                    fill += int(take);
                    i += long(take);
                } else {
                    while (i < got) {
                        uint8_t byte = show_buffer[i];
                        if (byte == kEndOfFile) {
                            // The DOS end-of-file mark: what follows (a SAUCE
                            // record and its comments) is not part of the
                            // picture.
                            end_mark = true;
                            break;
                        }
                        i++;
                        if (byte == '\t') byte = ' ';
                        segment[fill++] = char(byte);
                        columns++;
                        if (byte == '\n' || columns > kColumnsPerLine) {
                            lines++;
                            columns = 0;
                        }
                        if (lines >= page_length || fill >= kSegmentBytes) break;
                    }
                }
                if (show_must_stop()) {
                    done = true;
                    break;
                }
                // Sent by length: editors save blank cells as NUL, and the
                // rest of the segment must not be lost behind one.
                if (end_mark) {
                    if (fill > 0) door_write_ansi(segment, size_t(fill));
                    done = true;
                    break;
                }
                bool last_of_chunk = i == got;
                door_write_ansi(segment, size_t(fill));
                fill = 0;
                door_reset_idle();
                if (door_check_abort()) {
                    abort_seen.store(1);
                    done = true;
                    break;
                }
                if (last_of_chunk) continue;
                if (!paging) {
                    lines = 0;
                } else if (lines >= page_length) {
                    lines = 0;
                    platform_line_batch(false);
                    int answer = door_more_prompt();
                    platform_line_batch(true);
                    if (answer == 0) paging = false;
                    if (answer == 2) {
                        done = true;
                        break;
                    }
                }
            }
        }
        door_local_defer(false);
        platform_line_batch(false);
        dos_close(handle);
    }

    door_set_attribute(saved_attribute);
    std::memset(type_ahead, 0, sizeof type_ahead);
    door_abort_disarm();
    return result;
}

void door_upper_case(char* text) {
    for (char* p = text; *p; p++)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
}
