// Transfers and sysop maintenance: the protocol driver and its log, the batch
// download with packing, the record editor, validation and renumbering.
#pragma once

#include <string>

#include "gallery/gallery.h"

// ---------------------------------------------------------------- protocol driver
// A protocol menu: the sysop's screen file when there is one, else a plain
// list of the menu's keys (those of `keys` among X, C, Y, Z, Q), then the
// "Choose Protocol" question.
void gallery_show_protocol_menu(const char* screen, const char* keys);
// The keys each menu takes.
inline constexpr char kSingleMenuKeys[] = "XCYZQ";
inline constexpr char kBatchMenuKeys[] = "YZQ";
inline constexpr char kUploadMenuKeys[] = "XCYZQ";
void gallery_single_protocol_menu();
void gallery_batch_protocol_menu();
void gallery_send_files(int batch, const char* files);
int gallery_read_transfer_log(int batch);
void gallery_count_download(const char* number, const char* sent_name, int mode);
// The receiving half of an upload: key C, X (one file, `name` as the caller
// gave it) or Y, Z (a batch; name unused).  Runs the driver in the work
// directory; 1 when something arrived, 0 after "Transfer aborted." and the
// Enter wait.
int gallery_receive_files(char key, const char* name);
// The runnable helper `name` in `directory` (tried upper-case, then
// lower-case); an empty directory is the one that holds the door itself, a
// relative one is taken from the door's directory.  A path that finds nothing
// when no spelling can be run.
std::string gallery_find_program(const char* directory, const char* name);

// One line of the driver's transfer log, its nine fields.
struct TransferLogLine {
    char result = 0;
    uint16_t bytes = 0;
    uint16_t bps = 0;
    uint16_t cps = 0;
    uint16_t errors = 0;
    uint16_t flow_stops = 0;
    int16_t block_size = 0;
    char name[128] = "";
    int16_t serial = 0;
};
// Reads the next line from text[*pos] on, as the DSZ log pattern
// "%c %u %u bps %u cps %u errors %u %d %s %d\n" reads a stream; returns how
// many fields were filled (9 for a line that counts) and moves *pos past what
// it took.
int gallery_parse_log_line(const char* text, size_t length, size_t* pos, TransferLogLine* line);

// ---------------------------------------------------------------- batch download
void gallery_batch_download();
void gallery_batch_box();
int gallery_ask_ynq();
void gallery_find_upload_name(const char* number, char* out13);
void gallery_list_queue();
int gallery_pack_queue();

// ---------------------------------------------------------------- maintenance
// The record editor's state while it runs (editor.cpp), shared with the
// maintenance operations behind it (maintenance.cpp).  The record at index i
// starts at byte i * 111 of ANSI.DAT.
struct EditorState {
    int data_file = -1;          // ANSI.DAT, read/write; -1 while closed
    int32_t current_index = 0;
    uint32_t last_number = 0;    // art number of the file's last record
    GalleryRecord record = {};   // the current record, apart from current_record
    char input[65] = "";         // shared by every field input
    char remembered[6] = "";     // number text of the current record when an insert or delete starts
};
extern EditorState editor;

void gallery_record_editor();
void gallery_validate_uploads();
void gallery_insert_record();
void gallery_delete_record();
void gallery_renumber_records();
// ANSI.TMP in place of ANSI.DAT in one atomic step (ANSI.OLD made once
// before); false, with ANSI.DAT untouched, when it cannot be done.
bool gallery_replace_data_file();
void gallery_reopen_data_file();

// The editor's screen pieces the maintenance operations draw on.
void gallery_editor_show_record();      // value areas blanked, record shown, cursor to the key field
void gallery_editor_key_field();        // cursor to the key field
void gallery_editor_erase_question();   // 19 blanks on rows 14 to 16
void gallery_editor_blank_popups();     // 80 blanks on rows 18 to 20
// A blue double-line box on rows 18 to 20, `width` columns from column 1; its
// top edge carries `title` (bright yellow, may be null) after two frame characters.
void gallery_editor_popup_box(int width, const char* title);
// The editor's file: ANSI.DAT opened read/write into editor.data_file and the
// last number taken from its last whole record; closing sets it to -1.
bool gallery_editor_open_data();
void gallery_editor_close_data();
// Read the record at editor.current_index into editor.record; false (buffer
// unchanged) when the file holds no whole record there.
bool gallery_editor_read_current();
// Records in the open data file (whole ones only).
int32_t gallery_editor_record_count();
// A number text's decimal value the way the editor reads it (leading
// digits; anything else counts 0).
long gallery_editor_number_value(const char* text);

// Test seam: called at each step of a rebuild of ANSI.DAT with the step's
// number (MaintenanceStep), so a test can end the process there as a crash
// would.  Null outside tests.
enum MaintenanceStep : int {
    step_tmp_created = 1,  // ANSI.TMP created empty
    step_tmp_half,         // about half of the records written
    step_tmp_written,      // every record written, not yet on disk
    step_tmp_synced,       // ANSI.TMP on disk and closed
    step_backup_made,      // ANSI.OLD made (or found)
    step_replaced,         // ANSI.TMP put in place of ANSI.DAT
};
extern void (*maintenance_step_hook)(int step);
