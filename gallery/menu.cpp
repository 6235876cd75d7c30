// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
#include <cstdlib>
void gallery_draw_menu() {}
void gallery_menu_loop() { std::exit(0); }
void gallery_highlight_item(int, char) {}
void gallery_unhighlight_item(int, char) {}
void gallery_reset_selection() {}
void gallery_confirm_quit() {}
void gallery_pause() {}
void gallery_invalid_input() {}
