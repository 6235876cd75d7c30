// STUB: replaced by the room's real implementation.
#include "gallery/gallery.h"
#include <cstdlib>
uint16_t sysop_flag = 0;
ChainStartBlock chain_start_block;
void gallery_main(int, char**) { std::exit(1); }
int gallery_read_chain_txt(const char*) { return -1; }
void gallery_detect_ansi() {}
void gallery_at_exit() {}
void gallery_printf(const char*, ...) {}
void gallery_cut_at_newline(char*) {}
void gallery_trim_right(char*) {}
