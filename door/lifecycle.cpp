// The caller record and the door's lifecycle: door_init, the door's single
// way in (drop-file identification, the line decision, the display buffer,
// the interrupt hooks, the status line), and door_exit, its single way out
// (PCBOARD.SYS write-back, the leaving message, closing the line).  Also the
// kit's own leaving texts, which the application may replace after start.
//
// Texts are CP437 bytes.  The leaving flag and leaving_reason live in the
// output layer (terminal.h) because the serial driver's threads set them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"

DropKind drop_kind = DropKind::door_sys;
// The door's answers to the terminal layers' heartbeat: constant-initialised,
// so they are in place before any poll, door_init or not.
DoorCalls door_calls = {door_check_time, door_status_refresh, door_hot_key, door_ms_to_next_minute};
uint16_t record_prefilled = 0;

const char* const door_default_leaving_texts[5] = {
    "Returning to system, Please wait...      \r\n",
    "\r\n\x07" "CARRIER LOST!!",
    "\r\n\x07" "Automatic disconnect, Keyboard Timeout!",
    "\r\n\x07" "Sysop has requested your return to the board...",
    "\r\n\x07" " Returning to system, time Expired!",
};
const char* const* door_leaving_texts = door_default_leaving_texts;
int16_t leaving_colour = 13;
const char* door_status_title = "";
std::atomic<uint16_t> screen_disturbed{0};

namespace {
// Identification: searched anywhere in the upper-cased path, in this order,
// so that C:\PCBOARD\DOOR.SYS is a PCBOARD.SYS start.  DOOR32.SYS comes
// first: no board of the older kinds writes one, so a path naming it is one
// wherever it lies.
enum class DropName : uint8_t { door32, pcboard, callinfo, dorinfo, door_sys, generic_sys };
struct DropNameEntry {
    const char* text;
    DropName name;
};
const DropNameEntry kDropNames[] = {
    {"DOOR32.SYS", DropName::door32},     {"PCBOARD", DropName::pcboard},
    {"CALLINFO.BBS", DropName::callinfo}, {"DORINFO", DropName::dorinfo},
    {"DOOR.SYS", DropName::door_sys},     {"GENERIC.SYS", DropName::generic_sys},
};

constexpr uint16_t kNotRecognised = 3;
constexpr uint16_t kOutOfMemory = 9;
constexpr size_t kShowBufferBytes = 2048;

bool door_exited = false;

void copy_text(char* to, size_t size, const char* from) {
    std::snprintf(to, size, "%s", from);
}

// SIGHUP / SIGTERM from the board: the caller is gone.  Runs on the signal
// thread; each store is a single word, the reason before the flag.
void on_line_gone() {
    remote_muted.store(1);
    door_leave(1);
}

void take_chain_start(const ChainStartBlock* block) {
    char digit = block->port_text[3];
    if (digit >= '0' && digit <= '9') {
        caller.com_port = uint16_t(digit - '0');
        caller.com_port_text[0] = digit;
    } else {
        // A CHAIN.TXT without a port line: no port rather than a wild number.
        caller.com_port = 0;
        caller.com_port_text[0] = '0';
    }
    caller.com_port_text[1] = 0;
    if (digit == '0') copy_text(caller.connect_speed, sizeof caller.connect_speed, "Local");
    caller.minutes_left = block->minutes_left;
    DosDateTime now = platform_now();
    std::snprintf(caller.logon_time, sizeof caller.logon_time, "%02u:%02u", unsigned(now.hour) % 100,
                  unsigned(now.minute) % 100);
    local_display.store(1);
}

uint16_t read_named_drop_file(char* path) {
    door_upper_case(path);
    for (const DropNameEntry& e : kDropNames) {
        const char* found = std::strstr(path, e.text);
        if (!found) continue;
        switch (e.name) {
        case DropName::door32: {
            drop_kind = DropKind::door32;
            uint16_t level = door_read_door32_sys(path);
            if (level == 0) door32_choose_line();
            return level;
        }
        case DropName::pcboard:
            drop_kind = DropKind::pcboard;
            return door_read_pcboard(path);
        case DropName::callinfo:
            drop_kind = DropKind::callinfo;
            return door_read_callinfo(path);
        case DropName::dorinfo:
            drop_kind = DropKind::dorinfo;
            caller.node_text[0] = found[7];
            door_node_name(found + 7, found[7] != 0 ? 1 : 0, caller.node_name);
            return door_read_dorinfo(path);
        case DropName::door_sys:
            drop_kind = DropKind::door_sys;
            return door_read_door_sys(path);
        case DropName::generic_sys:
            drop_kind = DropKind::generic_sys;
            return door_read_generic_sys(path);
        }
    }
    return kNotRecognised;
}
}  // namespace

uint16_t door_init(char* drop_file, const char* port_option) {
    platform_start();
    platform_on_hangup(on_line_gone);
    door_set_attribute(7);

    if (record_prefilled) {
        take_chain_start(reinterpret_cast<const ChainStartBlock*>(drop_file));
    } else {
        uint16_t level = read_named_drop_file(drop_file);
        if (level != 0) return level;
    }

    if (std::strchr(caller.connect_speed, 'L')) {
        local_mode.store(1);
    } else {
        local_mode.store(0);
        if (port_option) {
            uint16_t level = com_parse_port_option(port_option);
            if (level != 0) return level;
        }
    }

    if (!show_buffer) {
        show_buffer = static_cast<uint8_t*>(std::malloc(kShowBufferBytes));
        if (!show_buffer) return kOutOfMemory;
    }

    door_record_start();
    com_open(caller.com_port);
    platform_console_start((local_mode.load() & 1) != 0);
    door_check_console_size();

    door_status_clear();
    door_status_refresh();
    std::memset(type_ahead, 0, sizeof type_ahead);

    door_event_adjust_at_start();
    door_newline();
    if (drop_kind == DropKind::pcboard_old) door_old_pcboard_minutes();
    return 0;
}

namespace {
void ignore_break(Regs&) {}
}  // namespace

void door_ignore_break() { platform_set_vector(kVecBreak, ignore_break); }

void door_exit() {
    if (door_exited) return;
    door_exited = true;

    if (drop_kind == DropKind::pcboard || drop_kind == DropKind::pcboard_old) pcboard_write_back();

    bool stalled = serial_port.cts_lost.load() != 0;
    if (stalled) {
        IrqGuard irq;
        serial_port.tx_head = serial_port.tx_tail = 0;
        serial_port.tx_count.store(0);
        serial_port.xoff_held.store(0);
    }

    // A reason outside the table (nobody sets one) shows the own-end text.
    uint8_t reason = leaving_reason.load();
    if (remote_muted.load() == 0) {
        door_newline();
        if (colour_enabled) door_color(leaving_colour);
        const char* text = door_leaving_texts[reason < 5 ? reason : 0];
        for (const char* p = text; *p; p++) door_putc(uint8_t(*p));
    } else {
        if (!stalled) {
            leaving_reason.store(1);
            local_display.store(1);
            reason = 1;
        }
        door_local_puts(door_leaving_texts[reason < 5 ? reason : 0]);
    }

    // com_close's drain waits end early on the leaving flag; let them run.
    uint16_t leaving = door_leaving.exchange(0);
    com_close();
    door_leaving.store(leaving);
}
