// The line of a DOOR32.SYS start.  Boards write the comm type and the handle
// inconsistently (a socket as type 1, a local login with a stale handle, -1
// for "the door's own standard input"), so the sysop's line setting wins over
// both lines of the file, and a handle is used only when it is an open
// connection this process inherited.
//
// A remote DOOR32.SYS start is COM1 to the kit: its endpoint is what
// GLYPHDOOR_COM1 names, else the handle as "fd:N", else stdio; the FOSSIL
// (PORT option) is given the same handle unless GLYPHDOOR_FOSSIL names one.
#include <cstdio>
#include <cstring>

#include "door/door.h"

namespace {

constexpr char kCom1Setting[] = "GLYPHDOOR_COM1";
constexpr char kFossilSetting[] = "GLYPHDOOR_FOSSIL";

bool door32_setting_given(const char* name) {
    const char* value = dos_getenv(name);
    return value != nullptr && *value != 0;
}

}  // namespace

void door32_choose_line() {
    bool line_named = door32_setting_given(kCom1Setting);
    if (door32_comm_type == 0 && !line_named) return;  // local, as the file says
    if (caller.com_port == 0) {
        // A local comm type on a node the sysop gave a line: remote at the
        // file's baud.
        caller.com_port = 1;
        std::snprintf(caller.com_port_text, sizeof caller.com_port_text, "1");
        std::memcpy(caller.connect_speed, caller.dte_speed, sizeof caller.connect_speed);
    }
    // 0 to 2 are our own standard streams, which stdio serves already.
    if (door32_handle <= 2 || !platform_line_handle_usable(door32_handle)) return;
    char endpoint[24];
    std::snprintf(endpoint, sizeof endpoint, "fd:%d", door32_handle);
    if (!line_named) dos_setenv(kCom1Setting, endpoint);
    if (!door32_setting_given(kFossilSetting)) dos_setenv(kFossilSetting, endpoint);
}
