// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
void bios_keyboard_handler(Regs& r) { r.zero = true; r.ax = 0; }
void platform_key_push(uint16_t) {}
void key_decoder_feed(KeyDecoder*, const uint8_t*, size_t, void (*)(uint16_t)) {}
void key_decoder_timeout(KeyDecoder*, void (*)(uint16_t)) {}
void keyboard_install_defaults() { platform_set_vector(kVecKeyboard, bios_keyboard_handler); }
