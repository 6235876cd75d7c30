// Notices for the sysop: what went wrong where the caller cannot help, shown
// on the local screen (the sysop's console, and `glyphdoor --attach`) and
// written to the door's standard error, which boards keep in their logs.
//
// Conventions:
// - Texts come from outside (file names, a child program's messages): every
//   control byte, C1 controls and their UTF-8 forms included, is shown as
//   '_', so nothing in them can act on the sysop's terminal.
// - Standard error is written only through platform_report, which keeps off
//   the caller's line.
#include <cstring>
#include <string>

#include "door/door.h"

namespace {

const char kLocalPrefix[] = "Glyphora: ";
const char kReportPrefix[] = "glyphdoor: ";

std::string visible(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
        if (p[0] == 0xC2 && p[1] >= 0x80 && p[1] <= 0x9F) {
            out += '_';
            p++;
        } else if (*p < 0x20 || *p == 0x7F || (*p >= 0x80 && *p <= 0x9F)) {
            out += '_';
        } else {
            out += char(*p);
        }
    }
    return out;
}

}  // namespace

void door_sysop_notice(const char* text) {
    std::string shown = visible(text);
    door_local_puts((kLocalPrefix + shown + "\r\n").c_str());
    platform_report((kReportPrefix + shown + "\n").c_str());
}

void door_sysop_child_messages(const std::string& errors) {
    // Lines end in LF, or in CR for the progress lines some programs redraw.
    size_t start = 0;
    while (start < errors.size()) {
        size_t end = errors.find_first_of("\r\n", start);
        if (end == std::string::npos) end = errors.size();
        std::string line = errors.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // A NUL would end the text early; it is a control byte like any other.
        for (char& c : line)
            if (c == '\0') c = '\x01';
        door_sysop_notice(line.c_str());
    }
}
