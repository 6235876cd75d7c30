// What the pieces of platform/ tell each other; never included above platform/.
#pragma once

#include <cstdint>

// cpu
uint8_t platform_pic_mask();

// uart (line room): I/O ports at a UART base, and the PIC mask changing.
uint8_t uart_inb(uint16_t port);
void uart_outb(uint16_t port, uint8_t value);
void uart_pic_changed();
// Child programs on the line: the service thread stops touching the endpoint
// and hands out its descriptor (-1 when there is none); resume takes it back.
int line_suspend_for_child();
void line_resume_after_child();

// speaker (timer room): ports 42h, 43h, 61h.
uint8_t speaker_inb(uint16_t port);
void speaker_outb(uint16_t port, uint8_t value);

// sysop terminal (renderer and keyboard): give the terminal to a child and
// take it back.  Returns the descriptor the child gets (-1: none).
int console_release_for_child();
void console_resume_after_child();

// clock
void clock_init_from_environment();

// default handlers installed by platform_start
void video_install_defaults();
void keyboard_install_defaults();
void console_install_defaults();
void console_stop();  // restore the sysop terminal and stop its threads
