// UTF-8 callers: the door's CP437 bytes as UTF-8 characters, and the
// caller's UTF-8 typing back as CP437.
//
// Outbound, bytes below 80h go as they are: the control range carries the
// door's ESC, CR, LF, BEL and backspaces, and its glyphs (the PC's smiling
// faces and arrows) were never meant for the caller's terminal as such.  Every
// byte from 80h has a glyph (cp437.cpp's table) of two or three bytes.
//
// Inbound, ASCII passes, a character with a CP437 glyph becomes that byte and
// one without becomes '?'.  A stray continuation byte or a lead byte no
// UTF-8 has passes as the byte itself (a terminal set to CP437 after all); a
// character cut short by a byte that cannot continue it is dropped and that
// byte taken on its own.
#include "platform/line/filter.h"
#include "platform/pc/pc.h"

const Utf8Glyph* utf8_cp437_table() {
    // Made once: a picture's bytes are looked up, never re-encoded.
    static const struct Table {
        Utf8Glyph glyph[256];
        Table() : glyph() {
            for (int b = 0; b < 256; b++) {
                Utf8Glyph& g = glyph[b];
                if (b < 0x80) {
                    g.length = 1;
                    g.bytes[0] = uint8_t(b);
                    continue;
                }
                char text[4];
                g.length = uint8_t(cp437_utf8(uint8_t(b), text));
                for (int i = 0; i < g.length; i++) g.bytes[i] = uint8_t(text[i]);
            }
        }
    } table;
    return table.glyph;
}

namespace {

uint8_t utf8_to_cp437(uint32_t code) {
    if (code < 0x80) return uint8_t(code);
    int b = cp437_from_unicode(code);
    return b < 0 ? uint8_t('?') : uint8_t(b);
}

}  // namespace

size_t utf8_decode_cp437(Utf8State* u, uint8_t* buf, size_t n) {
    size_t w = 0;
    for (size_t r = 0; r < n; r++) {
        uint8_t b = buf[r];
        if (u->need > 0) {
            if ((b & 0xC0) == 0x80) {
                u->code = (u->code << 6) | (b & 0x3F);
                u->length++;
                if (--u->need == 0) {
                    // Overlong forms and surrogates name no character.
                    bool overlong = (u->length == 2 && u->code < 0x80) ||
                                    (u->length == 3 && u->code < 0x800) ||
                                    (u->length == 4 && u->code < 0x10000);
                    bool invalid = overlong || (u->code >= 0xD800 && u->code <= 0xDFFF) || u->code > 0x10FFFF;
                    buf[w++] = invalid ? uint8_t('?') : utf8_to_cp437(u->code);
                    *u = Utf8State{};
                }
                continue;
            }
            *u = Utf8State{};  // cut short: b starts afresh
        }
        if (b < 0x80) {
            buf[w++] = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            *u = Utf8State{uint32_t(b & 0x1F), 1, 1};
        } else if (b >= 0xE0 && b <= 0xEF) {
            *u = Utf8State{uint32_t(b & 0x0F), 2, 1};
        } else if (b >= 0xF0 && b <= 0xF4) {
            *u = Utf8State{uint32_t(b & 0x07), 3, 1};
        } else {
            buf[w++] = b;  // 80h-C1h, F5h-FFh: no UTF-8 begins so
        }
    }
    return w;
}
