// STUB: replaced by the room's real implementation.
#include "door/door.h"
char start_date[9] = "";
char start_time[9] = "";
char clock_text[9] = "";
void door_time_text(char* o) { o[0] = 0; }
void door_date_text(char* o) { o[0] = 0; }
void door_record_start() {}
int door_parse_hhmm(const char*) { return 0; }
int door_minutes_elapsed() { return 0; }
int door_minutes_left() { return 0; }
void door_check_time() {}
int door_minutes_to_event() { return 0; }
void door_event_adjust_at_start() {}
void door_old_pcboard_minutes() {}
void door_time_warning() {}
uint16_t door_seconds_of_day() { return 0; }
