// Fuzz target: arbitrary bytes as the end of an art file, read by the SAUCE
// reader, once as they are and once with the record's ID put where it
// belongs, so that most inputs reach the field checks.  A record taken as
// whole must give texts that fit their fields, hold no control byte and have
// no blanks around them, a date of eight digits or none, and a piece that
// ends within the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "art/sauce.h"

namespace {

void check_text(const std::string& text, size_t width, const char* what) {
    bool bad = text.size() > width || (!text.empty() && (text.front() == ' ' || text.back() == ' '));
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) bad = true;
    }
    if (bad) {
        std::fprintf(stderr, "bad %s: '%s'\n", what, text.c_str());
        std::abort();
    }
}

void check(const std::string& bytes) {
    Sauce s = art_read_sauce(bytes);
    if (!s.present || s.damaged) return;
    check_text(s.title, 35, "title");
    check_text(s.author, 20, "author");
    check_text(s.group, 20, "group");
    check_text(s.font, 22, "font");
    if (!s.date.empty() && (s.date.size() != 8 || s.date.find_first_not_of("0123456789") != std::string::npos)) std::abort();
    if (s.art_bytes > bytes.size()) std::abort();
    if (art_sauce_kind(s).empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    check(bytes);
    if (bytes.size() >= kSauceSize) {
        bytes.replace(bytes.size() - kSauceSize, 7, "SAUCE00");
        check(bytes);
    }
    return 0;
}
