// What the PC pieces of platform/ (vectors and ports, timer, clock, video,
// keyboard, console driver, CP437) tell each other and the other folders of
// platform/; never included above platform/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// cpu
uint8_t platform_pic_mask();
// One step of a short spin-wait (the processor's pause hint).
void cpu_relax();
// Whether this thread holds the interrupt lock.
bool cpu_irq_held_here();

// speaker (timer): ports 42h, 43h, 61h.
uint8_t speaker_inb(uint16_t port);
void speaker_outb(uint16_t port, uint8_t value);

// clock
void clock_init_from_environment();

// video: the renderer's wait for the local screen to change.  Take a ticket
// first (while holding whatever guards the reasons to wake); the wait
// returns once the screen's generation differs from seen, pending() is true,
// or video_wake_watcher was called after the ticket was taken; it sleeps
// without a time-out meanwhile.  A change costs the writer one relaxed load
// unless the watcher sleeps.
uint32_t video_watch_ticket();
void video_wait_change(uint32_t ticket, uint64_t seen, bool (*pending)());
void video_wake_watcher();

// default handlers installed by platform_start
void video_install_defaults();
void keyboard_install_defaults();
void console_install_defaults();  // the DOS character output (ansi_console)

// cp437 (local screen and keyboard): the glyph of every byte, and back.
uint32_t cp437_to_unicode(uint8_t byte);
int cp437_from_unicode(uint32_t code);  // the byte 80h-FFh with that glyph, -1 none
size_t cp437_utf8(uint8_t byte, char out[4]);  // the glyph in UTF-8; its length
