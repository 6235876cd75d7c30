// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
GalleryConfig gallery_config = {};
GalleryRecord current_record = {};
uint32_t art_count = 1;
uint16_t gallery_count_art() { return 1; }
int16_t gallery_extra_numbers() { return 0; }
void gallery_pad_records() {}
void gallery_read_config() {}
void gallery_clear_workdir() {}
long gallery_find_record(const char*) { return -1; }
