// STUB: replaced by the room's real implementation.
#include "door/door.h"
void door_chat() {}
void door_shell() {}
void door_suspend() {}
void door_resume() {}
int door_run_program(const char*, const char*) { return -1; }
