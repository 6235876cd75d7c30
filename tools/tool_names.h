// What the door's helper programs (dsz, pkzip) share: their command tail
// split into words, whether their standard error is the caller's line, and
// file names as they see them -- the door hands them DOS paths and DOS
// wildcards, which are matched here against the Linux directory without
// regard to case.
//
// Conventions: '\' is a directory separator and a leading drive ("C:") is
// dropped; only regular files count (no links, no directories); listings
// are in ascending name order, so results are reproducible.
#pragma once

#include <dirent.h>
#include <fnmatch.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "tools/tool_cli.h"

// The words of a command tail, split on blanks and line ends.
inline std::vector<std::string> tool_split_words(const std::string& tail) {
    std::vector<std::string> words;
    std::string w;
    for (char c : tail) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            if (!w.empty()) words.push_back(w);
            w.clear();
        } else {
            w += c;
        }
    }
    if (!w.empty()) words.push_back(w);
    return words;
}

// The door may start a helper with standard error on the caller's line too;
// then the helper's own messages must stay off it.
inline bool tool_stderr_is_line() {
    struct stat err {
    }, out{};
    if (fstat(2, &err) != 0) return true;
    if (fstat(1, &out) != 0) return false;
    return err.st_dev == out.st_dev && err.st_ino == out.st_ino;
}

inline std::string tool_dos_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':' && isalpha(static_cast<unsigned char>(path[0]))) path.erase(0, 2);
    return path;
}

inline std::string tool_base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

inline bool tool_is_wildcard(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

// Regular files of dir ("" is the current directory), in name order.
inline std::vector<std::string> tool_list_files(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) return names;
    while (const dirent* e = readdir(d)) {
        std::string path = (dir.empty() ? std::string() : dir + "/") + e->d_name;
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// DOS wildcard match, case-insensitive; "*.*" matches every name, with or
// without an extension, as it does on DOS.
inline bool tool_wildcard_match(const std::string& pattern, const std::string& name) {
    std::string p = pattern;
    if (p.size() >= 3 && p.compare(p.size() - 3, 3, "*.*") == 0) p.resize(p.size() - 2);
    return fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
}

// Appends the files a DOS path or wildcard names, as paths the way the
// argument gave their directory; false when it names none.
inline bool tool_expand(const std::string& arg, std::vector<std::string>* out) {
    std::string path = tool_dos_path(arg);
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    auto join = [&](const std::string& n) {
        if (dir.empty()) return n;
        return dir == "/" ? "/" + n : dir + "/" + n;
    };
    size_t before = out->size();
    if (tool_is_wildcard(base)) {
        for (const std::string& n : tool_list_files(dir))
            if (tool_wildcard_match(base, n)) out->push_back(join(n));
        return out->size() > before;
    }
    struct stat st {};
    if (!base.empty() && lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        out->push_back(path);
        return true;
    }
    for (const std::string& n : tool_list_files(dir))
        if (strcasecmp(n.c_str(), base.c_str()) == 0) {
            out->push_back(join(n));
            return true;
        }
    return false;
}

// A helper's own options, before its command tail is read: the door hands
// over the tail as one argument that always holds blanks ("port 1 sz -m
// *.*", "DIR/GLY4217.ZIP DIR/*.* -m"), so only a first argument of one word
// starting with "--", or -h alone, is an option.  Returns the exit status to
// end with, or -1 when the arguments are a command tail.
inline int tool_helper_options(int argc, char** argv, const char* program, const char* help) {
    if (argc < 2) return -1;
    const char* first = argv[1];
    if (strcmp(first, "--help") == 0 || (argc == 2 && strcmp(first, "-h") == 0)) {
        fputs(help, stdout);
        return 0;
    }
    if (strncmp(first, "--", 2) != 0 || strpbrk(first, " \t\r\n") != nullptr) return -1;
    if (tool_is_version(first)) return tool_print_version(program);
    // Told on standard error even when it is the same terminal as standard
    // output: a tail from the door never gets here, a sysop at a prompt does.
    return tool_usage_error(program, help, "unknown option ", first);
}
