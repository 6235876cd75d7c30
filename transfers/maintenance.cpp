// STUB: replaced by the room's real implementation.
#include "transfers/transfers.h"
void gallery_validate_uploads() {}
void gallery_insert_record() {}
void gallery_delete_record() {}
void gallery_renumber_records() {}
void gallery_replace_data_file() {}
void gallery_reopen_data_file() {}
