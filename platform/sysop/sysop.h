// What the sysop-terminal pieces of platform/ (the renderer and attaching)
// tell each other and the other folders of platform/; never included above
// platform/.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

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
// fd is the sysop's terminal in use now (the same device).
bool console_is_sysop_terminal(int fd);
// A text fit for a terminal: C0 and C1 controls (UTF-8 forms included) and
// bytes that are no UTF-8 become '_'.
std::string report_printable(const char* text);
// The handed-over terminal should go: the detach key, a hang-up, failed writes.
bool console_detach_wanted();
// 1 detached and put back, 0 not now (a child program has it), -1 none handed over.
int console_detach_terminal();
void console_shutdown_terminal();  // the terminal part of console_stop
void console_arm_fatal_signals();  // the fatal-signal handlers, which also remove the socket
void console_stop();  // restore the sysop terminal and stop its threads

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
