// STUB: replaced by the room's real implementation.
#include "terminal/terminal.h"
std::atomic<uint16_t> local_mode{0};
std::atomic<uint16_t> local_display{1};
std::atomic<uint16_t> remote_muted{0};
uint16_t ansi_enabled = 0;
uint16_t colour_enabled = 0;
std::atomic<uint16_t> door_leaving{0};
std::atomic<uint8_t> leaving_reason{0};
const char* const door_colour_table[18] = {};
void door_puts(const char*) {}
void door_puts_ansi(const char*) {}
void door_putc(uint8_t) {}
void door_remote_puts(const char*) {}
void door_newline() {}
void door_color(int16_t) {}
void door_set_ansi(uint16_t f) { ansi_enabled = f; }
void door_goto(int, int) {}
void door_cls() {}
void door_backspaces(int) {}
void door_clreol() {}
