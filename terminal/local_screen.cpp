// STUB: replaced by the room's real implementation.
#include "terminal/terminal.h"
uint8_t text_attribute = 0;
std::atomic<uint16_t> status_line_busy{0};
uint8_t window_bottom = 22;
uint16_t last_local_key = 0;
void door_local_putc(uint8_t) {}
void door_local_puts(const char*) {}
void door_local_puts_ansi(const char*) {}
void door_local_write(const char*) {}
void door_set_attribute(uint16_t a) { text_attribute = uint8_t(a); }
uint8_t door_get_attribute() { return text_attribute; }
void door_local_gotoxy(int, int) {}
int door_local_row() { return 1; }
int door_local_column() { return 1; }
void door_window_full() {}
void door_window_text() {}
void door_screen_off() {}
int door_poll_local_key() { return 0; }
void door_video_hook(Regs&) {}
void door_dos_hook(Regs&) {}
