// What the gallery holds for the site, and what the last run left.
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <cstdio>
#include <cstring>

#include "art/hash.h"
#include "catalog/catalog.h"
#include "gallery/gallery.h"
#include "tools/glyweb/glyweb.h"

void (*glyweb_step_hook)(int step) = nullptr;
// Does nothing while no hook is set, which is the default.
void glyweb_step(int step) {
    if (glyweb_step_hook) glyweb_step_hook(step);
}

namespace {

constexpr char kStateFile[] = "/.glyweb";
// The reader compares the whole first line, so a file with another magic counts as no state at
// all. Change it together with the line format.
constexpr char kStateMagic[] = "glyweb-state 1";
// Keeps 12 and 12.NEW apart in the state: keys 12 and 100012. This holds while art numbers stay
// below 100000.
constexpr uint32_t kPendingKey = 100000;

bool stat_of(const std::string& name, WebPiece* p) {
    // The name as written first (an art number has no letters to differ in
    // case): one look-up a piece is all a run with nothing new may cost.
    struct stat st {};
    if (stat(name.c_str(), &st) != 0 && stat(dos_path(name.c_str()).c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) return false;
    p->size = uint64_t(st.st_size);
    // Nanoseconds, so that a file replaced within the same second at the same size can still
    // change the fingerprint.
    p->mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

std::string record_text(const char* field, size_t size) {
    char out[80];
    gallery_record_text(out, field, size);
    return out;
}

void take_record(const std::string& records, WebPiece* p) {
    // Records begin with piece 2, so piece 12 is at index 10. For a number below 2 the subtraction
    // wraps around, and the next line returns before the offset is used. A record file too short
    // for the piece leaves its fields at their defaults.
    size_t at = size_t(p->number - 2) * sizeof(GalleryRecord);
    if (p->number < 2 || at + sizeof(GalleryRecord) > records.size()) return;
    GalleryRecord r;
    // Copied out because the bytes of a string need not be aligned for the record type.
    std::memcpy(&r, records.data() + at, sizeof r);
    p->description = record_text(r.description, sizeof r.description - 1);
    p->uploader = record_text(r.uploader, sizeof r.uploader - 1);
    p->downloads = r.downloads;
}


void add_piece(WebRun* run, uint32_t number, bool pending) {
    // Filled in place and removed again when the file is not there, so gaps in the numbering leave
    // no entries.
    WebPiece& p = run->pieces.emplace_back();
    p.number = number;
    p.pending = pending;
    p.file = gallery_art_name(number, pending);
    if (!stat_of(p.file, &p)) run->pieces.pop_back();
}

}  // namespace

bool glyweb_read_own(const std::string& name, std::string* bytes) {
    bytes->clear();
    int h = gallery_open_own(name.c_str(), DosAccess::read);
    if (h < 0) return false;
    char buf[65536];
    long got;
    while ((got = dos_read(h, buf, sizeof buf)) > 0) bytes->append(buf, size_t(got));
    dos_close(h);
    // The loop ends on 0 at the end of the file and on a negative value for an error. In that case
    // the bytes read so far remain, so callers must look at the result.
    return got == 0;
}


uint32_t glyweb_state_key(const WebPiece& piece) { return piece.number + (piece.pending ? kPendingKey : 0); }

bool glyweb_read_gallery(WebRun* run, std::string* error) {
    if (!dos_is_file("1")) {
        *error = "no picture 1 here: run glyweb in the gallery directory";
        return false;
    }
    gallery_count_art();
    run->pieces.reserve(art_count);
    for (uint32_t n = 2; n <= art_count; n++) add_piece(run, n, false);
    if (run->options.pending) {
        std::vector<uint32_t> waiting;
        DosFind f;
        for (int r = dos_find_first("*.NEW", &f); r == 0; r = dos_find_next(&f)) {
            char* dot = std::strchr(f.name, '.');
            // The digits before the dot are the number: "12.NEW" gives 12. Names without a usable
            // number give 0 and are dropped, as is 1.
            uint32_t n = dot ? gallery_number_text_value(f.name, size_t(dot - f.name)) : 0;
            if (n >= 2) waiting.push_back(n);
        }
        dos_find_close(&f);
        // Sorted first because unique removes only neighbours. Two spellings of one number would
        // otherwise give two pieces with the same page and state key.
        std::sort(waiting.begin(), waiting.end());
        waiting.erase(std::unique(waiting.begin(), waiting.end()), waiting.end());
        for (uint32_t n : waiting) add_piece(run, n, true);
    }
    std::string records;
    // The result is not checked: without the file the records are empty, and pieces go without
    // description, uploader and downloads.
    glyweb_read_own("ANSI.DAT", &records);
    // Both options appear in the pages, so changing either must change the fingerprint. The
    // records count through their hash, so a new description or download count does too.
    std::string inputs = run->options.title + "\n" + run->options.base_url + "\n" +
                         std::to_string(records.size()) + " " + std::to_string(art_bytes_hash(records)) + "\n";
    // Packs are known only to the index (glyimport records them there); a
    // gallery without one has no pack lists.
    std::map<uint32_t, std::string> packs;
    struct stat st {};
    std::string notice;
    if (lstat(kCatalogFile, &st) == 0 && catalog_open(&notice)) {
        for (auto& [number, pack] : catalog_packs_by_number()) packs[number] = pack;
        catalog_close();
    }
    for (WebPiece& p : run->pieces) {
        take_record(records, &p);
        // A pending piece can share its number with a validated one, so it takes no pack from that
        // number's entry.
        if (auto it = packs.find(p.number); it != packs.end() && !p.pending) p.pack = it->second;
        inputs += p.pack + "\n";
        inputs += std::to_string(glyweb_state_key(p)) + " " + std::to_string(p.size) + " " +
                  std::to_string(p.mtime_ns) + "\n";
    }
    run->inputs = inputs;
    return true;
}

// A missing file or a bad header gives the default state, with hash 0 and no renders.
WebState glyweb_read_state(const std::string& site, bool renders) {
    WebState state;
    FILE* f = std::fopen((site + kStateFile).c_str(), "rb");
    if (!f) return state;
    // The magic line, the fingerprint's hash, then one line per render.
    char line[160];
    unsigned long long inputs = 0;
    if (!std::fgets(line, sizeof line, f) || std::string(line) != std::string(kStateMagic) + "\n" ||
        !std::fgets(line, sizeof line, f) || std::sscanf(line, "%llx", &inputs) != 1) {
        std::fclose(f);
        return state;
    }
    state.inputs_hash = inputs;
    while (renders && std::fgets(line, sizeof line, f)) {
        unsigned key = 0;
        unsigned long long hash = 0;
        WebState::Render r;
        // A line without all six fields is skipped and the rest are still read.
        if (std::sscanf(line, "%u %llx %d %d %d %d", &key, &hash, &r.width, &r.height, &r.columns, &r.rows) == 6) {
            r.hash = hash;
            state.renders[key] = r;
        }
    }
    std::fclose(f);
    return state;
}

bool glyweb_write_state(const std::string& site, const WebRun& run) {
    char line[128];
    std::snprintf(line, sizeof line, "%s\n%llx\n", kStateMagic, (unsigned long long)art_bytes_hash(run.inputs));
    std::string text = line;
    for (const WebPiece& p : run.pieces) {
        // Left out, so the next run finds no earlier render for this piece.
        if (!p.rendered) continue;
        // The longest line is 10 + 1 + 16 + 4 x 12 + 1 = 76 characters, which fits the buffer.
        std::snprintf(line, sizeof line, "%u %llx %d %d %d %d\n", glyweb_state_key(p), (unsigned long long)p.hash,
                      p.width, p.height, p.columns, p.rows);
        text += line;
    }
    FILE* f = std::fopen((site + kStateFile).c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}
