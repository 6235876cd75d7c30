// glyimport's walk of a pack: any bytes saved as an archive of the kind
// byte 0 chooses (ZIP, tar, gzipped tar, 7z, LHA, RAR, or a lone art file),
// read in a dry run on a scratch gallery.  Whatever the members' names,
// sizes and types, every line of the summary as it is printed must hold no
// C0 or C1 control (raw or in its UTF-8 form), a description that would go
// into a record no C0 control (it is CP437, where 80h-9Fh are letters), an
// added member must have a number from the plan, and nothing is written into
// the gallery.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gallery/gallery.h"
#include "tools/glyimport/glyimport.h"
#include "tools/tool_text.h"

namespace {

void require(bool ok, const char* what, const std::string& text = "") {
    if (ok) return;
    std::fprintf(stderr, "glyimport pack: %s %s\n", what, text.c_str());
    std::abort();
}

void require_printable(const std::string& text, const char* what, bool c1) {
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        require(b >= 0x20 && b != 0x7F, what, text);
        if (!c1) continue;
        require(b < 0x80 || b > 0x9F, what, text);
        if (b == 0xC2 && i + 1 < text.size()) {
            uint8_t next = uint8_t(text[i + 1]);
            require(next < 0x80 || next > 0x9F, what, text);
        }
    }
}

void put(const std::string& name, const void* data, size_t n) {
    FILE* f = std::fopen(name.c_str(), "wb");
    require(f != nullptr, "cannot write", name);
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

std::string scratch;

void setup_once() {
    if (!scratch.empty()) return;
    char tmpl[] = "/tmp/glyphora-fuzz-pack.XXXXXX";
    require(mkdtemp(tmpl) != nullptr, "no scratch directory");
    scratch = tmpl;
    require(chdir(scratch.c_str()) == 0, "cannot enter", scratch);
    mkdir("in", 0755);
    put("1", "Information\r\n\x1a", 14);
    GalleryConfig config{};
    std::strcpy(config.work_dir, (scratch + "/work").c_str());
    put("glyphora.cfg", &config, sizeof config);
    put("ANSI.DAT", "", 0);
    std::atexit([] {
        if (chdir("/") != 0) return;
        std::string rm = "rm -rf '" + scratch + "'";
        if (std::system(rm.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", scratch.c_str());
    });
}

const char* const kNames[] = {"in/pack.zip", "in/pack.tar", "in/pack.tar.gz", "in/pack.7z",
                              "in/pack.lzh", "in/pack.rar", "in/PIECE.ANS"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    setup_once();
    const char* name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    for (const char* n : kNames) unlink(n);
    put(name, data + 1, size - 1);

    ImportRun run;
    run.options.dry_run = true;
    run.options.max_size = 4096;
    gallery_count_art();
    run.next_planned = gallery_next_art_number();
    require(run.next_planned == 2, "the scratch gallery changed");
    glyimport_read_path(name, &run);
    for (const ImportLine& l : run.lines) {
        require_printable(tool_printable(l.label), "label as printed", true);
        require_printable(tool_printable(l.why), "reason as printed", true);
        require_printable(l.description, "description", false);
        if (l.outcome == Outcome::added) require(l.number >= 2 && l.number < run.next_planned, "number", l.label);
    }
    struct stat st;
    require(stat("2", &st) != 0 && stat("ANSI.DAT", &st) == 0 && st.st_size == 0, "a dry run wrote the gallery");
    return 0;
}
