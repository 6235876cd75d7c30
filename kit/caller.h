// The caller record: what the drop file says of the caller and the line.
// The door room fills it at start and keeps it; the terminal layers read it
// (the page length for the More prompt), which is why it lives below both.
#pragma once

#include <cstdint>

// Texts hold at most the width in the comment; one more byte is the NUL.
struct CallerRecord {
    // --- who
    char full_name[26] = "";     // 25
    char city[25] = "";          // 24
    char security_text[6] = "";  // 5
    uint16_t user_number = 0;
    // The board's date of the caller's last call, CCYYMMDD, where the drop
    // file gives one (DOOR.SYS); empty otherwise.
    char last_call_date[9] = "";
    // --- line
    char connect_speed[6] = "";  // 5, "Local" in local mode
    char dte_speed[6] = "";      // 5
    uint16_t com_port = 0;
    char com_port_text[2] = "";  // 1
    char node_text[3] = "  ";    // 2
    // The node's own name for what each node keeps apart (its work folder,
    // transfer log, queue list and attach socket): the drop file's whole
    // node number, which node_text cuts to two characters, so that node 150
    // is never node 15.  1 to 8 letters and digits, letters in lower case;
    // "0" for a blank, unusable or longer number (door_node_name).
    char node_name[9] = "0";     // 8
    uint16_t error_correcting = 0;
    // --- time
    int16_t minutes_left = 0;
    int16_t time_allowed = 0;
    int16_t credit_minutes = 0;
    char event_time[6] = "";     // hh:mm
    uint16_t event_active = 0;
    uint16_t event_slide = 0;
    char logon_time[6] = "";     // hh:mm
    // --- display and console toggles
    uint8_t page_length = 23;
    uint16_t printer_on = 0;
    uint16_t page_bell_on = 0;
    uint16_t caller_alarm_on = 0;
};

inline CallerRecord caller;
