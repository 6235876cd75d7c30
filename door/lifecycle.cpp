// STUB: replaced by the room's real implementation.
#include "door/door.h"
CallerRecord caller;
DropKind drop_kind = DropKind::door_sys;
uint16_t record_prefilled = 0;
const char* const door_default_leaving_texts[5] = {};
const char* const* door_leaving_texts = door_default_leaving_texts;
int16_t leaving_colour = 13;
const char* door_status_title = "";
std::atomic<uint16_t> screen_disturbed{0};
uint16_t door_init(char*, const char*) { return 3; }
void door_exit() {}
