// The drop-file readers' results as their tests name them: each field of the
// caller record (and the door's flags a reader sets) as text, so a table row
// lists the fields it expects as name-value pairs and a failure names both
// the row and the field.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "door/door.h"

// What a reader starts from: an empty caller on a DOOR.SYS start, no line type
// or handle from DOOR32.SYS, no graphics, remote, display off.
inline void caller_fields_reset() {
    caller = CallerRecord{};
    drop_kind = DropKind::door_sys;
    door32_comm_type = 0;
    door32_handle = -1;
    ansi_enabled = 0;
    colour_enabled = 0;
    local_mode = 0;
    local_display = 0;
}

inline std::string caller_field(const std::string& field) {
    if (field == "type") return std::to_string(door32_comm_type);
    if (field == "handle") return std::to_string(door32_handle);
    if (field == "port") return std::to_string(caller.com_port);
    if (field == "port_text") return caller.com_port_text;
    if (field == "speed") return caller.connect_speed;
    if (field == "dte") return caller.dte_speed;
    if (field == "node") return caller.node_text;
    if (field == "node_name") return caller.node_name;
    if (field == "display") return std::to_string(local_display.load());
    if (field == "printer") return std::to_string(caller.printer_on);
    if (field == "bell") return std::to_string(caller.page_bell_on);
    if (field == "alarm") return std::to_string(caller.caller_alarm_on);
    if (field == "name") return caller.full_name;
    if (field == "city") return caller.city;
    if (field == "security") return caller.security_text;
    if (field == "minutes") return std::to_string(caller.minutes_left);
    if (field == "colour") return std::to_string(colour_enabled);
    if (field == "ansi") return std::to_string(ansi_enabled);
    if (field == "page") return std::to_string(caller.page_length);
    if (field == "user") return std::to_string(caller.user_number);
    if (field == "ec") return std::to_string(caller.error_correcting);
    if (field == "local") return std::to_string(local_mode.load());
    if (field == "logon") return caller.logon_time;
    ADD_FAILURE() << "unknown field " << field;
    return "";
}

using CallerExpect = std::vector<std::pair<std::string, std::string>>;

inline void caller_fields_check(const std::string& row, const CallerExpect& expect) {
    for (const auto& [field, value] : expect) EXPECT_EQ(caller_field(field), value) << row << ": " << field;
}
