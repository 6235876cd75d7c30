// Upload and import: the U command.  A caller's files arrive through the
// protocol driver in this node's work directory and each is copied to the next free
// art number (n.NEW awaiting validation unless uploads are live or the caller
// is a sysop) and described; a sysop or the local console can also import a
// file from the local disks and fill in the descriptions of placeholder
// records.
//
// Conventions:
// - Rows and columns are 1-based (door_goto); colours are numbers of the
//   kit's colour table; texts are CP437 bytes sent exactly as they stand.
// - COPY is a direct file copy (the placement's), never a command line:
//   names in it come from callers.
// - A new picture is placed whole under its number (gallery_place_file: a
//   hidden copy first, renamed to the first free number under the
//   gallery-wide lock), so two nodes never take the same number and a kill
//   never leaves an empty picture; the lock is let go while the caller
//   types, and taken again to write the record.
// - The door ends through std::exit(0), which runs the gallery's exit
//   handler.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery/gallery.h"
#include "transfers/transfers.h"

namespace {

// ---------------------------------------------------------------- texts

const char kSubMenuStart[] =
    "\x1b[0;36m[\x1b[1mI\x1b[0;36m] \x1b[1;33mImport an ANSi to Gallery  \r\n"
    "\x1b[0;36m[\x1b[1mC\x1b[0;36m] \x1b[1;33mCheck for ANSi's with no descriptions\r\n";
const char kSubMenuUpload[] = "\x1b[0;36m[\x1b[1mU\x1b[0;36m] \x1b[1;33mUpload an ANSi\r\n";
const char kSubMenuQuit[] = "\x1b[0;36m[\x1b[1mQ\x1b[0;36m] \x1b[1;33mQuit back to main menu\r\n";
const char kSubMenuCommand[] = "\x1b[23C\x1b[1;34mCommand \x1b[0;34m[ ]\x1b[2D";
const char kAskFilename[] = "\r\nPlease enter filename: \r\n";
const char kFilenameField[] = "\x1b[37;1;44m            ";
const char kFilenameFieldBack[] = "\x1b[12D\x1b[0;1;15m";
const char kAskDescription[] = "Please enter a description for %s:\r\n";
// Frames: an opening, a run of horizontal lines, a closing bar.
const char kDescriptionFrameStart[] = "\x1b[0;34m\xb3";
const char kImportFrameStart[] = "\x1b[39m\x1b[0;34m\xb3";
const char kFrameEnd[] = "\xb3";
const char kDescriptionFrameBack[] = "\x1b[65D";
const char kResetLine[] = "\x1b[0m\r\n";
const char kAskImportPath[] = "\r\n\x1b[0;1;36mEnter the path and filename to import:\r\n";
const char kImportFrameBack[] = "\x1b[66D";
const char kCheckFieldStart[] = "\x1b[37;1;44m";
const char kCheckFieldBack[] = "\x1b[64D";
const char kNoneWithoutDescription[] =
    "\x1b[16C\x1b[0;35m[\x1b[1mNo ANSi files found without descriptions\x1b[0;35m]\r\n";
// ANSI.DAT could not take the picture's record (a full disk).
const char kNotStored[] =
    "The gallery could not store your picture (its disk may be full).  Please tell the sysop.\r\n";
// The sysop's local screen says why, and what became of the picture file.
const char kSysopRecordRemoved[] =
    "Glyphora: no room in ANSI.DAT for the record of %u (disk full?); the picture was removed.\r\n";
const char kSysopRecordPlaceholder[] =
    "Glyphora: the description of %u could not be written (disk full?); it keeps its placeholder.\r\n";
const char kSysopRecordMissing[] =
    "Glyphora: no room in ANSI.DAT for the record of %u (disk full?); the picture stays for its placeholder.\r\n";
const char kSysopPictureRefused[] =
    "Glyphora: ANSI.DAT is full (disk full?); upload %u was refused.\r\n";
// A gallery without its information picture: art number 1 has no record.
// After a caller's upload that waits for the sysop (colour 11).
const char kAwaitsValidation[] = "%s awaits the sysop's validation before callers can see it.\r\n";
const char kNoPictureOne[] =
    "This gallery has no picture 1 (its information picture) yet.  No picture was added.\r\n";

const char kDataFile[] = "ANSI.DAT";
const char kProtocolScreen[] = "PROTOCOL.ANS";
const char kCheckScreen[] = "ANSIDAT.ANS";

constexpr int kDescriptionLength = 64;
constexpr int kImportPathLength = 65;
constexpr size_t kNameLength = 12;

std::string frame(const char* start, int lines) { return start + std::string(size_t(lines), '\xc4') + kFrameEnd; }

[[noreturn]] void end_door() { std::exit(0); }

bool leaving() { return door_leaving.load() != 0; }

// Name and extension of a DOS path ("%s%s" of its split).
std::string name_and_extension(const char* path) { return gallery_path_base(path); }

void copy_text(char* to, size_t room, const char* from) {
    size_t n = strnlen(from, room - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

// Whether the open ANSI.DAT holds, at byte offset `at`, a record whose
// number text is `number`.
bool record_at_is(int handle, long at, const char* number) {
    GalleryRecord there;
    return dos_seek(handle, at, SEEK_SET) >= 0 && dos_read(handle, &there, sizeof there) == long(sizeof there) &&
           gallery_record_number_is(there, number);
}

long slot_of(uint32_t n) { return long(n - 2) * long(sizeof(GalleryRecord)); }

// Whether ANSI.DAT holds a record for art number n in its slot.
bool record_present(uint32_t n) {
    int h = gallery_open_own(kDataFile, DosAccess::read);
    if (h < 0) return false;
    bool present = record_at_is(h, slot_of(n), gallery_art_name(n, false).c_str());
    dos_close(h);
    return present;
}

void tell_caller_not_stored() {
    door_newline();
    door_color(12);
    door_puts(kNotStored);
}

// Tells the caller why nothing was added (outside the lock: the line may be
// slow) and lets them read it before the menu comes back.
void report_refusal(Placement why, const char* target16) {
    if (why == Placement::full) {
        gallery_refuse_when_full();
    } else if (why == Placement::no_picture_one) {
        door_newline();
        door_color(12);
        door_puts(kNoPictureOne);
    } else if (why == Placement::not_stored) {
        gallery_tell_sysop(kSysopPictureRefused, unsigned(std::strtoul(target16, nullptr, 10)));
        tell_caller_not_stored();
    } else {
        return;  // a failed copy is passed over silently
    }
    gallery_pause();
}

}  // namespace

// The slot at (n - 2) * 111 is overwritten only when it holds a record with
// the same number text (the placeholder the padding wrote); a slot that holds
// another number belongs to another picture, and the record goes to the end
// of the file instead.
bool gallery_store_record(uint32_t n, const GalleryRecord& record) {
    if (n < 2 || n > kMaxArtNumber) return true;  // no slot: nothing to store
    GalleryDataLock lock;
    if (!lock.held) return false;
    gallery_pad_records();
    int h = gallery_open_own(kDataFile, DosAccess::read_write);
    if (h < 0 && errno != ELOOP) h = gallery_create_own(kDataFile);
    if (h < 0) return false;
    long size = dos_file_size(h);
    if (size < 0) size = 0;
    long slot = slot_of(n);
    // Appending starts at the next whole-record boundary, so a fragment at
    // the end is completed rather than shifting the records after it.
    long at = (size / long(sizeof(GalleryRecord))) * long(sizeof(GalleryRecord));
    if (slot + long(sizeof(GalleryRecord)) <= size && record_at_is(h, slot, record.number)) at = slot;
    bool stored = gallery_write_record(h, at, record);
    dos_close(h);
    return stored;
}

namespace {

// The record of picture n could not be written.  The gallery stays
// consistent: a picture with its placeholder record keeps it (the sysop can
// describe it later); one without any record is removed when it is the
// newest, and otherwise kept for the padding to give it a placeholder once
// there is room, since removing it would hide every picture after it.
void settle_unstored(uint32_t n, const char* target_name) {
    const char* what = kSysopRecordMissing;
    {
        GalleryDataLock lock;
        // Without the lock nothing is removed (the sysop has been told why).
        if (lock.held && record_present(n)) {
            what = kSysopRecordPlaceholder;
        } else if (lock.held && gallery_free_number_from(n + 1) == n + 1 && dos_delete(target_name) == 0) {
            what = kSysopRecordRemoved;
        }
    }
    gallery_tell_sysop(what, unsigned(n));
    tell_caller_not_stored();
    if (!leaving()) gallery_pause();
}

}  // namespace

// ---------------------------------------------------------------- names

void gallery_plain_name(const char* raw, char* out13) {
    std::string name = name_and_extension(raw);
    size_t start = name.find_first_not_of('-');
    name = start == std::string::npos ? std::string() : name.substr(start);
    for (char& c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '*' || c == '?') c = '_';
    }
    if (name == "." || name == "..") name.clear();
    if (name.size() > kNameLength) {
        size_t dot = name.find_last_of('.');
        std::string extension = dot != std::string::npos && dot > 0 && name.size() - dot <= 4 ? name.substr(dot) : "";
        name = name.substr(0, kNameLength - extension.size()) + extension;
    }
    std::snprintf(out13, kNameLength + 1, "%s", name.c_str());
}

// ---------------------------------------------------------------- the U command

void gallery_upload_menu() {
    bool local = local_mode.load() != 0;
    if (local || sysop_flag != 0) {
        door_goto(sysop_flag != 0 ? 13 : 11, 1);
        door_color(9);
        door_puts_ansi(kSubMenuStart);
        if (!local) door_puts_ansi(kSubMenuUpload);
        door_puts_ansi(kSubMenuQuit);
        door_puts_ansi(kSubMenuCommand);
        uint16_t key = 0;
        for (;;) {
            key = gallery_upper_key(door_get_key());
            if (leaving()) end_door();
            if (key == 'I' || key == 'C' || key == 'Q' || (key == 'U' && !local)) break;
        }
        door_color(15);
        door_putc(uint8_t(key));
        if (key == 'I') {
            gallery_import_prompt();
            gallery_count_art();
            return;
        }
        if (key == 'C') {
            gallery_fill_missing_descriptions();
            return;
        }
        if (key == 'Q') {
            door_cls();
            return;
        }
    }

    if (leaving()) end_door();
    if (!local) {
        door_cls();
        gallery_protocol_menu();
        uint16_t key = 0;
        for (;;) {
            key = gallery_upper_key(door_get_key());
            if (leaving()) return;
            if (key == 'X' || key == 'Y' || key == 'Z' || key == 'Q' || key == 'C') break;
        }
        gallery_printf("%c", char(key));
        if (key == 'Q') return;
        char name[13] = "";
        if (key == 'C' || key == 'X') {
            gallery_ask_filename(name);
            if (name[0] == '\0') return;
        }
        if (gallery_receive_files(char(key), name) != 0) {
            door_cls();
            // Only this node's own directory: another node's upload in
            // flight is never taken in as this caller's.
            std::string work = gallery_work_dir();
            DosFind f;
            std::string pattern = work + "\\*.*";
            if (!work.empty() && dos_find_first(pattern.c_str(), &f) == 0) {
                do {
                    if (leaving()) break;
                    gallery_take_upload(f.name);
                } while (dos_find_next(&f) == 0);
            }
            dos_find_close(&f);
        }
    }

    if (leaving()) end_door();
    gallery_reset_selection();
    gallery_count_art();
    gallery_clear_workdir();
}

void gallery_protocol_menu() { gallery_show_protocol_menu(kProtocolScreen, kUploadMenuKeys); }

void gallery_ask_filename(char* buffer13) {
    door_color(14);
    gallery_printf("%s", kAskFilename);
    door_puts_ansi(kFilenameField);
    door_puts_ansi(kFilenameFieldBack);
    door_flush_input();
    char typed[13] = "";
    door_input(typed, 12);
    gallery_plain_name(typed, buffer13);
}

void gallery_take_upload(const char* received_name) {
    // A Linux name holding a separator would lead the copy out of the work
    // directory: such a file is left for the clean-up.
    if (std::strchr(received_name, '\\') != nullptr || std::strchr(received_name, '/') != nullptr) return;
    std::string work = gallery_work_dir();
    if (work.empty()) return;
    char shown[13];
    gallery_plain_name(received_name, shown);
    std::string source = work + "\\" + received_name;
    bool as_new = gallery_config.uploads_live == 0 && sysop_flag == 0;
    char target[16] = "";
    Placement why = gallery_place_file(source.c_str(), as_new, target);
    if (why != Placement::placed) {
        report_refusal(why, target);
        return;
    }
    dos_delete(source.c_str());
    if (shown[0] == '\0') std::snprintf(shown, sizeof shown, "%u", unsigned(std::strtoul(target, nullptr, 10)));
    if (gallery_describe_and_store(shown, target) && as_new && !leaving()) {
        door_color(11);
        gallery_printf(kAwaitsValidation, shown);
    }
}

bool gallery_describe_and_store(const char* shown_name, const char* target_name) {
    door_color(11);
    gallery_printf(kAskDescription, shown_name);
    char description[kDescriptionLength + 1] = "";
    while (description[0] == '\0' && !leaving()) {
        door_puts_ansi(frame(kDescriptionFrameStart, kDescriptionLength).c_str());
        door_puts_ansi(kDescriptionFrameBack);
        door_color(15);
        door_input(description, kDescriptionLength);
        door_puts_ansi(kResetLine);
    }

    unsigned n = 0;
    if (std::strstr(target_name, ".NEW") != nullptr) {
        if (std::sscanf(target_name, "%u.NEW", &n) != 1) return false;
    } else {
        n = unsigned(std::strtoul(target_name, nullptr, 10));
    }
    GalleryRecord record{};
    std::snprintf(record.number, sizeof record.number, "%u", n);
    copy_text(record.description, sizeof record.description, description);
    record.downloads = 0;
    copy_text(record.uploader, sizeof record.uploader, caller.full_name);
    copy_text(record.upload_name, sizeof record.upload_name, shown_name);
    bool stored = gallery_store_record(n, record);
    if (!stored) settle_unstored(n, target_name);
    gallery_scene_sync();
    current_record = record;
    return stored;
}

// ---------------------------------------------------------------- import

void gallery_import_prompt() {
    door_puts_ansi(kAskImportPath);
    door_puts_ansi(frame(kImportFrameStart, kImportPathLength).c_str());
    door_puts_ansi(kImportFrameBack);
    door_color(15);
    door_flush_input();
    char path[kImportPathLength + 1] = "";
    door_input(path, kImportPathLength);
    if (path[0] == '\0') return;
    DosFind f;
    bool matches = dos_find_first(path, &f) == 0;
    dos_find_close(&f);
    if (!matches || !dos_is_file(path)) return;
    // The count and the padding happen in the claim, under the lock.
    gallery_import_file(path);
}

int gallery_import_file(const char* path) {
    char target[16] = "";
    Placement why = gallery_place_file(path, false, target);
    if (why != Placement::placed) {
        report_refusal(why, target);
        return 0;
    }
    door_cls();
    char shown[13];
    gallery_plain_name(path, shown);
    if (shown[0] == '\0') copy_text(shown, sizeof shown, target);
    gallery_describe_and_store(shown, target);
    return 1;
}

// ---------------------------------------------------------------- the description check

void gallery_fill_missing_descriptions() {
    gallery_count_art();
    gallery_pad_records();
    int h = gallery_open_own(kDataFile, DosAccess::read);
    if (h < 0) return;
    door_cls();
    if (dos_exists(kCheckScreen)) door_show_file(kCheckScreen);

    bool found = false;
    if (art_count >= 2) {
        // Read without the lock (the sysop may type for minutes); each
        // answer is written under the lock, and only if the record is still
        // the one that was asked about.
        long index = 0;
        while (!leaving() && dos_seek(h, index * long(sizeof(GalleryRecord)), SEEK_SET) >= 0 &&
               gallery_read_record(h)) {
            long at = index * long(sizeof(GalleryRecord));
            index++;
            if (!gallery_record_without_description(current_record)) continue;
            found = true;
            char number[6];
            gallery_record_text(number, current_record.number, sizeof current_record.number);
            char shown[6];
            gallery_shown_text(shown, current_record.number, sizeof current_record.number);
            door_color(15);
            gallery_printf("%5s   ", shown);
            door_puts_ansi(kCheckFieldStart);
            door_puts_ansi(std::string(kDescriptionLength, ' ').c_str());
            door_puts_ansi(kCheckFieldBack);
            door_flush_input();
            char description[kDescriptionLength + 1] = "";
            door_input(description, kDescriptionLength);
            door_puts_ansi(kResetLine);
            // A caller who has gone typed nothing: the placeholders stay.
            if (leaving()) break;

            GalleryRecord record{};
            copy_text(record.number, sizeof record.number, number);
            copy_text(record.description, sizeof record.description, description);
            record.downloads = 0;
            copy_text(record.uploader, sizeof record.uploader, caller.full_name);
            copy_text(record.upload_name, sizeof record.upload_name, number);

            GalleryDataLock lock;
            if (!lock.held) continue;
            int w = gallery_open_own(kDataFile, DosAccess::read_write);
            if (w < 0) continue;
            if (record_at_is(w, at, number) && !gallery_write_record(w, at, record))
                gallery_tell_sysop(kSysopRecordPlaceholder, gallery_number_text_value(number, sizeof number));
            dos_close(w);
            current_record = record;
        }
    }
    dos_close(h);
    if (!found && !leaving()) {
        door_puts_ansi(kNoneWithoutDescription);
        gallery_pause();
    }
}

const char* gallery_path_base(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; p++)
        if (*p == '\\' || *p == '/' || *p == ':') base = p + 1;
    return base;
}
