// The gallery store on hostile files: any glyphora.cfg, any ANSI.DAT (sizes
// that are no multiple of a record, texts without terminators, number texts
// that are no numbers) and any set of art files.  The store must never
// crash, never change a whole record already in ANSI.DAT, and only ever add
// whole records at record boundaries.
//
// Input: byte 0 chooses art files 1..8 (bit i: file i + 1), byte 1 the .NEW
// files, byte 2 the length of glyphora.cfg; then the cfg bytes, then
// ANSI.DAT.  The work directory field is always replaced by "work" so that
// emptying it can never reach outside the scratch gallery.  The ANSI.DAT
// bytes also go into GLYPHORA.LCK as the body of a numbers record with a
// checksum that holds, so that its reader sees any body; the art count must
// still be what a lookup of each name gives.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery/gallery.h"

namespace {

std::string scratch;

void put(const std::string& name, const uint8_t* data, size_t n) {
    FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

std::string slurp(const char* name) {
    std::string out;
    FILE* f = std::fopen(name, "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void setup_once() {
    if (!scratch.empty()) return;
    char tmpl[] = "/tmp/glyphora-fuzz.XXXXXX";
    if (!mkdtemp(tmpl)) std::abort();
    scratch = tmpl;
    if (chdir(scratch.c_str()) != 0) std::abort();
    mkdir("work", 0755);
    std::atexit([] {
        if (chdir("/") != 0) return;
        std::string rm = "rm -rf '" + scratch + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
    });
}

// The numbers record of GLYPHORA.LCK around any body: magic, length,
// settled, the FNV-1a checksum of the body.
void put_lock_record(const uint8_t* body, size_t n) {
    uint64_t sum = 1469598103934665603ULL;
    for (size_t i = 0; i < n; i++) sum = (sum ^ body[i]) * 1099511628211ULL;
    std::string bytes = "GLYNUMS1";
    uint32_t length = uint32_t(n), settled = 1;
    bytes.append(reinterpret_cast<const char*>(&length), 4);
    bytes.append(reinterpret_cast<const char*>(&settled), 4);
    bytes.append(reinterpret_cast<const char*>(&sum), 8);
    bytes.append(reinterpret_cast<const char*>(body), n);
    put("GLYPHORA.LCK", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint32_t count_by_lookups() {
    uint32_t n = 0;
    while (dos_exists(gallery_art_name(n + 1, false).c_str())) n++;
    return n == 0 ? 1 : n;
}

void clear_gallery() {
    for (int i = 1; i <= 9; i++) {
        std::string n = std::to_string(i);
        unlink(n.c_str());
        unlink((n + ".NEW").c_str());
    }
    unlink("ANSI.DAT");
    unlink("glyphora.cfg");
    unlink("GLYPHORA.LCK");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    setup_once();
    clear_gallery();
    if (size < 3) return 0;
    uint8_t plain = data[0], fresh = data[1];
    size_t cfg_len = std::min<size_t>(data[2] * 2u, size - 3);
    for (int i = 0; i < 8; i++) {
        std::string n = std::to_string(i + 1);
        if (plain & (1u << i)) put(n, data, 1);
        if (fresh & (1u << i)) put(n + ".NEW", data, 1);
    }
    std::string cfg(reinterpret_cast<const char*>(data + 3), cfg_len);
    if (cfg.size() > 81) {
        std::string work = std::string("work") + std::string(77, '\0');
        cfg.replace(81, std::min<size_t>(81, cfg.size() - 81), work.substr(0, std::min<size_t>(81, cfg.size() - 81)));
    }
    put("glyphora.cfg", reinterpret_cast<const uint8_t*>(cfg.data()), cfg.size());
    const uint8_t* dat = data + 3 + cfg_len;
    size_t dat_len = size - 3 - cfg_len;
    put("ANSI.DAT", dat, dat_len);
    put_lock_record(dat, dat_len);

    gallery_read_config();
    if (std::strlen(gallery_config.protocol_dir) > 80 || std::strlen(gallery_config.packer_dir) > 80) std::abort();
    gallery_count_art();
    if (art_count != count_by_lookups()) std::abort();
    gallery_extra_numbers();
    gallery_can_add_art();

    std::string before = slurp("ANSI.DAT");
    gallery_pad_records();
    std::string after = slurp("ANSI.DAT");
    size_t whole = before.size() / sizeof(GalleryRecord) * sizeof(GalleryRecord);
    if (after.compare(0, whole, before, 0, whole) != 0) std::abort();  // a record was changed
    if (after.size() != before.size() && after.size() % sizeof(GalleryRecord) != 0) std::abort();

    char number[6] = "";
    std::memcpy(number, data, std::min<size_t>(size, 5));
    number[5] = '\0';
    gallery_find_record(number);
    char text[66];
    gallery_record_text(text, current_record.description, sizeof current_record.description);
    return 0;
}
