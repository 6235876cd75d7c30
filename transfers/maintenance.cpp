// The maintenance operations behind the record editor: validating uploads
// (n.NEW to n), inserting a record, deleting a record with its art file and
// moving the art files above it down, renumbering, and the rebuild that
// every change of ANSI.DAT's layout goes through.
//
// A rebuild writes the complete new copy to ANSI.TMP, puts its bytes on disk
// and then renames it over ANSI.DAT in one step, so that at every moment,
// crash and power cut included, the gallery has a complete ANSI.DAT holding
// either the old records or the new ones.  ANSI.OLD keeps the data as it was
// before the first rebuild that found no ANSI.OLD; it is made by a copy
// (ANSI.DAT never moves away to make it) and never rewritten by the door.
// A rebuild that cannot be completed (disk full) leaves ANSI.DAT as it was,
// removes ANSI.TMP and says so on row 21.
//
// Every change holds the gallery-wide lock (gallery_lock_data), never across
// a wait for the sysop's answer, so other nodes' uploads and download counts
// wait only for the file work itself.
//
// Art files are named by the decimal art number, in the door's current
// directory.  A record's number text comes from disk: files are deleted or
// moved for it only when it is a plain art number (1 to 4 digits), never for
// a text that could name some other path.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "transfers/transfers.h"

void (*maintenance_step_hook)(int step) = nullptr;

namespace {

const char kDataFile[] = "ANSI.DAT";
const char kTempFile[] = "ANSI.TMP";
const char kBackupFile[] = "ANSI.OLD";

// --- texts
const char kSearching[] = "\r\nSearching for unvalidated files...";
const char kNoneFound[] = "None found.";
const char kValidateQuestion[] = "\r\nValidate %s [Y]es [N]o [A]ll: ";
const char kAll[] = "All";
const char kYes[] = "Yes!";
const char kNo[] = "No!";
const char kValidated[] = "\r\nFile Validated.";
const char kArtExists[] = "\r\nArt file %s already exists; %s stays as it is.";
const char kNotValidated[] = "\r\n%s could not be validated; it stays as it is.";
const char kSorting[] = "\x1b[1;33mSorting files... ";
const char kMoving[] = "\x1b[1;33mMoving files...  ";
const char kKillFile[] = "\x1b[1;33mKill file[Y/N]: ";
const char kDescTitle[] = "Enter a Desc:";
const char kRebuildFailed[] =
    "\x1b[1;31mANSI.DAT could not be rewritten (is the disk full?); it was left as it was.";

void step(MaintenanceStep s) {
    if (maintenance_step_hook) maintenance_step_hook(int(s));
}

// Texts with a file name in them: names may be long, so not gallery_printf's
// short buffer; door_puts, so a name is never taken for a control sequence.
void say(const char* format, const char* a, const char* b = "") {
    char text[640];
    std::snprintf(text, sizeof text, format, a, b);
    door_puts(text);
}

// 1 to 4 digits, at least 1: a text that names an art file of this directory.
bool is_art_number(const char* text) { return gallery_number_text_value(text, SIZE_MAX) >= 1; }

void say_rebuild_failed() {
    door_goto(21, 1);
    door_puts_ansi(kRebuildFailed);
}

bool put(int out, const GalleryRecord& r) { return dos_write(out, &r, sizeof r) == long(sizeof r); }

// Write ANSI.TMP from the records of ANSI.DAT in order; `each` writes what
// takes a record's place (itself, itself changed, something before it, or
// nothing) and returns false when a write fails.  A fragment shorter than a
// record at the end of ANSI.DAT is no record and is not carried over.  True
// when ANSI.TMP is complete, on disk and closed; otherwise it is removed.
template <typename Each>
bool write_temp_copy(Each&& each) {
    int in = gallery_open_own(kDataFile, DosAccess::read);
    if (in < 0) return false;
    int out = gallery_create_own(kTempFile);
    if (out < 0) {
        dos_close(in);
        return false;
    }
    step(step_tmp_created);
    long size = dos_file_size(in);
    long total = size > 0 ? size / long(sizeof(GalleryRecord)) : 0;
    long done = 0;
    bool ok = true;
    for (;;) {
        GalleryRecord r;
        long got = dos_read(in, &r, sizeof r);
        if (got < 0) ok = false;  // a read error is no end of file
        if (got != long(sizeof r)) break;
        if (!each(r, out)) {
            ok = false;
            break;
        }
        if (++done == (total + 1) / 2) step(step_tmp_half);
    }
    dos_close(in);
    step(step_tmp_written);
    if (ok && dos_sync(out) != 0) ok = false;
    if (dos_close(out) != 0) ok = false;
    if (!ok) {
        dos_delete(kTempFile);
        return false;
    }
    step(step_tmp_synced);
    return true;
}

// Put the bytes of a finished copy on disk (a backup that vanished in a
// power cut would be no backup).
void sync_file(const char* name) {
    int h = gallery_open_own(name, DosAccess::read);
    if (h < 0) return;
    dos_sync(h);
    dos_close(h);
}

// The replacement: the backup made once, then ANSI.TMP over ANSI.DAT in one
// atomic rename.  False (ANSI.DAT untouched, ANSI.TMP removed) when the
// rename fails.
bool replace_data_file() {
    if (!dos_exists(kBackupFile) && dos_is_file(kDataFile)) {
        // dos_copy makes the target whole or not at all; a failed copy only
        // means the next rebuild tries again.
        if (dos_copy(kDataFile, kBackupFile, DosLinks::refuse) == 0) sync_file(kBackupFile);
    }
    step(step_backup_made);
    if (dos_replace(kTempFile, kDataFile) != 0) {
        dos_delete(kTempFile);
        return false;
    }
    step(step_replaced);
    return true;
}

// The number text of the record at its new place: the decimal of `number`,
// up to the field's five bytes (the NUL is dropped only by a fifth digit,
// which the readers allow for).
void set_number(GalleryRecord& r, uint32_t number) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(number));
    std::memset(r.number, 0, sizeof r.number);
    std::memcpy(r.number, text, strnlen(text, sizeof r.number));
}

std::string new_name(uint32_t k) { return std::to_string(k) + ".NEW"; }

// Names that the DOS path rules would read as another path (a Linux name may
// hold '\', '/' or a drive colon) are never renamed.
bool plain_name(const char* name) {
    return std::strchr(name, '\\') == nullptr && std::strchr(name, '/') == nullptr &&
           std::strchr(name, ':') == nullptr;
}

// Where a pending upload's name sorts: its art number, or past every
// number when the name before ".NEW" is none.
uint32_t pending_order(const std::string& name) {
    std::string stem = name.substr(0, name.size() >= 4 ? name.size() - 4 : 0);
    uint32_t n = gallery_number_text_value(stem.c_str(), stem.size());
    return n != 0 ? n : kMaxArtNumber + 1;
}

// One upload: the question, the answer, the rename.  False when the leaving
// flag ended the wait.
bool validate_one(const char* name, bool& all) {
    door_color(11);
    say(kValidateQuestion, name);
    uint16_t key = 'A';
    if (!all) {
        for (;;) {
            key = gallery_upper_key(door_get_key());
            if (door_leaving.load() != 0) return false;
            if (key == 'Y' || key == 'N' || key == 'V' || key == 'A') break;
        }
    }
    if (key == 'A') {
        all = true;
        door_puts(kAll);
    }
    if (key == 'Y') door_puts(kYes);
    if (key == 'A' || key == 'Y') {
        std::string target(name);
        target.erase(target.rfind('.'));
        bool renamed = false;
        bool exists = false;
        {
            GalleryDataLock lock;
            renamed = lock.held && dos_rename(name, target.c_str()) == 0;
            if (!renamed) exists = dos_exists(target.c_str());
        }
        if (renamed) {
            door_color(9);
            door_puts(kValidated);
        } else {
            door_color(12);
            if (exists)
                say(kArtExists, target.c_str(), name);
            else
                say(kNotValidated, name);
        }
    } else if (key == 'N') {
        door_color(14);
        door_puts(kNo);
    }
    return true;
}

}  // namespace

bool gallery_replace_data_file() { return replace_data_file(); }

// ---------------------------------------------------------------- validation

void gallery_validate_uploads() {
    door_color(9);
    door_puts(kSearching);
    DosFind f;
    std::vector<std::string> pending;
    bool any = dos_find_first("*.NEW", &f) == 0;
    if (any) {
        do
            if (plain_name(f.name)) pending.push_back(f.name);
        while (dos_find_next(&f) == 0);
    }
    dos_find_close(&f);
    if (!any) {
        door_puts(kNoneFound);
    } else {
        // In art-number order (2.NEW before 10.NEW), the order the uploads
        // came in; names that are no number follow in name order.
        std::stable_sort(pending.begin(), pending.end(), [](const std::string& a, const std::string& b) {
            return pending_order(a) < pending_order(b);
        });
        bool all = false;
        for (const std::string& name : pending)
            if (!validate_one(name.c_str(), all)) break;
    }
    gallery_count_art();
    door_newline();
    gallery_pause();
}

// ---------------------------------------------------------------- the rebuilds

void gallery_reopen_data_file() {
    gallery_editor_close_data();
    if (!gallery_editor_open_data()) return;
    int32_t last = int32_t(editor.last_number) - 2;
    if (editor.current_index > last)
        editor.current_index = last;
    else if (editor.current_index < 0)
        editor.current_index = 0;
    // A last number that does not match the records (gaps, a text that is no
    // number) must not leave the index outside the file.
    int32_t count = gallery_editor_record_count();
    if (editor.current_index >= count) editor.current_index = count - 1;
    if (editor.current_index < 0) editor.current_index = 0;
    gallery_editor_read_current();
    gallery_editor_show_record();
}

void gallery_renumber_records() {
    GalleryDataLock lock;
    if (!lock.held) {
        say_rebuild_failed();
        return;
    }
    gallery_count_art();
    editor.current_index = int32_t(gallery_editor_number_value(editor.remembered)) - 2;
    door_goto(15, 2);
    door_puts_ansi(kSorting);
    if (dos_exists(kDataFile)) {
        door_color(14);
        door_newline();
        gallery_editor_close_data();
        uint32_t i = 2;
        bool built = write_temp_copy([&i](GalleryRecord& r, int out) {
            char text[16];
            std::snprintf(text, sizeof text, "%u", unsigned(i));
            if (!gallery_record_number_is(r, text)) set_number(r, i);
            i++;
            return put(out, r);
        });
        if (!built || !gallery_replace_data_file()) say_rebuild_failed();
        gallery_reopen_data_file();
    }
    gallery_editor_erase_question();
}

void gallery_delete_record() {
    const char* n = editor.remembered;
    {
        GalleryDataLock lock;
        if (!lock.held) {
            say_rebuild_failed();
            return;
        }
        gallery_record_text(editor.remembered, editor.record.number, sizeof editor.record.number);
        gallery_editor_close_data();
        bool built = write_temp_copy(
            [n](GalleryRecord& r, int out) { return gallery_record_number_is(r, n) ? true : put(out, r); });
        if (!built || !gallery_replace_data_file()) {
            // Nothing was removed, so no art file may move either.
            say_rebuild_failed();
            gallery_reopen_data_file();
            return;
        }
    }

    door_goto(15, 2);
    door_puts_ansi(kKillFile);
    uint16_t answer = 0;
    while (answer == 0) {
        uint16_t key = gallery_upper_key(door_get_key());
        if (door_leaving.load() != 0) break;
        if (key > 0xFF) continue;
        door_putc(uint8_t(key));
        if (key == 'Y' || key == 'N')
            answer = key;
        else
            door_backspaces(1);  // the next echo lands in the same cell, inside the box
    }

    GalleryDataLock lock;
    if (lock.held && answer == 'Y' && is_art_number(n)) {
        gallery_count_art();
        uint32_t last = gallery_next_art_number();  // art count + extra numbers + 1, in 32 bits
        uint32_t first = uint32_t(gallery_editor_number_value(n));
        dos_delete(n);
        dos_delete((std::string(n) + ".NEW").c_str());
        door_goto(15, 2);
        door_puts_ansi(kMoving);
        for (uint32_t k = first; k <= last; k++) {
            dos_rename(new_name(k + 1).c_str(), new_name(k).c_str());
            dos_rename(std::to_string(k + 1).c_str(), std::to_string(k).c_str());
        }
    }
    gallery_renumber_records();
}

void gallery_insert_record() {
    gallery_editor_popup_box(79, kDescTitle);
    door_goto(19, 3);
    door_color(15);
    door_input(editor.input, 64);
    if (editor.input[0] == '\0' || door_leaving.load() != 0) return;

    door_goto(15, 2);
    door_puts_ansi(kMoving);
    GalleryDataLock lock;
    if (!lock.held) {
        say_rebuild_failed();
        return;
    }
    gallery_record_text(editor.remembered, editor.record.number, sizeof editor.record.number);
    GalleryRecord added{};
    std::memcpy(added.number, editor.remembered, strnlen(editor.remembered, sizeof added.number));
    std::memcpy(added.description, editor.input, strnlen(editor.input, sizeof added.description - 1));
    added.downloads = 0;
    std::memcpy(added.uploader, caller.full_name, strnlen(caller.full_name, sizeof added.uploader - 1));
    std::memcpy(added.upload_name, editor.remembered,
                strnlen(editor.remembered, sizeof added.upload_name - 1));

    gallery_editor_close_data();
    const char* n = editor.remembered;
    bool inserted = false;
    bool built = write_temp_copy([&](GalleryRecord& r, int out) {
        // Once, before the first record of that number: records whose
        // number texts collide would otherwise each get a copy.
        if (!inserted && gallery_record_number_is(r, n)) {
            inserted = true;
            if (!put(out, added)) return false;
        }
        return put(out, r);
    });
    if (!built || !gallery_replace_data_file()) {
        say_rebuild_failed();
        gallery_reopen_data_file();
        return;
    }
    gallery_renumber_records();
    gallery_reopen_data_file();
}
