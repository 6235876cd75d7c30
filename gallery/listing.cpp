// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
void gallery_list_descriptions() {}
void gallery_print_listing_line() {}
