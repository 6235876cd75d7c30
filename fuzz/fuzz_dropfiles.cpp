// Fuzz target: arbitrary bytes through every drop-file reader (the four text
// walks and the PCBOARD.SYS image), then the time operations that read what
// the readers filled.  Under AddressSanitizer any read past the loaded text
// or write past a field shows; the checks below catch a text field that lost
// its terminator inside its width.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "door/door.h"

namespace {

DosDateTime fuzz_clock() {
    DosDateTime d;
    d.year = 2026;
    d.month = 12;
    d.day = 20;
    d.hour = 23;
    d.minute = 59;
    d.second = 59;
    return d;
}

void require_text(const char* text, size_t size, const char* name) {
    if (std::memchr(text, 0, size) == nullptr) {
        std::fprintf(stderr, "field %s lost its terminator\n", name);
        std::abort();
    }
}

void require_record() {
    require_text(caller.full_name, sizeof caller.full_name, "full_name");
    require_text(caller.city, sizeof caller.city, "city");
    require_text(caller.security_text, sizeof caller.security_text, "security_text");
    require_text(caller.connect_speed, sizeof caller.connect_speed, "connect_speed");
    require_text(caller.dte_speed, sizeof caller.dte_speed, "dte_speed");
    require_text(caller.com_port_text, sizeof caller.com_port_text, "com_port_text");
    require_text(caller.node_text, sizeof caller.node_text, "node_text");
    require_text(caller.node_name, sizeof caller.node_name, "node_name");
    // The node's name becomes file and socket names: nothing but lower-case
    // letters and digits may reach them.
    bool name_ok = caller.node_name[0] != 0;
    for (const char* p = caller.node_name; *p; p++)
        name_ok = name_ok && ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z'));
    if (!name_ok) {
        std::fprintf(stderr, "node_name \"%s\"\n", caller.node_name);
        std::abort();
    }
    require_text(caller.event_time, sizeof caller.event_time, "event_time");
    require_text(caller.logon_time, sizeof caller.logon_time, "logon_time");
    if (caller.com_port > 9) {
        std::fprintf(stderr, "com_port %u\n", caller.com_port);
        std::abort();
    }
}

void fresh() {
    caller = CallerRecord{};
    ansi_enabled = 0;
    colour_enabled = 0;
    local_mode = 0;
    local_display = 0;
    door_leaving = 0;
    leaving_reason = 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_set_clock(fuzz_clock);
    const DropKind text_kinds[] = {DropKind::door_sys, DropKind::callinfo, DropKind::dorinfo,
                                   DropKind::generic_sys, DropKind::door32};
    for (DropKind kind : text_kinds) {
        fresh();
        drop_kind = kind;
        door_walk_text_drop(kind, data, size);
        require_record();
        door_record_start();
        door_check_time();
    }
    fresh();
    if (pcboard_parse(data, size) == 0) {
        require_record();
        door_record_start();
        door_old_pcboard_minutes();
        door_minutes_to_event();
        door_check_time();
        pcboard_store_switch(0, 1);
        pcboard_store_word(109, 0xFFFF);
    }
    if (size >= 4) pcboard_mbf_whole(data);
    return 0;
}
