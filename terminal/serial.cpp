// STUB: replaced by the room's real implementation.
#include "terminal/terminal.h"
SerialPort serial_port;
std::atomic<uint16_t> keyboard_timed_out{0};
std::atomic<uint16_t> status_refresh_request{0};
void door_tick_pause(bool) {}
void door_reset_idle() {}
uint16_t com_parse_port_option(const char*) { return 0; }
// Until the serial driver lands: local mode only, but the hooks are installed
// in every mode, as the kit expects.
void com_open(uint16_t) {
    serial_port.saved_timer = platform_get_vector(kVecTimer);
    serial_port.saved_video = platform_get_vector(kVecVideo);
    serial_port.saved_dos = platform_get_vector(kVecDos);
    serial_port.saved_break = platform_get_vector(kVecBreak);
    platform_set_vector(kVecTimer, door_tick);
    platform_set_vector(kVecVideo, door_video_hook);
    platform_set_vector(kVecDos, door_dos_hook);
    platform_set_vector(kVecBreak, door_break_handler);
    serial_port.vectors_hooked = 1;
}
void com_close() {
    if (!serial_port.vectors_hooked) return;
    platform_set_vector(kVecTimer, serial_port.saved_timer);
    platform_set_vector(kVecVideo, serial_port.saved_video);
    platform_set_vector(kVecDos, serial_port.saved_dos);
    platform_set_vector(kVecBreak, serial_port.saved_break);
    serial_port.vectors_hooked = 0;
}
uint16_t com_tx_space() { return 0; }
void com_tx_enqueue(uint8_t) {}
void com_tx_kick() {}
uint16_t com_rx_count() { return 0; }
uint8_t com_getc() { return 0; }
void door_flush_input() {}
uint16_t com_modem_status() { return 0; }
uint16_t com_carrier() { return 0; }
void com_dtr_low() {}
void com_dtr_high() {}
void com_uart_init() {}
void com_drain() {}
void com_send_raw(uint8_t) {}
void com_wait_thr() {}
void door_tick(Regs&) {}
void door_beep() {}
void door_break_handler(Regs&) {}
void com_puts(const char*) {}
void com_putc(uint8_t) {}
