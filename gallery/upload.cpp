// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
void gallery_upload_menu() {}
void gallery_protocol_menu() {}
void gallery_ask_filename(char* b) { b[0] = 0; }
void gallery_take_upload(const char*) {}
void gallery_describe_and_store(const char*, const char*) {}
void gallery_import_prompt() {}
int gallery_import_file(const char*) { return 0; }
void gallery_fill_missing_descriptions() {}
