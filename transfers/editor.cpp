// STUB: replaced by the room's real implementation.
#include "transfers/transfers.h"
void gallery_record_editor() {}
