// STUB: replaced by the room's real implementation.
#include "platform/platform.h"
#include "platform/platform_internal.h"
VideoScreen::VideoScreen() {
    for (auto& r : chars) for (auto& c : r) c = ' ';
    for (auto& r : attrs) for (auto& a : r) a = 7;
}
static VideoScreen local_screen;
VideoScreen* platform_screen() { return &local_screen; }
void video_set_cursor(VideoScreen*, int, int) {}
void video_scroll_up(VideoScreen*, int, uint8_t, int, int, int, int) {}
void video_write_char_attr(VideoScreen*, uint8_t, uint8_t, int) {}
void video_teletype(VideoScreen*, uint8_t) {}
void bios_video_handler(Regs&) {}
void video_install_defaults() { platform_set_vector(kVecVideo, bios_video_handler); }
