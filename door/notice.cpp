// Notices to the sysop: problems the door found that only the sysop can fix
// (a file the door's user cannot use, a program it cannot find, a terminal
// too small), each told once a run.  A notice goes to standard error, where
// a board's log keeps it (platform_report_line leaves it out where standard
// error is the caller's line or the sysop's terminal), and onto the status
// line, where it stays in place of the caller view until the sysop has read
// it (Alt-H, status.cpp).  The caller's line never sees one.
//
// Texts are plain: a path, what is wrong, the fix; or a line a child program
// wrote to its standard error.  They are kept as given: the status line draws
// every byte as its glyph, and standard error shows controls as '_'.
#include <cstdio>
#include <cstring>
#include <string>

#include "door/door.h"

namespace {
constexpr int kNoticesKept = 8;
constexpr size_t kNoticeBytes = 512;  // two paths of 80 and the texts around them

const char kProgramPrefix[] = "glyphdoor: ";
// At 80 x 24 the second row of the status line is cut off; the text fits on
// the first.
const char kSmallConsole[] = "sysop terminal is %dx%d; the door's screen is 80x25: make it at least that size";

struct Notices {
    char text[kNoticesKept][kNoticeBytes] = {};
    int count = 0;  // kept
    int read = 0;   // of those, read by the sysop (in order)
};
Notices notices;
}  // namespace

void door_sysop_notice(const char* text) {
    for (int i = 0; i < notices.count; i++)
        if (std::strncmp(notices.text[i], text, kNoticeBytes - 1) == 0) return;
    char line[kNoticeBytes + sizeof kProgramPrefix];
    std::snprintf(line, sizeof line, "%s%s", kProgramPrefix, text);
    platform_report_line(line);
    if (notices.count == kNoticesKept) return;
    std::snprintf(notices.text[notices.count++], kNoticeBytes, "%s", text);
    if (status_mode == 1) door_status_refresh();
}

const char* door_notice_unread() { return notices.read < notices.count ? notices.text[notices.read] : nullptr; }

int door_notices_unread() { return notices.count - notices.read; }

void door_notice_mark_read() {
    if (notices.read < notices.count) notices.read++;
}

int door_notice_count() { return notices.count; }

const char* door_notice_text(int i) { return i >= 0 && i < notices.count ? notices.text[i] : ""; }

void door_check_console_size() {
    int rows = 0, cols = 0;
    if (!platform_console_size(&rows, &cols) || (rows >= 25 && cols >= 80)) return;
    char text[kNoticeBytes];
    std::snprintf(text, sizeof text, kSmallConsole, cols, rows);
    door_sysop_notice(text);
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
