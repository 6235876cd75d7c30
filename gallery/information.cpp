// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
void gallery_show_information() {}
