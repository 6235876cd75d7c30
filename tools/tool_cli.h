// What every Glyphora program answers the same way on its command line:
// --version, and a command line it cannot take (one line naming the fault,
// the program's usage line and where to read more, all on standard error,
// exit status 2).  Shared by the tools and the converters, which link
// nothing else of the door.
//
// GLYPHORA_VERSION comes from the build (the project's version in
// CMakeLists.txt), so every program of one build tells the same release.
#pragma once

#include <stdio.h>
#include <string.h>

#include <string>

#ifndef GLYPHORA_VERSION
#error "GLYPHORA_VERSION is set by the build for every program"
#endif

constexpr int kToolUsageStatus = 2;

inline bool tool_is_version(const char* arg) { return strcmp(arg, "--version") == 0; }
inline bool tool_is_help(const char* arg) { return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0; }

inline int tool_print_version(const char* program) {
    printf("%s (Glyphora) %s\n", program, GLYPHORA_VERSION);
    return 0;
}

// usage is the first line of the program's help ("Usage: ..."); fault says
// what was wrong, detail (optional) the word it was about.
inline int tool_usage_error(const char* program, const char* usage, const char* fault,
                            const char* detail = "") {
    fprintf(stderr, "%s: %s%s\n", program, fault, detail);
    const char* end = strchr(usage, '\n');
    fprintf(stderr, "%.*s\n", end ? int(end - usage) : int(strlen(usage)), usage);
    fprintf(stderr, "Try '%s --help' for more information.\n", program);
    return kToolUsageStatus;
}

// A path or setting read from a file, shown byte for byte as it may go to a
// terminal (so the sysop sees what is damaged in it): printable ASCII as it
// is, every other byte as \xNN (C0 and C1 controls, DEL, and so
// the UTF-8 forms of C1, C2 80..C2 9F, too) and a backslash, so that a
// damaged value can never send a control sequence to the sysop's terminal.
inline std::string tool_escaped(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += char(c);
        } else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    return out;
}
