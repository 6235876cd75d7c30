// STUB: replaced by the room's real implementation.
#include "door/door.h"
uint16_t status_mode = 1;
uint16_t alarm_silenced = 0;
void door_status_refresh() {}
void door_status_clear() {}
int door_hot_key(uint16_t) { return 0; }
