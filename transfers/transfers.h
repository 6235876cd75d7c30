// Transfers and sysop maintenance: the protocol driver and its log, the batch
// download with packing, the record editor, validation and renumbering.
#pragma once

#include "gallery/gallery.h"

// ---------------------------------------------------------------- protocol driver
void gallery_single_protocol_menu();
void gallery_batch_protocol_menu();
void gallery_send_files(int batch, const char* files);
int gallery_read_transfer_log(int batch);
void gallery_count_download(const char* number, const char* sent_name, int mode);

// ---------------------------------------------------------------- batch download
void gallery_batch_download();
void gallery_batch_box();
int gallery_ask_ynq();
void gallery_find_upload_name(const char* number, char* out13);
void gallery_list_queue();
int gallery_pack_queue();

// ---------------------------------------------------------------- maintenance
void gallery_record_editor();
void gallery_validate_uploads();
void gallery_insert_record();
void gallery_delete_record();
void gallery_renumber_records();
void gallery_replace_data_file();
void gallery_reopen_data_file();
