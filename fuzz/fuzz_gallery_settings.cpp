// Fuzz target: arbitrary bytes as glyphora.ini.  The reader must take what
// it can and say what it could not in printable complaints, at most one a
// line, never a control byte that could act on the sysop's terminal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gallery/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    GallerySettings settings;
    std::vector<std::string> complaints;
    gallery_settings_parse(text, "glyphora.ini", &settings, &complaints);
    size_t lines = 1;
    for (char c : text) lines += c == '\n';
    if (complaints.size() > lines) {
        std::fprintf(stderr, "%zu complaints for %zu lines\n", complaints.size(), lines);
        std::abort();
    }
    for (const std::string& c : complaints)
        for (char b : c)
            if (static_cast<unsigned char>(b) < 0x20 || static_cast<unsigned char>(b) >= 0x7f) {
                std::fprintf(stderr, "control byte %02x in a complaint\n", static_cast<unsigned char>(b));
                std::abort();
            }
    return 0;
}
