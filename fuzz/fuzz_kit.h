// What the fuzz targets that drive the kit share: the machine started once,
// the door's hooks installed in local mode with a caller of plenty of time,
// the default prompts and the serial driver open, as the door has them after
// its start.
#pragma once

#include "door/door.h"

inline void fuzz_start_kit() {
    static bool started = false;
    if (started) return;
    started = true;
    platform_start();
    local_mode.store(1);
    local_display.store(1);
    ansi_enabled = 1;
    colour_enabled = 1;
    caller = CallerRecord{};
    caller.minutes_left = 1000;
    door_record_start();
    door_prompts = door_default_prompts;
    com_open(0);
}
