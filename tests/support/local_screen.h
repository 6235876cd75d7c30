// The kit's tests read the local screen cell by cell: rows and columns are
// 1-based, as the status line and the prompts are placed.  Also the prompt
// table the gallery hands the kit, so texts the kit shows from it are
// checked byte for byte without starting the gallery.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "door/door.h"

inline const char* const kGalleryPrompts[12] = {
    "Screen Display On",
    "Time Adjusted due to event.",
    "[Press [CR] to Continue]",
    "Sysop has entered chat mode.  Press [ESC] to exit.",
    "Chat mode ended.",
    "Sysop has shelled to DOS.  Please wait.",
    "Sysop has returned from DOS.  Thanks for waiting.",
    "[Enter=none] ",
    "[Enter=yes] ",
    "[Enter=no] ",
    " [Enter] [Y]es [N]o [NS]nonstop? ",
    "More: ",
};

// All 80 characters of a row.
inline std::string row_text(int row) {
    const VideoScreen* s = platform_screen();
    return std::string(reinterpret_cast<const char*>(s->chars[row - 1]), 80);
}

// n characters from (row, col).
inline std::string cells(int row, int col, int n) { return row_text(row).substr(col - 1, n); }

inline uint8_t attr_at(int row, int col) { return platform_screen()->attrs[row - 1][col - 1]; }

// The caller the sysop's screens are checked with: JOHN SMITH on node 1,
// logged on at 22:30 with 60 minutes left, from a DOOR.SYS; the gallery's
// title and prompts in place, the display on, the door not leaving.  Each
// test adds the speed, line and fields its screens show.
inline void local_caller_start() {
    caller = CallerRecord{};
    strcpy(caller.full_name, "JOHN SMITH");
    strcpy(caller.node_text, "1");
    strcpy(caller.logon_time, "22:30");
    caller.minutes_left = 60;
    drop_kind = DropKind::door_sys;
    local_display = 1;
    door_leaving = 0;
    leaving_reason = 0;
    door_status_title = "-=Glyphora=-";
    door_prompts = kGalleryPrompts;
}
