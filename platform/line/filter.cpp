// The line filter as a whole: its settings and the order of its two
// translations (see line_filter.h).
#include "platform/line/filter.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

void line_filter_start(LineFilter* f, bool telnet, bool utf8) {
    *f = LineFilter{};
    f->telnet = telnet;
    f->utf8 = utf8;
    if (telnet) f->reply_len = telnet_greeting(&f->tn, f->replies, sizeof f->replies);
}

void line_filter_setup(LineFilter* f) {
    const char* telnet = std::getenv("GLYPHDOOR_TELNET");
    const char* charset = std::getenv("GLYPHDOOR_CHARSET");
    bool utf8 = charset && (strcasecmp(charset, "utf-8") == 0 || strcasecmp(charset, "utf8") == 0);
    line_filter_start(f, telnet && std::strcmp(telnet, "1") == 0, utf8);
}

bool line_filter_active(const LineFilter* f) { return f->telnet || f->utf8; }

size_t line_filter_encode(LineFilter* f, const uint8_t* src, size_t n, uint8_t* dst, size_t room,
                          size_t* written) {
    size_t taken = 0, out = 0;
    if (!f->utf8) {
        // The common telnet case at full speed: runs without FFh are copied.
        while (taken < n && out < room) {
            uint8_t b = src[taken];
            if (b == kTelnetIac && f->telnet) {
                if (out + 2 > room) break;
                dst[out++] = kTelnetIac;
            }
            dst[out++] = b;
            taken++;
        }
        *written = out;
        return taken;
    }
    const Utf8Glyph* table = utf8_cp437_table();
    while (taken < n) {
        const Utf8Glyph& g = table[src[taken]];
        if (out + g.length > room) break;
        dst[out] = g.bytes[0];
        if (g.length > 1) {
            dst[out + 1] = g.bytes[1];
            if (g.length > 2) dst[out + 2] = g.bytes[2];
        }
        out += g.length;
        taken++;
    }
    *written = out;
    return taken;
}

size_t line_filter_decode(LineFilter* f, uint8_t* buf, size_t n) {
    if (f->telnet) n = telnet_decode(&f->tn, buf, n, f->replies, &f->reply_len, true);
    if (f->utf8) n = utf8_decode_cp437(&f->u8, buf, n);
    return n;
}
