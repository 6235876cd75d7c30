// What becomes of one member of a pack: art or not (its SAUCE record first,
// else its extension), a duplicate of a picture already in the gallery or
// earlier in this run, or a new picture with its record.
//
// A new picture goes through the gallery's own placement (gallery/
// placement.cpp): written whole to a hidden copy first, then, under the
// gallery lock taken for this picture alone, checked once more for a
// duplicate (another glyimport may have added it meanwhile), renamed to the
// first free number and given its record.  A kill between the rename and
// the record leaves a whole picture with a placeholder record; running
// glyimport again finds its bytes and writes the record the placeholder
// stands for.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <strings.h>

#include "art/hash.h"
#include "catalog/catalog.h"
#include "tools/glyimport/glyimport.h"
#include "tools/tool_text.h"

namespace {

const char kImported[] = "Imported";
const char kFull[] = "not added: the gallery is full (art numbers stop at 9999)";
const char kNoPictureOne[] = "not added: this gallery has no picture 1 (its information picture) yet";
const char kNotStored[] = "not added: ANSI.DAT could not be written (is the disk full?)";
constexpr size_t kDescriptionLength = sizeof(GalleryRecord::description) - 1;
constexpr size_t kUploaderLength = sizeof(GalleryRecord::uploader) - 1;

std::string extension_of(const std::string& name) {
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot + 1 == name.size()) return std::string();
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return ext;
}

// Why a member is not art, or "" when it is.  A SAUCE record that names a
// data type decides; one of type None, a damaged one or none at all leaves
// it to the extension.
std::string not_art(const PackMember& m, const Sauce& s) {
    if (s.present && !s.damaged && s.data_type != 0) {
        bool art = s.data_type == 1 && s.file_type <= 2;  // Character: ASCII, ANSi, ANSiMation
        return art ? std::string() : "not art (SAUCE: " + art_sauce_kind(s) + ")";
    }
    if (glyimport_is_art_name(m.name)) return std::string();
    std::string ext = extension_of(m.name);
    return ext.empty() ? "not art (no extension)" : "not art (." + ext + ")";
}

std::string cut(std::string text, size_t length) {
    if (text.size() > length) text.resize(length);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

void put_text(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// The record of a new picture; its number is set when it has one.
GalleryRecord describe(const PackMember& m, const Sauce& s, const ImportOptions& options) {
    bool titled = s.present && !s.damaged;
    std::string shown_name = glyimport_cp437_name(m.name);
    std::string title = titled && !s.title.empty() ? s.title : shown_name;
    std::string by;
    if (titled) by = s.author.empty() ? s.group : s.group.empty() ? s.author : s.author + "/" + s.group;
    std::string uploader = titled && !s.author.empty() ? s.author : !options.artist.empty() ? options.artist : kImported;
    GalleryRecord r{};
    put_text(r.description, sizeof r.description, cut(by.empty() ? title : title + " by " + by, kDescriptionLength));
    put_text(r.uploader, sizeof r.uploader, cut(uploader, kUploaderLength));
    char plain[13];
    gallery_plain_name(shown_name.c_str(), plain);
    put_text(r.upload_name, sizeof r.upload_name, plain);
    r.downloads = 0;
    return r;
}

void set_number(GalleryRecord* r, uint32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", unsigned(n));
    put_text(r->number, sizeof r->number, text);
    if (r->upload_name[0] == '\0') put_text(r->upload_name, sizeof r->upload_name, text);
}

// The art number a gallery file name stands for ("12", "12.NEW"), or 0.
uint32_t art_number_of(const char* name) {
    const char* dot = std::strchr(name, '.');
    if (dot == nullptr) return gallery_number_text_value(name, std::strlen(name));
    if (!gallery_same_name(dot, ".NEW")) return 0;
    return gallery_number_text_value(name, size_t(dot - name));
}

// The file's bytes when it holds exactly `size` of them.
bool read_file(const char* name, size_t size, std::string* out) {
    int h = gallery_open_own(name, DosAccess::read);
    if (h < 0) return false;
    out->assign(size + 1, '\0');
    long got = dos_read(h, out->data(), out->size());
    dos_close(h);
    if (got != long(size)) return false;
    out->resize(size);
    return true;
}

bool file_holds(const char* name, const std::string& bytes) {
    std::string there;
    return read_file(name, bytes.size(), &there) && there == bytes;
}

// The number of a picture of this gallery (n or n.NEW) with exactly these
// bytes, or 0, from the directory as it is now.  Only files of the same size
// are read.
// Every picture file of the gallery (n and n.NEW), in name order, until
// visit returns true.
template <class Visit>
void walk_pictures(Visit visit) {
    DosFind f;
    if (dos_find_first("*", &f) == 0) {
        do {
            uint32_t n = art_number_of(f.name);
            if (n != 0 && visit(f, n)) break;
        } while (dos_find_next(&f) == 0);
    }
    dos_find_close(&f);
}

// The run's index read again from the directory as it is now, for the
// history of numbers current now; the number of the first picture in name
// order with exactly these bytes, or 0.  Only files of the same size are read.
uint32_t reindex(const std::string& bytes, ImportRun* run) {
    gallery_numbers_refresh();
    run->index_generation = gallery_numbers_generation();
    run->index_serial = gallery_numbers_serial();
    run->pictures.clear();
    run->hashed_pictures.clear();
    uint32_t found = 0;
    walk_pictures([&](const DosFind& f, uint32_t n) {
        run->pictures.emplace(uint64_t(f.size), f.name);
        if (found == 0 && uint64_t(f.size) == bytes.size() && file_holds(f.name, bytes)) found = n;
        return false;
    });
    return found;
}

long size_of(const std::string& name) {
    int h = dos_open(name.c_str(), DosAccess::read, DosShare::deny_none);
    if (h < 0) return -1;
    long size = dos_file_size(h);
    dos_close(h);
    return size;
}

// Under the lock: a picture of this gallery with exactly these bytes, or 0.
// When nothing but placements changed the directory since the index was
// read (the same history of numbers, its last placements still told), only
// the pictures those placed are looked at and added to the index; otherwise
// the whole directory is read again.  A run through a big pack so costs the
// same for every member instead of a read of the gallery each.
uint32_t duplicate_on_disk(const std::string& bytes, ImportRun* run) {
    gallery_numbers_refresh();
    uint64_t serial = gallery_numbers_serial();
    if (run->index_generation == 0 || run->index_generation != gallery_numbers_generation() ||
        serial < run->index_serial)
        return reindex(bytes, run);
    std::vector<std::pair<long, std::string>> placed;
    for (uint64_t s = run->index_serial + 1; s <= serial; s++) {
        uint32_t n = 0;
        bool as_new = false;
        if (!gallery_numbers_placed_at(s, &n, &as_new)) return reindex(bytes, run);
        std::string name = gallery_art_name(n, as_new);
        placed.emplace_back(size_of(name), name);
    }
    run->index_serial = serial;
    uint32_t found = 0;
    for (const auto& [size, name] : placed) {
        if (size < 0) continue;
        run->pictures.emplace(uint64_t(size), name);
        if (found == 0 && uint64_t(size) == bytes.size() && file_holds(name.c_str(), bytes))
            found = uint32_t(std::strtoul(name.c_str(), nullptr, 10));
    }
    return found;
}

// The same from the run's index of the gallery (read once, this run's own
// pictures added to it): a quick first look that spares a copy and a scan
// for what is there already.  A hit counts only when the file still holds
// the bytes; a miss proves nothing, since other programs add pictures.
uint32_t known_duplicate(const std::string& bytes, ImportRun* run) {
    if (!run->indexed) {
        run->indexed = true;
        reindex(std::string(), run);
    }
    // Pieces of a pack are often of one size: each picture of that size is
    // read once for its hash, and only one with the same hash is read again
    // to compare.
    auto [from, to] = run->pictures.equal_range(bytes.size());
    for (auto it = from; it != to; ++it) {
        std::string there;
        if (read_file(it->second.c_str(), bytes.size(), &there))
            run->hashed_pictures.emplace(art_bytes_hash(there), it->second);
    }
    run->pictures.erase(from, to);
    auto [same, end] = run->hashed_pictures.equal_range(art_bytes_hash(bytes));
    for (auto it = same; it != end; ++it)
        if (file_holds(it->second.c_str(), bytes)) return art_number_of(it->second.c_str());
    return 0;
}

std::string added_by_this_run(const ImportRun& run, uint32_t n) {
    for (const auto& [number, label] : run.added)
        if (number == n) return label;
    return std::string();
}

void skip_duplicate(const PackMember& m, uint32_t n, GalleryRecord record, ImportRun* run) {
    std::string earlier = added_by_this_run(*run, n);
    std::string why = earlier.empty() ? "same bytes as picture " + std::to_string(n)
                                      : "same bytes as " + earlier + " (picture " + std::to_string(n) + ")";
    if (!run->options.dry_run && n >= 2 && earlier.empty()) {
        // A picture whose record never came (a kill right after it was
        // placed) gets the one this member describes.
        GalleryDataLock lock;
        if (!lock.held) {
            glyimport_note(run, Outcome::failed, m.label, why + "; " + gallery_lock_refusal());
            run->stopped = true;
            return;
        }
        char number[16];
        std::snprintf(number, sizeof number, "%u", unsigned(n));
        if (gallery_find_record(number) < 0 || gallery_record_without_description(current_record)) {
            set_number(&record, n);
            why += gallery_store_record(n, record) ? "; its missing description was filled in"
                                                   : "; its missing description could not be written (is the disk full?)";
        }
    }
    glyimport_note(run, Outcome::skipped, m.label, why);
}

void refuse(const PackMember& m, const char* why, ImportRun* run) {
    glyimport_note(run, Outcome::failed, m.label, why);
    run->stopped = true;
}

void add(const PackMember& m, uint32_t n, const GalleryRecord& record, ImportRun* run) {
    ImportLine line;
    line.outcome = Outcome::added;
    line.label = m.label;
    line.number = n;
    line.description = std::string(record.description, strnlen(record.description, sizeof record.description));
    run->lines.push_back(line);
    run->added.emplace_back(n, m.label);
}

void plan(const PackMember& m, const GalleryRecord& record, ImportRun* run) {
    for (const auto& [bytes, n] : run->planned) {
        if (bytes == m.bytes) {
            glyimport_note(run, Outcome::skipped, m.label,
                           "same bytes as " + added_by_this_run(*run, n) + " (picture " + std::to_string(n) + ")");
            return;
        }
    }
    if (uint32_t n = known_duplicate(m.bytes, run)) {
        skip_duplicate(m, n, record, run);
        return;
    }
    uint32_t n = run->next_planned;
    if (n == 1) return refuse(m, kNoPictureOne, run);
    if (n > kMaxArtNumber) return refuse(m, kFull, run);
    add(m, n, record, run);
    run->planned.emplace_back(m.bytes, n);
    run->next_planned = gallery_free_number_from(n + 1);
}

}  // namespace

std::string glyimport_printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '_';
    }
    return out;
}

std::string glyimport_cp437_name(const std::string& name) {
    std::string out;
    bool utf8 = true;
    for (size_t i = 0; i < name.size() && utf8;) {
        unsigned char b = static_cast<unsigned char>(name[i]);
        unsigned code = b;
        size_t length = b < 0x80 ? 1 : tool_utf8_length(name, i, &code);
        if (length == 0) {
            utf8 = false;
        } else if (code < 0x80) {
            out += char(code);
        } else {
            int glyph = cp437_from_unicode(code);
            out += glyph >= 0 ? char(glyph) : '_';
        }
        i += length;
    }
    return glyimport_printable(utf8 ? out : name);
}

bool glyimport_is_art_name(const std::string& name) {
    std::string ext = extension_of(name);
    return ext == "ANS" || ext == "ASC" || ext == "ICE" || ext == "TXT";
}

void glyimport_note(ImportRun* run, Outcome outcome, const std::string& label, const std::string& why) {
    ImportLine line;
    line.outcome = outcome;
    line.label = label;
    line.why = why;
    run->lines.push_back(line);
}

void glyimport_take(const PackMember& m, ImportRun* run) {
    if (run->stopped) return;
    // The pack's cover is kept for the index whatever becomes of it here.
    if (!m.too_large && strcasecmp(m.name.c_str(), "FILE_ID.ANS") == 0 && run->cover_ans.empty())
        run->cover_ans = m.bytes;
    if (!m.too_large && strcasecmp(m.name.c_str(), "FILE_ID.DIZ") == 0 && run->cover_diz.empty())
        run->cover_diz = m.bytes;
    if (m.too_large) {
        glyimport_note(run, Outcome::skipped, m.label,
                       "larger than the size limit of " + std::to_string(run->options.max_size) + " bytes");
        return;
    }
    if (m.bytes.empty()) {
        glyimport_note(run, Outcome::skipped, m.label, "empty");
        return;
    }
    Sauce sauce = art_read_sauce(m.bytes);
    std::string why = not_art(m, sauce);
    if (!why.empty()) {
        glyimport_note(run, Outcome::skipped, m.label, why);
        return;
    }
    GalleryRecord record = describe(m, sauce, run->options);
    if (run->options.dry_run) return plan(m, record, run);

    // Looked for without the lock first, so that a pack imported again
    // costs no copies.
    if (uint32_t n = known_duplicate(m.bytes, run)) return skip_duplicate(m, n, record, run);
    std::string temp;
    if (!gallery_write_temp(m.bytes.data(), m.bytes.size(), &temp)) {
        glyimport_note(run, Outcome::failed, m.label,
                       std::string("could not be written into the gallery: ") + std::strerror(errno));
        return;
    }
    GalleryDataLock lock;
    if (!lock.held) {
        dos_delete(temp.c_str());
        return refuse(m, (std::string("not added: ") + gallery_lock_refusal()).c_str(), run);
    }
    if (uint32_t n = duplicate_on_disk(m.bytes, run)) {
        dos_delete(temp.c_str());
        return skip_duplicate(m, n, record, run);
    }
    char target[16] = "";
    Placement placement = gallery_place_temp(temp, run->as_new, target);
    // This run's own placement is in the index already (below).
    if (placement == Placement::placed && gallery_numbers_generation() == run->index_generation &&
        gallery_numbers_serial() == run->index_serial + 1)
        run->index_serial++;
    switch (placement) {
    case Placement::placed: break;
    case Placement::full: return refuse(m, kFull, run);
    case Placement::no_picture_one: return refuse(m, kNoPictureOne, run);
    case Placement::not_stored: return refuse(m, kNotStored, run);
    case Placement::failed:
        glyimport_note(run, Outcome::failed, m.label, "could not be placed in the gallery");
        return;
    }
    run->hashed_pictures.emplace(art_bytes_hash(m.bytes), target);
    uint32_t n = uint32_t(std::strtoul(target, nullptr, 10));
    set_number(&record, n);
    if (!gallery_store_record(n, record)) {
        // The picture keeps its placeholder; running glyimport again once
        // there is room writes the record.
        refuse(m, ("added as " + std::string(target) + ", but its record could not be written (is the disk full?)").c_str(),
               run);
        return;
    }
    if (run->catalog && !run->pack.empty()) run->packed.push_back(n);
    add(m, n, record, run);
}

std::string glyimport_pack_name(const std::string& path, bool directory) {
    std::string name = path;
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    name = name.substr(name.find_last_of('/') == std::string::npos ? 0 : name.find_last_of('/') + 1);
    if (directory) return name == "." || name == ".." ? std::string() : name;
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return name;
    name.erase(dot);
    // A compressed tar's two extensions.
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".tar") == 0) name.erase(name.size() - 4);
    return name;
}
