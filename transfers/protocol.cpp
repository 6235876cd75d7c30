// STUB: replaced by the room's real implementation.
#include "transfers/transfers.h"
void gallery_single_protocol_menu() {}
void gallery_batch_protocol_menu() {}
void gallery_send_files(int, const char*) {}
int gallery_read_transfer_log(int) { return 1; }
void gallery_count_download(const char*, const char*, int) {}
