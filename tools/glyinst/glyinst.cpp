// glyinst: the setup tool that writes and shows glyphora.cfg, the door's
// 245-byte settings block (protocol driver directory, work directory,
// uploads-live flag, packer directory), in place of the DOS setup program.
//
// Conventions: the block is written exactly as the door reads it: three
// NUL-terminated, zero-filled 81-byte path fields (at most 80 characters) and
// a little-endian 16-bit flag.  Paths are stored absolute and without a
// trailing slash, because the door changes directory before it uses some of
// them.  The gallery directory is the directory that holds glyphora.cfg.
// Messages for the sysop go to standard output; refusals to standard error
// with status 1 (2 for a bad command line).
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool_cli.h"
#include "tools/tool_owner.h"
#include "gallery/settings.h"

namespace {

// ---------------------------------------------------------------- the block

constexpr size_t kPathField = 81;
constexpr size_t kMaxPath = kPathField - 1;
constexpr size_t kProtocolOffset = 0;
constexpr size_t kWorkOffset = 81;
constexpr size_t kFlagOffset = 162;
constexpr size_t kPackerOffset = 164;
constexpr size_t kBlockSize = 245;

struct GlyinstSettings {
    std::string protocol_dir;
    std::string work_dir;
    bool uploads_live = false;
    uint16_t flag_value = 0;  // as read; any non-zero value means live
    std::string packer_dir;
};

void glyinst_put_path(uint8_t* block, size_t offset, const std::string& path) {
    memcpy(block + offset, path.data(), path.size() < kMaxPath ? path.size() : kMaxPath);
}

std::string glyinst_get_path(const uint8_t* block, size_t offset) {
    const uint8_t* field = block + offset;
    const void* nul = memchr(field, 0, kPathField);
    size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - field) : kPathField;
    return std::string(reinterpret_cast<const char*>(field), n);
}

void glyinst_build_block(const GlyinstSettings& s, uint8_t* block) {
    memset(block, 0, kBlockSize);
    glyinst_put_path(block, kProtocolOffset, s.protocol_dir);
    glyinst_put_path(block, kWorkOffset, s.work_dir);
    block[kFlagOffset] = s.uploads_live ? 1 : 0;
    block[kFlagOffset + 1] = 0;
    glyinst_put_path(block, kPackerOffset, s.packer_dir);
}

// Reads the file as the door does: up to 245 bytes, the rest zero.  Returns
// the number of bytes the file held, or -1 when it cannot be read.
long glyinst_read_block(const std::string& path, GlyinstSettings* s) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return -1;
    uint8_t block[kBlockSize] = {};
    size_t got = 0;
    while (got < kBlockSize) {
        ssize_t r = read(fd, block + got, kBlockSize - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    struct stat st {};
    long size = fstat(fd, &st) == 0 ? long(st.st_size) : long(got);
    close(fd);
    s->protocol_dir = glyinst_get_path(block, kProtocolOffset);
    s->work_dir = glyinst_get_path(block, kWorkOffset);
    s->flag_value = uint16_t(block[kFlagOffset] | block[kFlagOffset + 1] << 8);
    s->uploads_live = s->flag_value != 0;
    s->packer_dir = glyinst_get_path(block, kPackerOffset);
    return size;
}

// ---------------------------------------------------------------- showing

// Every path shown goes through tool_escaped: a damaged file must not send
// control sequences to the sysop's terminal.
std::string glyinst_printable(const std::string& text) { return tool_escaped(text); }

void glyinst_print(const GlyinstSettings& s) {
    auto path = [](const std::string& p) {
        return p.empty() ? std::string("(empty)") : glyinst_printable(p);
    };
    printf("  Protocol driver directory: %s\n", path(s.protocol_dir).c_str());
    printf("  Work directory:            %s\n", path(s.work_dir).c_str());
    if (s.flag_value > 1)
        printf("  Uploads go live at once:   yes (flag %u)\n", unsigned(s.flag_value));
    else
        printf("  Uploads go live at once:   %s\n", s.uploads_live ? "yes" : "no");
    printf("  Packer directory:          %s\n", path(s.packer_dir).c_str());
}

// ---------------------------------------------------------------- paths

// The name of an existing entry that matches the file name case-insensitively
// (the door looks glyphora.cfg up that way, so a GLYPHORA.CFG copied from DOS
// is the one to show or replace); the name as given when none matches.
std::string glyinst_find_file(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) return path;
    std::filesystem::path p(path);
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    std::string want = p.filename().string();
    std::string found;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d))
            if (strcasecmp(e->d_name, want.c_str()) == 0 &&
                (found.empty() || strcmp(e->d_name, found.c_str()) < 0))
                found = e->d_name;
        closedir(d);
    }
    if (found.empty()) return path;
    return p.has_parent_path() ? (p.parent_path() / found).string() : found;
}

// Absolute and lexically normal, without a trailing slash; symbolic links are
// kept as the sysop wrote them.
std::string glyinst_absolute(const std::string& path) {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(path, ec);
    if (ec) return path;
    std::string s = p.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string glyinst_real(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string();
}

// a is b or lies inside b (both real paths).
bool glyinst_within(const std::string& a, const std::string& b) {
    if (a == b) return true;
    if (b == "/") return true;
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// A C0 control, DEL, or a C1 control: in UTF-8 (C2 80..C2 9F), or as a raw
// byte that is not part of a UTF-8 sequence (the continuation bytes of
// letters such as "\xc3\x89" are no controls).
bool glyinst_has_control(const std::string& text) {
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c < 0x80) continue;
        size_t length = c >= 0xf0 && c <= 0xf4   ? 4
                        : c >= 0xe0 && c <= 0xef ? 3
                        : c >= 0xc2 && c <= 0xdf ? 2
                                                 : 0;
        size_t n = 1;
        while (length > 0 && n < length && i + n < text.size() &&
               (static_cast<unsigned char>(text[i + n]) & 0xc0) == 0x80)
            n++;
        if (length == 0 || n < length) {
            if (c <= 0x9f) return true;  // a raw C1 byte
            continue;
        }
        if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
        i += length - 1;
    }
    return false;
}

// Checks one directory setting on its own; returns the complaint, or empty.
// The control check comes first: every later complaint shows the path.
std::string glyinst_check_dir(const char* what, const std::string& path) {
    if (path.empty()) return std::string(what) + " is not set";
    if (glyinst_has_control(path))
        return std::string(what) + " holds a control character: " + glyinst_printable(path);
    if (path.size() > kMaxPath)
        return std::string(what) + " is " + std::to_string(path.size()) + " characters long (at most " +
               std::to_string(kMaxPath) + " fit): " + glyinst_printable(path);
    // The door reads its paths as DOS paths and turns a backslash into a
    // directory separator, so one inside a Linux name would lead elsewhere.
    if (path.find('\\') != std::string::npos)
        return std::string(what) + " holds a backslash, which the door reads as a separator";
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::string(what) + " does not exist: " + glyinst_printable(path);
    if (!S_ISDIR(st.st_mode)) return std::string(what) + " is not a directory: " + glyinst_printable(path);
    return {};
}

// The cross-checks that keep the door from emptying the wrong directory: each
// node deletes every file of its own folder inside the work directory at
// each start.
std::string glyinst_check_work(const GlyinstSettings& s, const std::string& gallery_dir) {
    const std::string& work = s.work_dir;
    for (char c : work)
        if (c == ' ' || c == '\t')
            return "the work directory holds a blank; the packer's command line is split on blanks";
    struct stat st {};
    if (lstat(work.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return "the work directory must be a real directory, not a symbolic link: " + glyinst_printable(work);
    std::string real_work = glyinst_real(work);
    std::string real_gallery = glyinst_real(gallery_dir);
    if (real_work.empty() || real_gallery.empty()) return "cannot resolve the work or gallery directory";
    if (real_work == "/") return "the work directory cannot be the root directory";
    if (real_work == real_gallery)
        return "the work directory must be a directory of its own, not the gallery directory";
    if (glyinst_within(real_gallery, real_work))
        return "the work directory cannot be a parent of the gallery directory (" +
               glyinst_printable(real_gallery) + ")";
    const std::pair<const char*, const std::string*> programs[] = {
        {"protocol driver directory", &s.protocol_dir},
        {"packer directory", &s.packer_dir},
    };
    for (const auto& [name, dir] : programs) {
        std::string real_dir = glyinst_real(*dir);
        if (!real_dir.empty() && glyinst_within(real_dir, real_work))
            return std::string("the work directory cannot hold the ") + name + " (" +
                   glyinst_printable(real_dir) + ")";
    }
    return {};
}

// Prints a note when none of the names is an executable file in dir.
void glyinst_note_program(const std::string& dir, const char* upper, const char* lower) {
    for (const char* name : {upper, lower})
        if (access((dir + "/" + name).c_str(), X_OK) == 0) return;
    printf("Note: no %s program in %s yet.\n", lower, glyinst_printable(dir).c_str());
}

// ---------------------------------------------------------------- where things are

// The directory this program runs from.
std::string glyinst_own_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = 0;
    return std::filesystem::path(buf).parent_path().string();
}

bool glyinst_is_dir(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool glyinst_holds_program(const std::string& dir, const char* name) {
    return access((dir + "/" + name).c_str(), X_OK) == 0;
}

// The default for both program directories: the installed helpers
// (libexec/glyphora beside glyinst's bin/, so a moved prefix still works),
// else dsz beside glyinst (a build tree), else where this build installs them.
std::string glyinst_default_program_dir() {
    std::string own = glyinst_own_dir();
    if (!own.empty()) {
        std::string beside = glyinst_absolute(own + "/" GLYPHORA_LIBEXEC_FROM_BIN);
        if (glyinst_holds_program(beside, "dsz")) return beside;
        if (glyinst_holds_program(own, "dsz")) return own;
    }
    return GLYINST_LIBEXEC_DIR;
}

// The default screens a new gallery gets, in the same order of places: the
// share directory beside glyinst's bin/, the configured one, the source tree.
std::string glyinst_screen_dir() {
    std::string own = glyinst_own_dir();
    const std::string places[] = {
        own.empty() ? std::string() : glyinst_absolute(own + "/" GLYINST_DATA_FROM_BIN),
        GLYINST_DATA_DIR,
        GLYINST_SOURCE_DATA_DIR,
    };
    for (const std::string& dir : places)
        if (glyinst_is_dir(dir) && access((dir + "/INFO.ANS").c_str(), R_OK) == 0) return dir;
    return {};
}

// ---------------------------------------------------------------- asking

// One line from standard input; nullopt at its end.
std::optional<std::string> glyinst_ask(const std::string& question, const std::string& fallback) {
    if (fallback.empty())
        printf("%s: ", question.c_str());
    else
        printf("%s [%s]: ", question.c_str(), glyinst_printable(fallback).c_str());
    fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    size_t start = line.find_first_not_of(" \t");
    line = start == std::string::npos ? std::string() : line.substr(start);
    return line.empty() ? fallback : line;
}

bool glyinst_parse_yes_no(const std::string& text, bool* value) {
    const char* yes[] = {"y", "yes", "1", "on", "true"};
    const char* no[] = {"n", "no", "0", "off", "false"};
    for (const char* y : yes)
        if (strcasecmp(text.c_str(), y) == 0) return *value = true, true;
    for (const char* n : no)
        if (strcasecmp(text.c_str(), n) == 0) return *value = false, true;
    return false;
}

// Asks until the answer is yes or no; nullopt at the end of input.
std::optional<bool> glyinst_ask_yes_no(const std::string& question, bool fallback) {
    for (;;) {
        std::optional<std::string> a = glyinst_ask(question + " (yes/no)", fallback ? "yes" : "no");
        if (!a) return std::nullopt;
        bool value = false;
        if (glyinst_parse_yes_no(*a, &value)) return value;
        printf("Sorry: please answer yes or no.\n");
    }
}

// A missing directory whose parent exists can be made on the spot: the one
// new directory only, so a mistyped path never grows a tree.
bool glyinst_can_create(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
           glyinst_is_dir(std::filesystem::path(path).parent_path().string());
}

// Creates the work directory; the complaint, or empty.
std::string glyinst_create_dir(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0)
        return "cannot create the work directory " + glyinst_printable(path) + ": " + strerror(errno);
    printf("Created the work directory %s.\n", glyinst_printable(path).c_str());
    return {};
}

// Asks for a directory until it passes the checks of its own.  A missing work
// directory is offered to be made (always made with --create-work-dir).
bool glyinst_ask_dir(const char* question, const char* what, std::string* value, bool offer_create = false,
                     bool create = false) {
    for (;;) {
        std::optional<std::string> answer = glyinst_ask(question, *value);
        if (!answer) return false;
        std::string path = glyinst_absolute(*answer);
        if (offer_create && !glyinst_has_control(path) && path.size() <= kMaxPath &&
            glyinst_can_create(path)) {
            if (!create) {
                std::optional<bool> yes = glyinst_ask_yes_no(
                    "The work directory " + glyinst_printable(path) + " does not exist.  Create it", true);
                if (!yes) return false;
                create = *yes;
            }
            if (create) {
                std::string complaint = glyinst_create_dir(path);
                if (!complaint.empty()) printf("Sorry: %s.\n", complaint.c_str());
            }
        }
        std::string complaint = glyinst_check_dir(what, path);
        if (complaint.empty()) {
            *value = path;
            return true;
        }
        printf("Sorry: %s.\n", complaint.c_str());
    }
}

bool glyinst_interview(GlyinstSettings* s, const std::string& gallery_dir, bool create_work) {
    printf(
        "Glyphora setup: the settings are kept in the gallery directory %s.\n"
        "Press Enter to keep the value in brackets.\n\n",
        glyinst_printable(gallery_dir).c_str());
    if (s->work_dir.empty()) s->work_dir = gallery_dir + "/work";
    for (;;) {
        if (!glyinst_ask_dir("Protocol driver directory (holds dsz)", "the protocol driver directory",
                             &s->protocol_dir))
            return false;
        if (!glyinst_ask_dir("Work directory (each node's folder in it emptied at every start)",
                             "the work directory", &s->work_dir, true, create_work))
            return false;
        std::optional<bool> live =
            glyinst_ask_yes_no("Should callers' uploads go live at once", s->uploads_live);
        if (!live) return false;
        s->uploads_live = *live;
        s->flag_value = s->uploads_live ? 1 : 0;
        if (s->packer_dir.empty()) s->packer_dir = s->protocol_dir;
        if (!glyinst_ask_dir("Packer directory (holds pkzip)", "the packer directory", &s->packer_dir))
            return false;
        std::string complaint = glyinst_check_work(*s, gallery_dir);
        if (complaint.empty()) return true;
        printf("Sorry: %s.  Once more:\n\n", complaint.c_str());
    }
}

// ---------------------------------------------------------------- writing

// Written beside the old file and renamed over it, so the door never reads a
// half-written block.
bool glyinst_write(const std::string& path, const GlyinstSettings& s) {
    uint8_t block[kBlockSize];
    glyinst_build_block(s, block);
    std::string tmp = path + ".tmp-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        fprintf(stderr, "glyinst: cannot write %s: %s\n", glyinst_printable(path).c_str(), strerror(errno));
        return false;
    }
    bool ok = write(fd, block, kBlockSize) == ssize_t(kBlockSize) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    if (close(fd) != 0) ok = false;
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        fprintf(stderr, "glyinst: cannot write %s: %s\n", glyinst_printable(path).c_str(), strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// The screens a new gallery gets when it has none of its own.
struct GlyinstScreen {
    const char* source;  // in the share directory
    const char* target;  // in the gallery
    const char* what;    // as the sysop is told
};
const GlyinstScreen kScreens[] = {
    {.source = "INFO.ANS", .target = "1", .what = "picture 1 (the gallery's information picture)"},
    {.source = "PROTOCOL.ANS", .target = "PROTOCOL.ANS", .what = "PROTOCOL.ANS (the upload protocol menu)"},
    {.source = "PROT2.ANS", .target = "PROT2.ANS", .what = "PROT2.ANS (the batch download protocol menu)"},
    {.source = "PROT3.ANS", .target = "PROT3.ANS", .what = "PROT3.ANS (the one-file download protocol menu)"},
};

// Copies source to target whole, never replacing a file: the copy is made
// under a hidden name, put on disk and linked to the target name, which
// fails when a file of that name has come meanwhile.  (After a rename the
// hidden name is gone and its unlink does nothing.)
bool glyinst_copy_new(const std::string& source, const std::string& target) {
    int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    std::filesystem::path t(target);
    std::string tmp = (t.parent_path() / (".glyinst." + t.filename().string() + ".XXXXXX")).string();
    int out = mkstemp(tmp.data());
    bool ok = out >= 0;
    char buf[65536];
    for (ssize_t n; ok && (n = read(in, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        ok = write(out, buf, size_t(n)) == n;
    }
    close(in);
    if (out >= 0) {
        ok = ok && fchmod(out, 0644) == 0 && fsync(out) == 0;
        if (close(out) != 0) ok = false;
        if (ok && link(tmp.c_str(), target.c_str()) != 0) {
            // Without hard links (FAT, some FUSE file systems) the name is
            // still taken exclusively: an empty file of our own made with
            // O_EXCL, which the copy then replaces.
            int own =
                errno == EEXIST ? -1 : open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            ok = own >= 0 && close(own) == 0 && rename(tmp.c_str(), target.c_str()) == 0;
            if (!ok && own >= 0) unlink(target.c_str());
        }
        unlink(tmp.c_str());
    }
    return ok;
}

// Puts in each default screen the gallery lacks (names without regard to
// case, as the door looks them up); a sysop's own is never replaced.
void glyinst_put_in_screens(const std::string& gallery_dir) {
    std::vector<const GlyinstScreen*> missing;
    for (const GlyinstScreen& sc : kScreens) {
        std::string target = gallery_dir + "/" + sc.target;
        struct stat st {};
        if (lstat(glyinst_find_file(target).c_str(), &st) != 0) missing.push_back(&sc);
    }
    if (missing.empty()) return;
    std::string from = glyinst_screen_dir();
    if (from.empty()) {
        printf("Note: no default screens found (looked in %s and %s); the gallery has no %s.\n",
               glyinst_printable(glyinst_absolute(glyinst_own_dir() + "/" GLYINST_DATA_FROM_BIN)).c_str(),
               GLYINST_DATA_DIR, missing.front()->what);
        return;
    }
    for (const GlyinstScreen* sc : missing) {
        std::string source = from + "/" + sc->source;
        if (glyinst_copy_new(source, gallery_dir + "/" + sc->target))
            printf("Put in %s from %s.\n", sc->what, glyinst_printable(source).c_str());
        else
            fprintf(stderr, "glyinst: could not put in %s from %s: %s\n", sc->target,
                    glyinst_printable(source).c_str(), strerror(errno));
    }
}

int glyinst_usage(const char* fault, const std::string& detail = std::string());

// ---------------------------------------------------------------- glyphora.ini

// The gallery-wide settings beside glyphora.cfg, through the door's own
// reader and writer (which keep the sysop's other lines and comments).
struct GlyinstIniOptions {
    std::optional<std::string> escape_controls;
    std::optional<std::string> extras;
    bool any() const { return escape_controls || extras; }
};

std::optional<std::string>* glyinst_ini_target(const std::string& name, GlyinstIniOptions* o) {
    if (name == "--escape-controls") return &o->escape_controls;
    if (name == "--extras") return &o->extras;
    return nullptr;
}

void glyinst_print_ini(const std::string& gallery_dir) {
    std::string path = gallery_settings_path(gallery_dir);
    GallerySettings g;
    std::vector<std::string> complaints;
    gallery_settings_read(path, &g, &complaints);
    for (const std::string& c : complaints) fprintf(stderr, "glyinst: %s\n", glyinst_printable(c).c_str());
    bool present = std::filesystem::exists(path);
    printf("%s%s:\n", glyinst_printable(path).c_str(), present ? "" : " (not there: the defaults)");
    printf("  Escape control bytes:      %s\n", g.escape_controls ? "yes" : "no");
    printf("  Extras:                    %s\n", g.extras ? "yes" : "no");
}

// 0 written, 1 not written, 2 a bad value.
int glyinst_write_ini(const std::string& gallery_dir, const GlyinstIniOptions& o) {
    std::string path = gallery_settings_path(gallery_dir);
    GallerySettings g;
    std::vector<std::string> complaints;
    gallery_settings_read(path, &g, &complaints);
    const std::pair<const char*, std::pair<const std::optional<std::string>*, bool*>> options[] = {
        {"--escape-controls", {&o.escape_controls, &g.escape_controls}},
        {"--extras", {&o.extras, &g.extras}},
    };
    for (const auto& [name, given] : options)
        if (*given.first && !gallery_settings_parse_yes_no(**given.first, given.second))
            return glyinst_usage((std::string(name) + " takes yes or no").c_str());
    std::string error;
    if (!gallery_settings_write(path, g, &error)) {
        fprintf(stderr, "glyinst: %s; nothing was written\n", glyinst_printable(error).c_str());
        return 1;
    }
    printf("Wrote ");
    glyinst_print_ini(gallery_dir);
    return 0;
}

const char kHelp[] =
    "Usage: glyinst [--file PATH] [--protocol-dir DIR] [--work-dir DIR] [--create-work-dir]\n"
    "               [--uploads-live yes|no] [--packer-dir DIR] [--door-user USER]\n"
    "       glyinst --show [--file PATH] [--door-user USER]\n"
    "\n"
    "Writes glyphora.cfg, the settings of the Glyphora door, or shows it.\n"
    "Without any setting on the command line the settings are asked for.\n"
    "A gallery without its own picture 1 or protocol menu screens (PROTOCOL.ANS,\n"
    "PROT2.ANS, PROT3.ANS) gets the installed default ones; existing files are\n"
    "never replaced.\n"
    "\n"
    "  --file PATH          the settings file (default: glyphora.cfg in the\n"
    "                       current directory, which must be the gallery\n"
    "                       directory the door runs in)\n"
    "  --protocol-dir DIR   directory holding the dsz program\n"
    "  --work-dir DIR       directory where uploads land and downloads are\n"
    "                       staged, each node in a folder of its own in it\n"
    "                       (node1, node2, ...); the door empties its node's\n"
    "                       folder when it starts and after every transfer\n"
    "                       and leaves the rest alone.  It must be a directory\n"
    "                       of its own: not the gallery directory or a parent\n"
    "                       of it, not the root, not a symbolic link, and not\n"
    "                       holding the program directories\n"
    "  --create-work-dir    make the work directory when it does not exist yet\n"
    "                       (its parent must exist); asked when no setting is given\n"
    "  --uploads-live yes|no   yes: callers' uploads join the gallery at once;\n"
    "                       no: they wait as n.NEW for the sysop (default no)\n"
    "  --packer-dir DIR     directory holding the pkzip program\n"
    "  --door-user USER     the user the board runs the door as: warn when the\n"
    "                       gallery's files belong to another user\n"
    "  --show               print the settings of an existing file\n"
    "  --help, --version    this text; the release\n"
    "\n"
    "Settings not given keep the value of an existing file; without one the\n"
    "program directories default to the installed helpers (" GLYPHORA_LIBEXEC_FROM_BIN
    "\n"
    "from glyinst's directory) and the work directory to work/ in the gallery.\n"
    "Every directory must exist and its absolute path may hold at most 80\n"
    "characters; paths are stored absolute.  Run as root, glyinst warns that the\n"
    "door's user must own the gallery.\n"
    "\n"
    "Gallery-wide settings, kept in glyphora.ini beside glyphora.cfg (given\n"
    "alone they change only glyphora.ini; --show prints them too):\n"
    "  --escape-controls yes|no   yes: the protocol driver escapes control\n"
    "                       bytes both ways (boards that turn LF into CR LF,\n"
    "                       such as ENiGMA 1/2); default no\n"
    "  --extras yes|no      the door's features beyond the classic screens;\n"
    "                       default no\n";

int glyinst_usage(const char* fault, const std::string& detail) {
    return tool_usage_error("glyinst", kHelp, fault, detail.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    std::string file = "glyphora.cfg";
    bool show = false;
    bool create_work = false;
    std::optional<std::string> protocol_dir, work_dir, packer_dir, live_text, door_user_text;
    GlyinstIniOptions ini;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (tool_is_help(argv[i])) {
            fputs(kHelp, stdout);
            return 0;
        }
        if (tool_is_version(argv[i])) return tool_print_version("glyinst");
        if (a == "--show") {
            show = true;
            continue;
        }
        if (a == "--create-work-dir") {
            create_work = true;
            continue;
        }
        // Options take their value as the next word or after '='.
        std::string name = a, value;
        bool has_value = false;
        if (size_t eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            has_value = true;
        }
        std::optional<std::string>* target = glyinst_ini_target(name, &ini);
        std::optional<std::string> file_value;
        if (target != nullptr)
            ;
        else if (name == "--file")
            target = &file_value;
        else if (name == "--protocol-dir")
            target = &protocol_dir;
        else if (name == "--work-dir")
            target = &work_dir;
        else if (name == "--uploads-live")
            target = &live_text;
        else if (name == "--packer-dir")
            target = &packer_dir;
        else if (name == "--door-user")
            target = &door_user_text;
        else
            return glyinst_usage("unknown option ", glyinst_printable(a));
        if (!has_value) {
            if (i + 1 >= argc) return glyinst_usage((name + " needs a value").c_str());
            value = argv[++i];
        }
        *target = value;
        if (target == &file_value) file = value;
    }
    bool any_setting = protocol_dir || work_dir || packer_dir || live_text;
    if (show && (any_setting || create_work || ini.any())) return glyinst_usage("--show takes no settings");
    ToolDoorUser door_user;
    if (door_user_text && !tool_find_door_user(*door_user_text, &door_user))
        return glyinst_usage("no such user: ", glyinst_printable(*door_user_text));
    const ToolDoorUser* named_user = door_user_text ? &door_user : nullptr;

    file = glyinst_find_file(file);
    std::string gallery_dir =
        glyinst_absolute(std::filesystem::path(glyinst_absolute(file)).parent_path().string());

    GlyinstSettings s;
    long existing = glyinst_read_block(file, &s);
    // The door refuses a glyphora.cfg that is a link; writing would put a
    // file in the link's place, so glyinst leaves it for the sysop to sort.
    if (existing < 0 && errno == ELOOP) {
        fprintf(stderr, "glyinst: %s is a symbolic link, which is not followed; nothing was written\n", file.c_str());
        return 1;
    }
    if (show) {
        if (existing < 0) {
            if (errno == ENOENT)
                fprintf(
                    stderr,
                    "glyinst: no glyphora.cfg in %s: run glyinst in the gallery directory, or name the file "
                    "with --file PATH\n",
                    glyinst_printable(gallery_dir).c_str());
            else
                fprintf(stderr, "glyinst: cannot read %s: %s\n",
                        glyinst_printable(glyinst_absolute(file)).c_str(), strerror(errno));
            return 1;
        }
        printf("%s (%ld bytes):\n", glyinst_printable(glyinst_absolute(file)).c_str(), existing);
        glyinst_print(s);
        if (existing < long(kBlockSize))
            printf("The file is shorter than %zu bytes; the door reads the missing settings as empty.\n",
                   kBlockSize);
        tool_warn_owner("glyinst", gallery_dir, s.work_dir, named_user);
        glyinst_print_ini(gallery_dir);
        return 0;
    }
    // Gallery-wide settings alone leave glyphora.cfg as it is.
    if (ini.any() && !any_setting) return glyinst_write_ini(gallery_dir, ini);
    if (existing < 0) {
        s = GlyinstSettings{};
        s.protocol_dir = glyinst_default_program_dir();
    }
    if (s.packer_dir.empty()) s.packer_dir = s.protocol_dir;

    if (!any_setting) {
        if (!glyinst_interview(&s, gallery_dir, create_work)) {
            fprintf(stderr, "\nglyinst: input ended; nothing was written\n");
            return 1;
        }
    } else {
        if (protocol_dir) s.protocol_dir = glyinst_absolute(*protocol_dir);
        if (work_dir) s.work_dir = glyinst_absolute(*work_dir);
        if (packer_dir) s.packer_dir = glyinst_absolute(*packer_dir);
        if (live_text && !glyinst_parse_yes_no(*live_text, &s.uploads_live))
            return glyinst_usage("--uploads-live takes yes or no");
        s.flag_value = s.uploads_live ? 1 : 0;
        const std::pair<const char*, const std::string*> dirs[] = {
            {"the protocol driver directory", &s.protocol_dir},
            {"the work directory", &s.work_dir},
            {"the packer directory", &s.packer_dir},
        };
        // A work directory made here is removed again when the settings are
        // refused, so a refusal leaves nothing behind.
        std::string created;
        auto refuse = [&](const std::string& complaint) {
            if (!created.empty()) rmdir(created.c_str());
            fprintf(stderr, "glyinst: %s; nothing was written\n", complaint.c_str());
            return 1;
        };
        if (create_work && !glyinst_has_control(s.work_dir) && s.work_dir.size() <= kMaxPath &&
            glyinst_can_create(s.work_dir)) {
            std::string complaint = glyinst_create_dir(s.work_dir);
            if (!complaint.empty()) return refuse(complaint);
            created = s.work_dir;
        }
        for (const auto& [what, dir] : dirs) {
            std::string complaint = glyinst_check_dir(what, *dir);
            if (!complaint.empty()) {
                if (dir == &s.work_dir && !create_work && glyinst_can_create(s.work_dir))
                    complaint += " (--create-work-dir makes it)";
                return refuse(complaint);
            }
        }
        std::string complaint = glyinst_check_work(s, gallery_dir);
        if (!complaint.empty()) return refuse(complaint);
    }

    if (!glyinst_write(file, s)) return 1;
    printf("Wrote %s (%zu bytes):\n", glyinst_printable(glyinst_absolute(file)).c_str(), kBlockSize);
    glyinst_print(s);
    glyinst_note_program(s.protocol_dir, "DSZ", "dsz");
    glyinst_note_program(s.packer_dir, "PKZIP", "pkzip");
    glyinst_put_in_screens(gallery_dir);
    tool_warn_owner("glyinst", gallery_dir, s.work_dir, named_user);
    if (ini.any()) return glyinst_write_ini(gallery_dir, ini);
    return 0;
}
