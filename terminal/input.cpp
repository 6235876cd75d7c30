// STUB: replaced by the room's real implementation.
#include "terminal/terminal.h"
uint16_t key_source = 0;
uint16_t extended_key = 0;
uint16_t extended_key_local = 0;
std::atomic<uint16_t> abort_armed{0};
std::atomic<uint16_t> abort_seen{0};
uint8_t* show_buffer = nullptr;
char type_ahead[128] = "";
const char* const door_default_prompts[12] = {};
const char* const* door_prompts = door_default_prompts;
uint16_t door_poll_key() { return 0; }
uint16_t door_get_key() { return 1; }
int door_key_is(uint16_t) { return 0; }
uint16_t door_poll_local() { return 0; }
uint16_t door_poll_remote() { return 0; }
void door_input(char* b, int) { b[0] = 0; }
int door_show_file(const char*) { return 1; }
int door_check_abort() { return 0; }
void door_abort_arm() {}
void door_abort_disarm() {}
int door_more_prompt() { return 1; }
