// The gallery store: the art files 1, 2, 3 ... (n.NEW while awaiting
// validation), ANSI.DAT with one 111-byte GalleryRecord per art number from 2
// on, and the 245-byte glyphora.cfg.
//
// Conventions:
// - Every file is reached through the dos_ services, so names are looked up
//   case-insensitively (a gallery copied from DOS may hold ansi.dat).
// - Files are opened, used and closed within one operation.
// - Record texts come from disk and may lack their NUL: they are only ever
//   read within their field (gallery_record_text, gallery_record_number_is).
// - Only whole records are read; a fragment at the end of ANSI.DAT (a size
//   that is not a multiple of 111) is never taken for a record.
// - Nodes sharing the gallery share the configured work directory too; each
//   works only in its own directory inside it (gallery_work_dir).
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery/gallery.h"

GalleryConfig gallery_config = {};
GalleryRecord current_record = {};
uint32_t art_count = 1;
const char kPlaceholderDescription[] = "[ No Description Available ]";
const char kPlaceholderUploader[] = "Uploader Unknown";

namespace {

const char kDataFile[] = "ANSI.DAT";
const char kConfigFile[] = "glyphora.cfg";

// --- texts
const char kConfigMissing[] =
    "GLYPHORA.CFG cannot be found.  Please tell your sysop to run GLYINST.EXE.";
// The sysop's side of it (standard error).
const char kConfigMissingHere[] =
    "no glyphora.cfg in %s (the door looks in its current directory): start the door in the gallery "
    "directory, or write one there with glyinst";
const char kGalleryFull[] =
    "The gallery is full: art numbers stop at 9999.  No picture was added.\r\n";
// Shown to the sysop only (local screen).
const char kPaddingNotWritten[] =
    "Glyphora: ANSI.DAT could not be written (disk full?); it ends before the record of %u.\r\n";
// Told to the sysop only, once a run, when the start-up check finds no more
// precise cause.
const char kWorkdirRefused[] = "the work directory is not a separate directory; nothing was deleted";
// Inside the work directory every node has a directory of its own, so that a
// node starting up or taking in an upload never touches another node's files.
const char kNodeDirPrefix[] = "node";

bool workdir_warned = false;

// The first free art number: the smallest n >= art count with neither n nor
// n.NEW on disk, in 32 bits (the 16-bit difference of gallery_extra_numbers
// would wrap on a very large gap).
uint32_t first_free_number() { return gallery_free_number_from(art_count); }

uint32_t record_number_value(const GalleryRecord& r) { return gallery_number_text_value(r.number, sizeof r.number); }

void write_once_to_sysop(const char* text) {
    if (workdir_warned) return;
    workdir_warned = true;
    std::string cause = gallery_workdir_problem();
    door_sysop_notice(cause.empty() ? text : cause.c_str());
}

// The work directory may be emptied only when it is a directory of its own:
// not the gallery itself, not the root, and not a directory that holds the
// gallery (deleting the ordinary files of a parent would take the sysop's
// other files with it).  Its canonical path when it is; empty otherwise.
std::string separate_workdir(const char* work, const char* home) {
    if (work[0] == '\0') return std::string();
    if (!dos_is_directory(work)) return std::string();
    std::string gallery = gallery_canonical_directory(home, home);
    std::string target = gallery_canonical_directory(work, home);
    if (gallery.empty() || target.empty()) return std::string();
    return gallery_workdir_is_own(target, gallery) ? target : std::string();
}

// The node's directory must be a real directory right inside the work
// directory.  A symbolic link in its place (to the gallery, to another node's
// directory, anywhere) is refused, so that emptying it never reaches the files
// it points at: resolved, the entry must still be the work directory's own
// entry of that name.
bool is_own_subdirectory(const std::string& work_canonical, const std::string& node, const char* home) {
    if (!dos_is_directory(node.c_str())) return false;
    std::string target = gallery_canonical_directory(node.c_str(), home);
    if (target.empty()) return false;
    // The entry as it stands on disk (the file services may have found it
    // under another case).
    std::string entry = dos_path(node.c_str());
    size_t slash = entry.find_last_of('/');
    std::string base = slash == std::string::npos ? entry : entry.substr(slash + 1);
    return !base.empty() && target == work_canonical + "/" + base;
}

}  // namespace

// ---------------------------------------------------------------- records}  // namespace

// ---------------------------------------------------------------- records

void gallery_record_text(char* out, const char* field, size_t field_size) {
    size_t len = strnlen(field, field_size);
    std::memcpy(out, field, len);
    out[len] = '\0';
}

void gallery_shown_text(char* out, const char* field, size_t field_size) {
    gallery_record_text(out, field, field_size);
    for (char* c = out; *c != '\0'; c++)
        if (static_cast<unsigned char>(*c) < 0x20) *c = '_';
}

bool gallery_record_number_is(const GalleryRecord& r, const char* number) {
    size_t len = strnlen(r.number, sizeof r.number);
    return std::strlen(number) == len && std::memcmp(r.number, number, len) == 0;
}

bool gallery_read_record(int handle) {
    GalleryRecord r;
    long got = dos_read(handle, &r, sizeof r);
    if (got != long(sizeof r)) return false;
    current_record = r;
    return true;
}

bool gallery_record_without_description(const GalleryRecord& r) {
    char description[sizeof r.description + 1], uploader[sizeof r.uploader + 1];
    gallery_record_text(description, r.description, sizeof r.description);
    gallery_record_text(uploader, r.uploader, sizeof r.uploader);
    return std::strcmp(uploader, kPlaceholderUploader) == 0 &&
           gallery_same_name(description, kPlaceholderDescription);
}

void gallery_fill_placeholder(uint32_t n) {
    current_record = GalleryRecord{};
    // Callers keep n within kMaxArtNumber; the text field holds four digits.
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(n));
    std::memcpy(current_record.number, text, std::min<size_t>(std::strlen(text), sizeof current_record.number - 1));
    std::memcpy(current_record.description, kPlaceholderDescription, sizeof kPlaceholderDescription);
    current_record.downloads = 0;
    std::memcpy(current_record.uploader, kPlaceholderUploader, sizeof kPlaceholderUploader);
    std::memcpy(current_record.upload_name, current_record.number, sizeof current_record.number);
}

namespace {

// The search answered from where the records are known to stand, exactly as
// the reads below would have left it: false when it cannot be.
bool search_known(int handle, const char* number, long limit, long* read, bool* found) {
    constexpr long kRecord = long(sizeof(GalleryRecord));
    RecordWhere where;
    if (limit <= 0 || !gallery_record_where(handle, number, &where)) return false;
    GalleryRecord r;
    if (where.index >= 0 && where.index < limit) {
        // Compared all the same: what is known is a cache.
        if (dos_seek(handle, where.index * kRecord, SEEK_SET) != where.index * kRecord ||
            dos_read(handle, &r, sizeof r) != kRecord || !gallery_record_number_is(r, number)) {
            gallery_record_where_forget();
            dos_seek(handle, 0, SEEK_SET);
            return false;
        }
        current_record = r;
        *read = where.index + 1;
        *found = true;
        return true;
    }
    // None within the limit: every record up to it read, the last one left
    // in current_record, and the file where the last block read ended.
    long n = std::min(limit, where.whole);
    if (n > 0) {
        if (dos_seek(handle, (n - 1) * kRecord, SEEK_SET) != (n - 1) * kRecord || dos_read(handle, &r, sizeof r) != kRecord) {
            dos_seek(handle, 0, SEEK_SET);
            return false;
        }
        current_record = r;
    }
    dos_seek(handle, limit > where.whole ? where.size : n * kRecord, SEEK_SET);
    *read = n;
    *found = false;
    return true;
}

}  // namespace

bool gallery_search_records(int handle, const char* number, long limit, long* read, bool until_leaving) {
    *read = 0;
    if (until_leaving && door_leaving.load() != 0) return false;
    bool found = false;
    if (search_known(handle, number, limit, read, &found)) return found;
    // Records come in blocks: a search through a full gallery reads a
    // megabyte, which one read() a record made cost more than the compares.
    constexpr long kRecord = long(sizeof(GalleryRecord));
    constexpr long kBlockRecords = 512;
    static char block[kBlockRecords * sizeof(GalleryRecord)];
    // The first byte alone rules out most records before the whole text is
    // compared.
    const char first = number[0];
    *read = 0;
    while (*read < limit && !(until_leaving && door_leaving.load() != 0)) {
        long want = std::min(kBlockRecords, limit - *read);
        long got = dos_read(handle, block, size_t(want * kRecord));
        long whole = got > 0 ? got / kRecord : 0;
        for (long i = 0; i < whole; i++) {
            const GalleryRecord* r = reinterpret_cast<const GalleryRecord*>(block + i * kRecord);
            if (r->number[0] != first || !gallery_record_number_is(*r, number)) continue;
            current_record = *r;
            *read += i + 1;
            // The file is left just after the match, where a reader of one
            // record at a time would be.
            dos_seek(handle, (i + 1) * kRecord - got, SEEK_CUR);
            return true;
        }
        if (whole > 0) std::memcpy(&current_record, block + (whole - 1) * kRecord, sizeof current_record);
        *read += whole;
        if (whole < want) break;  // the end of the file, a fragment at most
    }
    return false;
}

long gallery_find_record(const char* number) {
    int h = gallery_open_own(kDataFile, DosAccess::read);
    if (h < 0) return -1;
    long read = 0;
    bool found = gallery_search_records(h, number, LONG_MAX, &read, false);
    dos_close(h);
    return found ? read - 1 : -1;
}

// ---------------------------------------------------------------- art numbers

uint16_t gallery_count_art() {
    gallery_numbers_refresh();
    art_count = gallery_numbers_count();
    if (art_count == 0) art_count = 1;
    return uint16_t(art_count);
}

std::string gallery_art_name(uint32_t n, bool as_new) {
    char name[16];
    std::snprintf(name, sizeof name, as_new ? "%u.NEW" : "%u", unsigned(n));
    return name;
}

uint32_t gallery_free_number_from(uint32_t n) {
    gallery_numbers_refresh();
    return gallery_numbers_free_from(n);
}

int16_t gallery_extra_numbers() {
    return int16_t(first_free_number() - (art_count + 1));
}

uint32_t gallery_next_art_number() {
    return first_free_number();
}

bool gallery_can_add_art() {
    return gallery_next_art_number() <= kMaxArtNumber;
}

bool gallery_refuse_when_full() {
    if (gallery_can_add_art()) return false;
    door_newline();
    door_color(12);
    door_puts(kGalleryFull);
    return true;
}

bool gallery_write_record(int handle, long at, const GalleryRecord& record) {
    constexpr long kRecord = long(sizeof(GalleryRecord));
    long size = dos_file_size(handle);
    if (dos_seek(handle, at, SEEK_SET) < 0) return false;
    if (dos_write(handle, &record, sizeof record) == kRecord) return true;
    // A full disk or a file-size limit let only part of it through.  A
    // record that was growing the file is taken back to the boundary where
    // it began, so ANSI.DAT never ends in a fragment; one written in place
    // keeps whatever made it, still a whole record's length.
    if (size >= 0 && at + kRecord > size) dos_truncate(handle, (at / kRecord) * kRecord);
    return false;
}

bool gallery_pad_records() {
    GalleryDataLock lock;
    if (!lock.held) return false;
    int h = gallery_open_own(kDataFile, DosAccess::read_write);
    if (h < 0 && errno != ELOOP) h = gallery_create_own(kDataFile);
    if (h < 0) return false;

    long size = dos_file_size(h);
    if (size < 0) size = 0;
    long whole = size / long(sizeof(GalleryRecord));
    uint32_t next = 2;
    if (whole > 0) {
        dos_seek(h, (whole - 1) * long(sizeof(GalleryRecord)), SEEK_SET);
        // The last record's number text is trusted (a renumbered file keeps
        // its own count); one that is no art number falls back to where the
        // record stands.
        uint32_t last_number = gallery_read_record(h) ? record_number_value(current_record) : 0;
        next = last_number != 0 ? last_number + 1 : uint32_t(whole) + 2;
    }
    // New records go at the next whole-record boundary, so that a fragment
    // left by an interrupted write is completed rather than shifting every
    // record after it.
    uint32_t last = gallery_next_art_number() - 1;
    if (last > kMaxArtNumber) last = kMaxArtNumber;
    long at = whole * long(sizeof(GalleryRecord));
    bool complete = true;
    for (; next <= last; next++, at += long(sizeof(GalleryRecord))) {
        gallery_fill_placeholder(next);
        if (!gallery_write_record(h, at, current_record)) {
            complete = false;
            break;
        }
    }
    dos_close(h);
    if (!complete) gallery_tell_sysop(kPaddingNotWritten, next);
    return complete;
}

void gallery_tell_sysop(const char* format, unsigned number) {
    char text[160];
    std::snprintf(text, sizeof text, format, number);
    door_local_puts(text);
}

// ---------------------------------------------------------------- configuration

void gallery_read_config() {
    // A link in its place is refused as a missing file: it would let
    // whoever can write the gallery choose the directories the door
    // empties and runs programs from.
    if (!dos_is_file(kConfigFile) || dos_is_link(kConfigFile)) {
        gallery_note_refused_link(kConfigFile);
        char here[4096] = ".";
        if (dos_getcwd(here, sizeof here) != 0) std::snprintf(here, sizeof here, ".");
        char text[4096 + sizeof kConfigMissingHere];
        std::snprintf(text, sizeof text, kConfigMissingHere, here);
        door_sysop_notice(text);
        door_color(12);
        gallery_printf("%s", kConfigMissing);
        // The door could not run here: a board that looks at the status
        // learns it.
        gallery_exit_status = 1;
        std::exit(1);
    }
    gallery_config = GalleryConfig{};
    int h = gallery_open_own(kConfigFile, DosAccess::read);
    if (h >= 0) {
        dos_read(h, &gallery_config, sizeof gallery_config);
        dos_close(h);
    }
    // Paths are used as texts everywhere: one without its NUL ends at the
    // field's last byte.
    gallery_config.protocol_dir[sizeof gallery_config.protocol_dir - 1] = '\0';
    gallery_config.work_dir[sizeof gallery_config.work_dir - 1] = '\0';
    gallery_config.packer_dir[sizeof gallery_config.packer_dir - 1] = '\0';
    gallery_clear_workdir();
}

void gallery_node_dir_name(const char* node, char* out13) {
    char name[sizeof caller.node_name];
    door_node_name(node, std::strlen(node), name);
    std::snprintf(out13, 13, "%s%s", kNodeDirPrefix, name);
}

void gallery_node_file_name(const char* node, const char* file, char* out32) {
    char dir[13];
    gallery_node_dir_name(node, dir);
    const char* dot = std::strrchr(file, '.');
    size_t stem = dot != nullptr ? size_t(dot - file) : std::strlen(file);
    std::snprintf(out32, 32, "%.*s-%s%s", int(stem), file, dir, dot != nullptr ? dot : "");
}

std::string gallery_canonical_directory(const char* dir, const char* home) {
    char buf[4096] = "";
    if (dos_chdir(dir) != 0) return std::string();
    int got = dos_getcwd(buf, sizeof buf);
    // Not back home: answer nothing, so that no relative name is used from
    // the wrong directory.
    if (dos_chdir(home) != 0) return std::string();
    return got == 0 ? std::string(buf) : std::string();
}

bool gallery_workdir_is_own(const std::string& target, const std::string& gallery) {
    if (target == "/" || target == gallery) return false;
    // target an ancestor of the gallery: gallery starts with target + "/".
    return !(gallery.size() > target.size() && gallery.compare(0, target.size(), target) == 0 &&
             gallery[target.size()] == '/');
}

const char* gallery_work_dir() {
    // The configured path (80) + '\' + the node's name (12) + NUL.
    static char path[sizeof gallery_config.work_dir + 16];
    path[0] = '\0';
    char home[4096] = "";
    if (dos_getcwd(home, sizeof home) != 0) return path;
    std::string work = separate_workdir(gallery_config.work_dir, home);
    if (work.empty()) return path;
    char name[13];
    gallery_node_dir_name(caller.node_name, name);
    std::string node = std::string(gallery_config.work_dir) + "\\" + name;
    if (!dos_exists(node.c_str())) dos_mkdir(node.c_str());
    if (!is_own_subdirectory(work, node, home)) return path;
    std::snprintf(path, sizeof path, "%s", node.c_str());
    return path;
}

void gallery_clear_workdir() {
    std::string work = gallery_work_dir();
    if (work.empty()) {
        write_once_to_sysop(kWorkdirRefused);
        return;
    }
    // The find below skips hidden files: copies a killed staging left are
    // removed by their own rule.
    dos_remove_stale_copies(work.c_str());
    std::string pattern = work + "\\*.*";
    DosFind f;
    if (dos_find_first(pattern.c_str(), &f) == 0) {
        do {
            // A Linux name may hold a backslash, which the DOS path rules
            // would turn into a directory step (..\..\x): such a file is
            // left alone rather than followed out of the work directory.
            if (std::strchr(f.name, '\\') != nullptr || std::strchr(f.name, '/') != nullptr) continue;
            std::string victim = work + "\\" + f.name;
            dos_delete(victim.c_str());
        } while (dos_find_next(&f) == 0);
    }
    dos_find_close(&f);
}

uint32_t gallery_number_text_value(const char* text, size_t size) {
    size_t len = strnlen(text, size);
    if (len == 0 || len > 4) return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + uint32_t(text[i] - '0');
    }
    return v;
}
