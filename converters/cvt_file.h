// The file handling both data-file converters share: finding ANSI.DAT and the
// backup the way DOS would (names are case-insensitive), moving ANSI.DAT aside
// without ever replacing a file, and writing the new ANSI.DAT so that a
// failure puts everything back as it was.
//
// Conventions: everything works in the current directory; texts on standard
// output are the converter's own lines, byte for byte; refusals and failures
// go to standard error with the program's name and end with status 1 (2 for a
// bad command line).  Records are raw little-endian byte blocks; a converter
// supplies only the per-record step.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/tool_cli.h"

// One converter: its texts and its record step.
struct CvtProgram {
    const char* name;      // "cvt310"
    const char* backup;    // "ANSI310.OLD"
    size_t input_size;     // bytes of one old record
    size_t output_size;    // bytes of one new record
    const char* lines[5];  // the five progress lines, in order
    const char* help;      // --help text
    // Fill out (zeroed, output_size bytes) from in (input_size bytes; the
    // missing bytes of a trailing partial record are zero).
    void (*convert)(const uint8_t* in, uint8_t* out);
};

// Length of a NUL-terminated text inside a field of width bytes; a field
// without terminator counts as full, so nothing reads past it.
inline size_t cvt_text_length(const uint8_t* field, size_t width) {
    const void* nul = memchr(field, 0, width);
    return nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - field) : width;
}

// Copy the text of a field into a wider or equal (zeroed) field, at most
// limit bytes; the bytes after the text stay zero.
inline void cvt_copy_text(uint8_t* to, size_t limit, const uint8_t* from, size_t width) {
    size_t n = cvt_text_length(from, width);
    if (n > limit) n = limit;
    memcpy(to, from, n);
}

// The name of an entry of the current directory that matches want: an exact
// match first, else the first case-insensitive match in name order (a gallery
// copied from DOS may hold ansi.dat).  Empty when there is none.
inline std::string cvt_find_name(const char* want) {
    struct stat st {};
    if (lstat(want, &st) == 0) return want;
    std::string found;
    DIR* dir = opendir(".");
    if (!dir) return found;
    while (const dirent* e = readdir(dir)) {
        if (strcasecmp(e->d_name, want) != 0) continue;
        if (found.empty() || strcmp(e->d_name, found.c_str()) < 0) found = e->d_name;
    }
    closedir(dir);
    return found;
}

inline void cvt_error(const CvtProgram& p, const char* message, const char* detail = nullptr) {
    if (detail)
        fprintf(stderr, "%s: %s: %s\n", p.name, message, detail);
    else
        fprintf(stderr, "%s: %s\n", p.name, message);
}

// Rename that never replaces an existing file: a hard link and an unlink,
// so an existing target makes it fail instead of being overwritten.
inline int cvt_rename_noreplace(const char* from, const char* to) {
    if (link(from, to) != 0) return -1;
    if (unlink(from) != 0) {
        int saved = errno;
        unlink(to);
        errno = saved;
        return -1;
    }
    return 0;
}

inline bool cvt_write_all(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Read up to n bytes; returns how many arrived (fewer only at the end of the
// file), or -1 on a read error.
inline ssize_t cvt_read_full(int fd, uint8_t* data, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = read(fd, data + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Convert every record of the open old file into the new one; false on a
// read or write failure.  Output is gathered in blocks, not a write per record.
inline bool cvt_copy_records(const CvtProgram& p, int in_fd, int out_fd) {
    constexpr size_t kRecordsPerBlock = 512;
    std::vector<uint8_t> in(p.input_size * kRecordsPerBlock);
    std::vector<uint8_t> out(p.output_size * kRecordsPerBlock);
    for (;;) {
        ssize_t got = cvt_read_full(in_fd, in.data(), in.size());
        if (got < 0) return false;
        if (got == 0) return true;
        size_t records = (static_cast<size_t>(got) + p.input_size - 1) / p.input_size;
        // A trailing partial record is converted with its missing bytes as zero.
        memset(in.data() + got, 0, records * p.input_size - static_cast<size_t>(got));
        memset(out.data(), 0, records * p.output_size);
        for (size_t i = 0; i < records; ++i)
            p.convert(in.data() + i * p.input_size, out.data() + i * p.output_size);
        if (!cvt_write_all(out_fd, out.data(), records * p.output_size)) return false;
        if (static_cast<size_t>(got) < in.size()) return true;
    }
}

// The whole program: command line, the safety checks, the conversion.
inline int cvt_main(const CvtProgram& p, int argc, char** argv) {
    if (argc > 1) {
        if (argc == 2 && tool_is_help(argv[1])) {
            fputs(p.help, stdout);
            return 0;
        }
        if (argc == 2 && tool_is_version(argv[1])) return tool_print_version(p.name);
        return tool_usage_error(p.name, p.help,
                                argv[1][0] == '-' ? "unknown option " : "takes no arguments: ", argv[1]);
    }

    // Both checks come before anything is touched: with no data file there
    // is nothing to convert, and an existing backup means the file was
    // converted already (converting it again would garble it) or holds the
    // only copy of older data.
    std::string data_name = cvt_find_name("ANSI.DAT");
    if (data_name.empty()) {
        cvt_error(p, "there is no ANSI.DAT in this directory; nothing was changed");
        return 1;
    }
    std::string backup_name = cvt_find_name(p.backup);
    if (!backup_name.empty()) {
        fprintf(stderr,
                "%s: %s already exists, so this gallery looks converted already.\n"
                "%s: Nothing was changed.  Move %s away first if you really mean to convert again.\n",
                p.name, backup_name.c_str(), p.name, backup_name.c_str());
        return 1;
    }
    struct stat st {};
    // A link would have the converter read a file outside the gallery and
    // leave it in the backup's place; it is refused before anything moves.
    if (lstat(data_name.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        cvt_error(p, "ANSI.DAT is a symbolic link, which is not followed; nothing was changed", data_name.c_str());
        return 1;
    }
    if (stat(data_name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        cvt_error(p, "ANSI.DAT is not a regular file; nothing was changed", data_name.c_str());
        return 1;
    }

    if (cvt_rename_noreplace(data_name.c_str(), p.backup) != 0) {
        cvt_error(p, "cannot rename ANSI.DAT, nothing was changed", strerror(errno));
        return 1;
    }
    fputs(p.lines[0], stdout);
    fputs(p.lines[1], stdout);
    fflush(stdout);

    // From here on a failure moves the backup back, so the gallery is left
    // as it was found.  created: the new ANSI.DAT is ours and goes first.
    auto undo = [&](const char* what, bool created) {
        int saved = errno;
        if (created) unlink("ANSI.DAT");
        if (cvt_rename_noreplace(p.backup, data_name.c_str()) != 0)
            fprintf(stderr, "%s: %s: %s; your data is in %s\n", p.name, what, strerror(saved), p.backup);
        else
            fprintf(stderr, "%s: %s: %s; nothing was changed\n", p.name, what, strerror(saved));
        return 1;
    };
    int in_fd = open(p.backup, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in_fd < 0) return undo("cannot open the old data file", false);
    // O_EXCL: the name was just freed; anything there now is not ours to clobber.
    int out_fd = open("ANSI.DAT", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out_fd < 0) {
        close(in_fd);
        return undo("cannot create ANSI.DAT", false);
    }
    fputs(p.lines[2], stdout);
    fflush(stdout);

    bool ok = cvt_copy_records(p, in_fd, out_fd);
    close(in_fd);
    if (ok) ok = fsync(out_fd) == 0;
    if (close(out_fd) != 0) ok = false;
    if (!ok) return undo("cannot write the new ANSI.DAT", true);

    fputs(p.lines[3], stdout);
    fputs(p.lines[4], stdout);
    return 0;
}
