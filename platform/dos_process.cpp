// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
int dos_spawn(const char*, const char* const*, bool, ChildConsole) { return -1; }
