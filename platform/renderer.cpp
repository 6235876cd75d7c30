// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
void platform_console_start(bool) {}
bool platform_console_present() { return false; }
void platform_console_bell() {}
void platform_console_invalidate() {}
int console_release_for_child() { return -1; }
void console_resume_after_child() {}
void console_stop() {}
