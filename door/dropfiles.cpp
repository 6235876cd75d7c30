// STUB: replaced by the room's real implementation.
#include "door/door.h"
uint16_t door_read_door_sys(const char*) { return 1; }
uint16_t door_read_callinfo(const char*) { return 1; }
uint16_t door_read_dorinfo(const char*) { return 1; }
uint16_t door_read_generic_sys(const char*) { return 1; }
