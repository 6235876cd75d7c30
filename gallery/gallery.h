// The gallery application: entry and start-up, the store (ANSI.DAT, the art
// files, glyphora.cfg), the main menu, the viewer, the listing, the
// information screen, upload and import.  It reaches the caller and the sysop
// only through the kit (door/door.h).
//
// Records are little-endian, texts NUL-terminated CP437.  Art number n >= 2
// has its record at byte offset (n - 2) * 111 of ANSI.DAT; art number 1 has
// none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "door/door.h"
#include "gallery/settings.h"

#pragma pack(push, 1)
struct GalleryRecord {
    char number[5];        // decimal, at most 4 digits
    char description[65];  // 64
    uint16_t downloads;
    char uploader[26];     // 25
    char upload_name[13];  // 8.3
};
struct GalleryConfig {
    char protocol_dir[81];
    char work_dir[81];
    uint16_t uploads_live;
    char packer_dir[81];
};
#pragma pack(pop)
static_assert(sizeof(GalleryRecord) == 111);
static_assert(offsetof(GalleryRecord, description) == 5);
static_assert(offsetof(GalleryRecord, downloads) == 70);
static_assert(offsetof(GalleryRecord, uploader) == 72);
static_assert(offsetof(GalleryRecord, upload_name) == 98);
static_assert(sizeof(GalleryConfig) == 245);
static_assert(offsetof(GalleryConfig, work_dir) == 81);
static_assert(offsetof(GalleryConfig, uploads_live) == 162);
static_assert(offsetof(GalleryConfig, packer_dir) == 164);

constexpr uint32_t kMaxArtNumber = 9999;
// The texts of a placeholder record (gallery_fill_placeholder); the
// description check looks for them to find pictures still to be described.
extern const char kPlaceholderDescription[];
extern const char kPlaceholderUploader[];

extern GalleryConfig gallery_config;
extern GalleryRecord current_record;
extern uint32_t art_count;
extern uint16_t sysop_flag;
extern ChainStartBlock chain_start_block;

// ---------------------------------------------------------------- entry
[[noreturn]] void gallery_main(int argc, char** argv);
int gallery_read_chain_txt(const char* path);
void gallery_detect_ansi();
// Sets sysop_flag when the caller's name is listed in SYSOP.LST.
void gallery_check_sysop_list();
void gallery_at_exit();
// The process's exit status at gallery_at_exit: 0 for every ending after a
// start, 1 when the door ended because it cannot run in this directory.
extern int gallery_exit_status;

// ---------------------------------------------------------------- start-up check
// Everything the door will need, looked at before the first screen: each
// thing the door's user cannot use becomes a notice to the sysop naming the
// path, what is wrong and the fix.  The door goes on whatever it finds.
// In two steps: the gallery directory and glyphora.cfg itself before the
// settings are read (nothing when there is no glyphora.cfg), the rest after.
void gallery_check_directory();
void gallery_check_setup();
// The notice for an attach socket that could not be made (nothing when it
// listens).
void gallery_tell_attach(const AttachListenResult& r);
// Why the configured work directory, or this node's folder in it, cannot
// be used, as a notice's text; "" when nothing is wrong with it.
std::string gallery_workdir_problem();
// The canonical absolute form of a directory (changed into, asked where we
// are, then back to home: links and "." / ".." resolved); empty when it
// cannot be entered or home cannot be reached again.
std::string gallery_canonical_directory(const char* dir, const char* home);
// Whether a canonical work directory is one of its own beside the canonical
// gallery: not the gallery, not the root, not a directory that holds it.
bool gallery_workdir_is_own(const std::string& target, const std::string& gallery);
// Why a drop file did not open, for standard error: the system's words,
// with the owner and mode when the door's user is refused.  read_write: it
// is opened for writing and for the door alone (PCBOARD.SYS).
std::string gallery_drop_file_problem(const char* path, bool read_write);
// About 100 characters at most; the rest is cut.
void gallery_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same for texts that carry a file name (a log line's alone may have 127).
constexpr size_t kLongPrintfBytes = 512;
void gallery_printf_long(const char* format, ...) __attribute__((format(printf, 1, 2)));
void gallery_cut_at_newline(char* text);
void gallery_trim_right(char* text);
// A key with a..z in upper case, every other key (CP437 bytes above 127,
// extended keys) unchanged: the door's commands and answers take either case.
uint16_t gallery_upper_key(uint16_t key);
// Two names equal but for the case of a..z: one file to the file services,
// which find a name in either case.
bool gallery_same_name(const char* a, const char* b);

// ---------------------------------------------------------------- store
uint16_t gallery_count_art();
int16_t gallery_extra_numbers();
// False when a placeholder could not be written (a full disk): ANSI.DAT then
// ends at its last whole record and the sysop's screen says so.
bool gallery_pad_records();
// One record written at byte offset `at` of an open ANSI.DAT; false when it
// did not go through whole.  A record that would have grown the file is then
// cut away again down to the record boundary where it began.
bool gallery_write_record(int handle, long at, const GalleryRecord& record);
// A line on the sysop's local screen only (the caller never sees it); the
// format takes one unsigned number.
void gallery_tell_sysop(const char* format, unsigned number);
void gallery_read_config();
void gallery_clear_workdir();
// This node's own directory inside the configured work directory, created
// when missing, where it receives, stages and packs: "" when the configured
// one is no separate directory or the node's entry is no real directory (a
// symbolic link is refused).  The text stays valid until the next call.
const char* gallery_work_dir();
// The name of that directory for a node (caller.node_name; any node text is
// first made a node name by door_node_name): "node" and the name, so
// "node1", "node150", "nodea", and "node0" for a blank or unusable number.
void gallery_node_dir_name(const char* node, char* out13);
// This node's own name for a file every node keeps in the gallery directory
// (the driver's log, the download queue list), so that two nodes
// downloading at once never delete or read each other's: the name, "-",
// the node's directory name, the extension ("DSZLOG.TXT" on node 1 is
// "DSZLOG-node1.TXT").  Not in the work directory, whose "*.*" the driver
// sends.  out32 holds 32 bytes.
void gallery_node_file_name(const char* node, const char* file, char* out32);
// Read records from the first until one's number text equals `number`
// exactly; it is left in current_record.  Returns its index or -1.
long gallery_find_record(const char* number);
// The same search from an open ANSI.DAT's position, over at most `limit`
// whole records: true when one matched.  *read counts the records read (the
// match included); the last one read is left in current_record and the file
// just after it.  until_leaving: stops between blocks once the leaving flag
// is set.
bool gallery_search_records(int handle, const char* number, long limit, long* read, bool until_leaving);
// Where the first record whose number text equals `number` stands in an
// open ANSI.DAT at its start (record_index.cpp): its index, or -1 when no
// record has that text; the file's whole records and size.  False when that
// cannot be told without a search (a text that is no plain decimal number,
// a file system that does not stamp on the spot, the file changing, the
// lock busy while the file is read for it): the caller searches.
struct RecordWhere {
    long index = -1;
    long whole = 0;
    long size = 0;
};
bool gallery_record_where(int handle, const char* number, RecordWhere* where);
// What is known of the file is not used again until it is read anew.
void gallery_record_where_forget();
// The value of a number text that can name an art file: 1 to 4 digits and
// nothing else, read up to its NUL or `size` bytes; 0 for anything else.
uint32_t gallery_number_text_value(const char* text, size_t size);
// Read one whole record from an open ANSI.DAT into current_record; false at
// the end of the file (a fragment shorter than a record is no record).
bool gallery_read_record(int handle);
// Exact comparison of a record's number text (which may lack its NUL).
bool gallery_record_number_is(const GalleryRecord& r, const char* number);
// Copy a record text field into out (field_size + 1 bytes), NUL-terminated.
void gallery_record_text(char* out, const char* field, size_t field_size);
// The same for a text that goes to a terminal: C0 control bytes (ESC among
// them) become '_', so a record written by another program cannot drive the
// caller's or the sysop's terminal.  Bytes 80h-FFh are CP437 glyphs and stay.
void gallery_shown_text(char* out, const char* field, size_t field_size);
// A record the description check offers: the placeholder's uploader and,
// ignoring case, its description.
bool gallery_record_without_description(const GalleryRecord& r);
// Zero current_record and fill it as the placeholder record of art number n.
void gallery_fill_placeholder(uint32_t n);
// The smallest art number from n on with neither n nor n.NEW on disk.
uint32_t gallery_free_number_from(uint32_t n);
// The file name of art number n: "n", or "n.NEW" while it awaits validation.
std::string gallery_art_name(uint32_t n, bool as_new);
// The number the next new picture gets (art count + extra numbers + 1).
uint32_t gallery_next_art_number();
// False when the next new picture would be numbered above kMaxArtNumber.
bool gallery_can_add_art();
// When the gallery is full: tells the caller (colour 12) and returns true;
// the caller of this then writes no file.
bool gallery_refuse_when_full();

// The gallery-wide lock of every node sharing this directory, taken around
// each change of ANSI.DAT or of the art files (nests: an inner call answers
// as the outermost did; every call is paired with gallery_unlock_data).
// False when GLYPHORA.LCK cannot be used: the sysop has been told the file
// and why, and the caller changes nothing.
// tell false: the sysop is not told (the start, whose check named it already).
bool gallery_lock_data(bool tell = true);
void gallery_unlock_data();
// What the sysop was told when the lock last could not be taken ("the
// gallery lock GLYPHORA.LCK cannot be taken (Is a directory); ...").
const char* gallery_lock_refusal();
// The lock only when it is free this instant and its file exists: true when
// held (then released with gallery_unlock_data).
bool gallery_try_lock_data();
// The open lock file while the lock is held, else -1; and which outermost
// hold this is (a new number each time the lock is taken).
int gallery_lock_handle();
// The lock file's name, and what the records it carries for other nodes
// share: their body's checksum, and the order of two file times.
extern const char kGalleryLockFile[];
uint64_t gallery_lock_checksum(const char* p, size_t n);
bool gallery_time_later(int64_t s, int64_t ns, int64_t than_s, int64_t than_ns);
uint64_t gallery_lock_hold();
struct GalleryDataLock {
    bool held = false;
    explicit GalleryDataLock(bool tell = true) { held = gallery_lock_data(tell); }
    ~GalleryDataLock() { gallery_unlock_data(); }
    GalleryDataLock(const GalleryDataLock&) = delete;
    GalleryDataLock& operator=(const GalleryDataLock&) = delete;
};

// ---------------------------------------------------------------- the gallery's own files
// ANSI.DAT, the pictures, glyphora.cfg, GLYPHORA.LCK, ANSI.TMP and ANSI.OLD
// are opened without following a symbolic link: one that is a link fails as
// a missing or unreadable file would (errno ELOOP), and the sysop is told
// its name.  A board's drop files and the sysop's own screens may be links.
int gallery_open_own(const char* name, DosAccess access);
// Create or truncate; a link in the file's place, dangling or not, is refused.
int gallery_create_own(const char* name);
// One line for the sysop (no line end): on the local screen after
// "Glyphora: ", and on standard error after the program's name unless that
// is the caller's line or the terminal the local screen is drawn on.  The
// text is built from the door's own texts and file names, never a caller's.
void gallery_tell_sysop_line(const char* text);
// The open or create of a gallery file failed: when it is a link, the
// sysop is told so.
void gallery_note_refused_link(const char* name);

// The art numbers on disk (numbers.cpp), read once and kept while the
// directory provably stands as it was read, handed from node to node in
// GLYPHORA.LCK.  gallery_numbers_refresh makes them current; the questions
// after it answer from them.
void gallery_numbers_refresh();
bool gallery_art_present(uint32_t n);     // the art file n
bool gallery_upload_present(uint32_t n);  // n.NEW in any case
// The last of the art files 1, 2, 3 ... without a gap; 0 without file 1.
uint32_t gallery_numbers_count();
// The smallest number from n on with neither n nor n.NEW.
uint32_t gallery_numbers_free_from(uint32_t n);
// Hidden copies of placements may be present (or nobody knows).
bool gallery_numbers_hidden_copies();
// A change of the directory made under the lock, told afterwards so that the
// numbers stay known without a read of it: the art number placed (0: none)
// and its kind, and hidden copies made (+) or gone (-).  unchanged_before is
// what gallery_numbers_unchanged said just before the change; without it the
// numbers are simply read again next time.
struct NumbersChange {
    uint32_t placed = 0;
    bool as_new = false;
    int copies = 0;
};
bool gallery_numbers_unchanged();
void gallery_numbers_changed(bool unchanged_before, const NumbersChange& change);
// The placements of the current history, so that a program can tell what was
// added since it last looked: its name (never 0 while the numbers are known;
// a new one at every read of the directory), the number of placements in it,
// and the one of a given serial while it is among the last kNumbersRecent.
constexpr size_t kNumbersRecent = 32;
uint64_t gallery_numbers_generation();
uint64_t gallery_numbers_serial();
bool gallery_numbers_placed_at(uint64_t serial, uint32_t* n, bool* as_new);

// ---------------------------------------------------------------- menu
void gallery_draw_menu();
[[noreturn]] void gallery_menu_loop();
void gallery_highlight_item(int row, char letter);
void gallery_unhighlight_item(int row, char letter);
void gallery_reset_selection();
void gallery_confirm_quit();
void gallery_pause();
void gallery_invalid_input();

// ---------------------------------------------------------------- viewer, listing, information
void gallery_view_art();

// ---------------------------------------------------------------- a piece as SAUCE asks (extras)
// Set by the ANSI probe when the caller's terminal itself answered it.
extern bool gallery_ansi_answered;
// With the extras on, after the ANSI probe: who the caller's terminal is.
void gallery_identify_terminal();
// The viewer's picture display: door_show_file, and with the extras on the
// terminal's modes for the piece's SAUCE record around it.
void gallery_show_piece(const char* name);
// The caller's terminal back as it was before the last piece (nothing when
// nothing was changed); at every point where the picture leaves the screen.
void gallery_put_back_piece();
// With the extras on: the viewer's entry that asks for the SAUCE facts.
bool gallery_piece_facts_key(const char* entry);
// The last piece's SAUCE title, artist, group, date, size, font and flags.
void gallery_show_piece_facts();
void gallery_list_descriptions();
void gallery_print_listing_line();
void gallery_show_information();
// The display speed (pace.cpp), with the extras on: the viewer's key for
// it, the caller's choice (kept for the call), and the pace of the piece
// about to be shown, asked about first when it would take long (then
// door_pace_end after the display).
bool gallery_pace_key(const char* entry);
void gallery_pace_choose();
void gallery_pace_piece(const char* name);
// Set by the viewer and the batch download before they call the listing: the
// first question then goes on a new line instead of below the menu.
extern uint16_t listing_embedded;
// The form of the last listing: 0 default (descriptions), 1 extended
// (downloads and uploaders).
extern uint16_t listing_extended;
enum class PagePrompt : uint8_t { quit, go_on };
// The page prompt of the listing; on quit the file handle is already closed.
PagePrompt gallery_listing_page_prompt(int handle);

// The picture of art number n on a clear screen, as the viewer shows it (the
// caller may stop it with Ctrl-K); no key is waited for.
void gallery_display_art(uint32_t n);
// Today's date by the door's clock, "CCYYMMDD" (the scene's visits, the
// logon piece of the day).
std::string gallery_today_text();

// ---------------------------------------------------------------- the scene (extras)
// Each does nothing unless the extras switch opened the index at start.
// At start, after the art count: opens the index (its notice to the sysop)
// and asks about the pieces new since the caller's last call.
void gallery_scene_start();
// Opens the index (catalog_open) with the door's clock for the pieces' arrivals.
bool gallery_scene_open_index(std::string* notice);
// The index in line with the gallery after the door changed it.
void gallery_scene_sync();
// The viewer's display of art number n: one view of this caller's call.
void gallery_scene_viewed(uint32_t n);
// The main menu's own item for the scene, drawn with the menu.
void gallery_scene_draw_menu_item();
// A main-menu key: true when it was the scene's and its screen has run.
bool gallery_scene_menu_key(uint16_t key);
// A text from a piece as the caller may see it: at most `width` bytes,
// control bytes (and DEL) as '_', so a record never moves the cursor.
std::string gallery_shown_text(const std::string& text, size_t width);

// glyphdoor --random DROPFILE and --daily DROPFILE (logon_piece.cpp): one
// piece for the board's logon, after the door's own start-up, then the door
// ends.  The form is taken off the command line (the rest is a door's), or
// the usage is given with exit status 2.
void gallery_logon_piece_form(int argc, char** argv);
// After start-up: for those forms, the piece and the door's end.
void gallery_logon_piece();

// ---------------------------------------------------------------- placing new pictures
// A new picture is copied whole to a hidden file of the gallery directory
// first (outside the lock), then put under the first free art number by
// gallery_place_temp.  The copy functions give the copy's path in *temp and
// leave nothing behind when they fail.
// not_stored: ANSI.DAT could not take the placeholder records (a full disk).
enum class Placement : uint8_t { placed, full, no_picture_one, not_stored, failed };
bool gallery_copy_to_temp(const char* source, std::string* temp);
bool gallery_write_temp(const void* bytes, size_t size, std::string* temp);
// Under the gallery lock (nests): counts the art, refuses a number above
// kMaxArtNumber and number 1 (the information picture has no record),
// pads ANSI.DAT, renames the copy to n or n.NEW without replacing anything,
// and pads again so the picture has its placeholder record.  The name (the
// one it would have had, when refused) is left in target16.  Unless
// placed, neither the copy nor the picture is left.  Nothing is said to
// the caller.
Placement gallery_place_temp(const std::string& temp, bool as_new, char* target16);
// Both steps for an ordinary file.
Placement gallery_place_file(const char* source, bool as_new, char* target16);
// Hidden copies left by killed programs of this gallery, removed at start.
void gallery_remove_stale_copies();
// Called at each step of a placement (PlacementStep), so a test can end the
// process there as a kill would.
enum PlacementStep : int { step_copy_made = 1, step_lock_taken, step_records_padded, step_picture_placed };
extern void (*placement_step_hook)(int step);

// ---------------------------------------------------------------- upload and import
void gallery_upload_menu();
void gallery_protocol_menu();
void gallery_ask_filename(char* buffer13);
void gallery_take_upload(const char* received_name);
// False when the record could not be stored (the caller has been told).
bool gallery_describe_and_store(const char* shown_name, const char* target_name);
// Writes the record of art number n (2 to kMaxArtNumber) under the lock,
// after padding: over the slot (n - 2) * 111 when that holds a record of
// the same number text, else at the end of the file.  False when ANSI.DAT
// did not take it whole.
bool gallery_store_record(uint32_t n, const GalleryRecord& record);
void gallery_import_prompt();
int gallery_import_file(const char* path);
void gallery_fill_missing_descriptions();
// A file name from outside (a caller's upload name, a name read from
// ANSI.DAT, a typed path) reduced to a plain name fit for a command tail and
// the 12-character record field: no drive or directory, no leading '-', no
// blanks, control bytes or wildcards (each becomes '_'), never "." or "..",
// at most 12 characters (the extension kept where it fits).  Empty when
// nothing usable is left.
void gallery_plain_name(const char* raw, char* out13);
// What follows the last backslash, '/' or ':' of a DOS path: its name and extension.
const char* gallery_path_base(const char* path);
