// STUB: replaced by the room's real implementation.
#include "door/door.h"
uint8_t pcboard_image[160] = {};
uint16_t door_read_pcboard(const char*) { return 1; }
void pcboard_store_switch(int, uint16_t) {}
void pcboard_store_word(int, uint16_t) {}
void pcboard_write_back() {}
