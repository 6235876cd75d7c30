// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
void ansi_console_putc(AnsiConsole*, uint8_t) {}
void dos_console_handler(Regs&) {}
void console_install_defaults() { platform_set_vector(kVecDos, dos_console_handler); }
