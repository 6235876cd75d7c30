// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
uint8_t uart_inb(uint16_t) { return 0xFF; }
void uart_outb(uint16_t, uint8_t) {}
void uart_pic_changed() {}
int line_suspend_for_child() { return -1; }
void line_resume_after_child() {}
bool platform_uart_attach(uint16_t, uint8_t, uint16_t) { return false; }
void platform_uart_detach() {}
bool platform_line_is_stdio() { return false; }
uint64_t platform_line_bytes_out() { return 0; }
