// What the pieces of platform/ tell each other; never included above platform/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/platform.h"

// cpu
uint8_t platform_pic_mask();

// uart (line room): I/O ports at a UART base, and the PIC mask changing.
uint8_t uart_inb(uint16_t port);
void uart_outb(uint16_t port, uint8_t value);
void uart_pic_changed();
// Child programs on the line: the service thread stops touching the endpoint
// and hands out its descriptor (-1 when there is none); resume takes it back.
int line_suspend_for_child();
// The descriptor the child writes to: the same as the one above except for a
// "stdio" line whose input and output are different files (a pipe pair).
int line_child_output_fd();
void line_resume_after_child();
// Close the FOSSIL's endpoint (part of platform_uart_detach at stop).
void fossil_shutdown();

// process: a regular file this user may run (a Linux path, not a DOS one).
bool process_is_executable(const std::string& path);

// speaker (timer room): ports 42h, 43h, 61h.
uint8_t speaker_inb(uint16_t port);
void speaker_outb(uint16_t port, uint8_t value);

// sysop terminal (renderer and keyboard): give the terminal to a child and
// take it back.  Returns the descriptor the child gets (-1: none).
int console_release_for_child();
void console_resume_after_child();
// A terminal handed over at run time (glyphdoor --attach): taken whole, or
// false (the descriptor stays the caller's) when one is there already.
bool console_attach_terminal(int fd);
// The terminal fd is the caller's line (a board's terminal on stdio), which
// is never the sysop's.
bool console_is_callers_line(int fd);
// The handed-over terminal should go: the detach key, a hang-up, failed writes.
bool console_detach_wanted();
// 1 detached and put back, 0 not now (a child program has it), -1 none handed over.
int console_detach_terminal();
void console_shutdown_terminal();  // the terminal part of console_stop
void console_arm_fatal_signals();  // the fatal-signal handlers, which also remove the socket

// attach: the node's listening socket.  attach_wake tells its thread to look
// at the terminal again; attach_stop (in console_stop) tells an attached
// sysop that the node ended and removes the socket; attach_fatal_cleanup is
// async-signal-safe and only removes the socket.
void attach_wake();
void attach_stop();
void attach_fatal_cleanup();
// The attaching client's request: "ATTACH" with the terminal's descriptor
// passed along (SCM_RIGHTS).  The bytes sent, or -1.
long attach_send_request(int socket_fd, int terminal_fd);

// clock
void clock_init_from_environment();

// dos files: the wall clock that stamps directory scans for the folded-name
// cache (nullptr: the real one), and how many scans have been read.
void files_set_scan_clock(struct timespec (*clock)());
unsigned long files_scan_count();

// default handlers installed by platform_start
void video_install_defaults();
void keyboard_install_defaults();
void console_install_defaults();
void console_stop();  // restore the sysop terminal and stop its threads

// cp437 (local screen and keyboard): the glyph of every byte, and back.
uint32_t cp437_to_unicode(uint8_t byte);
int cp437_from_unicode(uint32_t code);  // the byte 80h-FFh with that glyph, -1 none
size_t cp437_utf8(uint8_t byte, char out[4]);  // the glyph in UTF-8; its length

// renderer: what the sysop's terminal shows, and the frame that brings it up
// to date with a screen (appended to out; nothing when nothing changed).
struct RendererState {
    VideoScreen shown;       // the cells as the terminal has them
    bool valid = false;      // false: clear the terminal and draw every cell
    int attr = -1;           // the terminal's SGR state as a PC attribute, -1 unknown
    int rows = 25, cols = 80;  // the terminal's size
    int cursor_row = -1, cursor_col = -1;  // where the frame left the cursor
};
void renderer_frame(RendererState* st, const VideoScreen* now, std::string* out);
void renderer_sgr(uint8_t attr, std::string* out);
