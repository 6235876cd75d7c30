// Outside texts (names from packs, SAUCE titles, settings read from a file)
// made safe for the sysop's terminal before a tool prints them, to standard
// output or standard error alike.
//
// A terminal acts on C0 controls (ESC starts a sequence), on DEL, and on C1
// controls, which arrive either as single bytes 80h-9Fh (terminals in 8-bit
// mode take 9Bh for CSI) or in UTF-8 as C2 80 .. C2 9F (terminals that obey
// C1 do so in UTF-8 too).  Each becomes '_'.  Every other UTF-8 character
// is kept, and so are bytes that form no UTF-8 character but are no control
// either (a CP437 title's 82h-FFh that are not C1): they are shown as the
// terminal shows broken text, never obeyed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the UTF-8 character that starts at text[at] (2 to 4), or 0
// when none does: a lead byte with its continuation bytes, no overlong form,
// nothing above U+10FFFF, no surrogate.
inline size_t tool_utf8_length(std::string_view text, size_t at, unsigned* code) {
    unsigned char b = static_cast<unsigned char>(text[at]);
    size_t length = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    unsigned c = b & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char n = static_cast<unsigned char>(text[at + i]);
        if ((n & 0xC0) != 0x80) return 0;
        c = c << 6 | (n & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return length;
}

inline std::string tool_printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        unsigned code = 0;
        size_t length = b >= 0x80 ? tool_utf8_length(text, i, &code) : 0;
        if (length > 0) {
            if (code >= 0x80 && code <= 0x9F)
                out += '_';
            else
                out.append(text.substr(i, length));
            i += length;
            continue;
        }
        out += b < 0x20 || b == 0x7F || (b >= 0x80 && b <= 0x9F) ? '_' : char(b);
        i++;
    }
    return out;
}
