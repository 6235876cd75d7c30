// Lines for the sysop on standard error, which a board usually sends to its
// log.  Not every board gives the door a standard error of its own: one that
// runs the door on a single terminal (or socket) has the caller there, and a
// local start has the sysop's terminal there, drawn by the renderer.  A line
// written into either would land on the caller's screen or in the middle of
// the sysop's, so then nothing is written (the door shows it on its status
// line too).
//
// Texts come from settings, paths and the caller: every control byte (C0,
// DEL, C1 and its UTF-8 forms) and every byte that is not UTF-8 is shown as
// '_', so that no terminal acts on it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/sysop/sysop.h"

namespace {
// A board may start the door with standard error closed; descriptor 2 is then
// the first file the door opens (PCBOARD.SYS, held for the whole run), and a
// line written to it would land in that file.  Looked at before main runs.
const bool stderr_given = fcntl(STDERR_FILENO, F_GETFD) != -1;

// The length of the UTF-8 sequence at p (n bytes left) that is a printable
// character, or 0.
size_t printable_sequence(const uint8_t* p, size_t n) {
    uint8_t b = p[0];
    if (b >= 0x20 && b < 0x7F) return 1;
    size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || len > n) return 0;
    uint32_t code = b & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        code = (code << 6) | (p[i] & 0x3F);
    }
    bool overlong = (len == 3 && code < 0x800) || (len == 4 && code < 0x10000);
    bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    bool c1 = code >= 0x80 && code <= 0x9F;
    if (overlong || surrogate || c1 || code > 0x10FFFF) return 0;
    return len;
}
}  // namespace

std::string report_printable(const char* text) {
    std::string out;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(text);
    size_t n = std::strlen(text);
    for (size_t i = 0; i < n;) {
        size_t len = printable_sequence(p + i, n - i);
        if (len == 0) {
            out.push_back('_');
            i++;
            continue;
        }
        out.append(text + i, len);
        i += len;
    }
    return out;
}

bool platform_report_line(const char* text) {
    bool line_there = platform_line_uses(STDERR_FILENO) || console_is_callers_line(STDERR_FILENO);
    if (!stderr_given || line_there || console_is_sysop_terminal(STDERR_FILENO)) return false;
    std::string out = report_printable(text) + "\n";
    size_t off = 0;
    while (off < out.size()) {
        ssize_t w = write(STDERR_FILENO, out.data() + off, out.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        off += size_t(w);
    }
    return true;
}
