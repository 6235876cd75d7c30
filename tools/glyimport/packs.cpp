// Reading what glyimport is given: archives through libarchive (ZIP, RAR,
// LZH, 7z, tar and the rest it knows; ARJ it does not), directories walked
// in name order, and single art files as they are.  Each member is read
// whole into memory (at most the size limit and one byte more) and handed
// over before the next is read, so no lock is ever held while a pack is
// read.
#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "catalog/catalog.h"
#include "tools/glyimport/glyimport.h"

namespace {

std::string base_name(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void report_progress(ImportRun* run) {
    if (run->progress) run->progress(*run);
}

// Up to limit + 1 bytes of an open file.  False on a read error.
bool read_file(int fd, uint64_t limit, std::string* out) {
    char buf[65536];
    while (out->size() <= limit) {
        ssize_t n = read(fd, buf, std::min<uint64_t>(sizeof buf, limit + 1 - out->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        out->append(buf, size_t(n));
    }
    return true;
}

// A file on disk as one member; false when it cannot be read.  Inside a
// directory pack a link is never followed, not even one put in a file's
// place after the walk looked at it; a file named on the command line may
// be one.
bool file_member(const std::string& path, const std::string& label, ImportRun* run, PackMember* m,
                 bool follow = true) {
    m->label = label;
    m->name = base_name(path);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && uint64_t(st.st_size) > run->options.max_size) {
        m->too_large = true;
    } else if (ok) {
        ok = read_file(fd, run->options.max_size, &m->bytes);
        m->too_large = m->bytes.size() > run->options.max_size;
    }
    close(fd);
    return ok;
}

void take_file(const std::string& path, const std::string& label, ImportRun* run) {
    PackMember m;
    if (!file_member(path, label, run, &m, false)) {
        glyimport_note(run, Outcome::failed, label, std::string("could not be read: ") + std::strerror(errno));
        return;
    }
    glyimport_take(m, run);
}

// The entries of a directory in byte order of their names, without . and ..
// False when it cannot be read.
bool directory_names(const std::string& dir, std::vector<std::string>* names) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    closedir(d);
    std::sort(names->begin(), names->end());
    return true;
}

std::string join(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// Every entry below dir ends in the summary; *found counts them.  One whose
// path is too long to be opened (deeper than PATH_MAX) or that cannot be
// read fails by name, as does a directory that cannot be listed.
void walk(const std::string& dir, ImportRun* run, size_t* found) {
    std::vector<std::string> names;
    if (!directory_names(dir, &names)) {
        (*found)++;
        glyimport_note(run, Outcome::failed, dir, std::string("this directory cannot be read: ") + std::strerror(errno));
        return;
    }
    for (const std::string& name : names) {
        if (run->stopped) return;
        std::string path = join(dir, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            (*found)++;
            glyimport_note(run, Outcome::failed, path, std::string("could not be read: ") + std::strerror(errno));
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            walk(path, run, found);
            continue;
        }
        (*found)++;
        if (S_ISREG(st.st_mode)) {
            take_file(path, path, run);
            run->done_bytes += uint64_t(st.st_size);
            report_progress(run);
        } else {
            // Links are not followed: a pack's directory never points outside itself.
            glyimport_note(run, Outcome::skipped, path,
                           S_ISLNK(st.st_mode) ? "a symbolic link, not followed" : "not an ordinary file");
        }
    }
}

uint64_t walk_bytes(const std::string& dir) {
    uint64_t total = 0;
    std::vector<std::string> names;
    directory_names(dir, &names);
    for (const std::string& name : names) {
        std::string path = join(dir, name);
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) total += walk_bytes(path);
        else if (S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
    }
    return total;
}

// libarchive turns a member's name into the character set of the current
// locale, and in the C locale glyimport runs in, a UTF-8 name (a ZIP's UTF-8
// flag, pax headers, 7z) has no form: it comes out as "?".  So the reading
// thread takes a UTF-8 locale for its character set while an archive is read.
locale_t utf8_locale() {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return l != locale_t(0) ? l : newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
}

struct Utf8Names {
    locale_t utf8 = utf8_locale();
    locale_t before = utf8 != locale_t(0) ? uselocale(utf8) : locale_t(0);
    Utf8Names() = default;
    Utf8Names(const Utf8Names&) = delete;
    Utf8Names& operator=(const Utf8Names&) = delete;
    ~Utf8Names() {
        if (utf8 == locale_t(0)) return;
        uselocale(before);
        freelocale(utf8);
    }
};

// The name of a member in UTF-8 where it is UTF-8; otherwise, as in an old
// DOS pack without a word about its names, the bytes as the archive holds
// them (CP437, most likely).
std::string entry_name(archive_entry* e) {
    const char* name = archive_entry_pathname_utf8(e);
    if (name == nullptr) name = archive_entry_pathname(e);
    return name != nullptr ? name : "?";
}

// What libarchive says went wrong, or `otherwise` when it says nothing.
std::string archive_why(archive* a, const char* otherwise) {
    const char* why = archive_error_string(a);
    return why != nullptr ? why : otherwise;
}

// Whether the uncompressed stream of a tar ends in the end-of-archive block
// of zeros.  libarchive takes a tar that stops after a whole member for a
// whole archive (some writers leave the blocks out), but a pack that stops
// there is far more often a download that did not finish.
bool tar_has_end(const std::string& path) {
    constexpr size_t kBlock = 512;
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_raw(a);
    archive_entry* e = nullptr;
    bool ended = true;  // what cannot be read again is not judged
    if (archive_read_open_filename(a, path.c_str(), 65536) == ARCHIVE_OK && archive_read_next_header(a, &e) == ARCHIVE_OK) {
        std::string tail;
        char buf[65536];
        la_ssize_t n = 0;
        while ((n = archive_read_data(a, buf, sizeof buf)) > 0) {
            tail.append(buf, size_t(n));
            if (tail.size() > kBlock) tail.erase(0, tail.size() - kBlock);
        }
        if (n == 0) ended = tail.size() == kBlock && tail.find_first_not_of('\0') == std::string::npos;
    }
    archive_read_free(a);
    return ended;
}

// Every member of an archive.  False (and nothing handed over) when it is
// no archive libarchive can open; a member that cannot be read is noted and
// the rest are still read unless the archive itself is broken.  An archive
// without any file in it, or a tar cut short, fails by its name.
bool read_archive(const std::string& path, ImportRun* run, std::string* error) {
    Utf8Names utf8;
    archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, path.c_str(), 65536) != ARCHIVE_OK) {
        *error = archive_why(a, "not an archive");
        archive_read_free(a);
        return false;
    }
    uint64_t start_done = run->done_bytes;
    bool first = true;
    bool broken = false;
    size_t files = 0;
    for (;;) {
        archive_entry* e = nullptr;
        int r = archive_read_next_header(a, &e);
        if (r == ARCHIVE_EOF) break;
        if (r == ARCHIVE_FATAL || e == nullptr) {
            // libarchive names no reason when a ZIP stops inside a member.
            std::string why = archive_why(a, "damaged or cut short");
            if (first) {
                *error = why;
                archive_read_free(a);
                return false;
            }
            glyimport_note(run, Outcome::failed, path, "the rest of the archive cannot be read: " + why);
            broken = true;
            break;
        }
        first = false;
        if (archive_entry_filetype(e) != AE_IFDIR) files++;
        std::string name = entry_name(e);
        std::string label = path + ":" + name;
        if (r == ARCHIVE_FAILED) {
            std::string why = archive_why(a, "unreadable");
            glyimport_note(run, Outcome::failed, label, "could not be read: " + why);
            continue;
        }
        if (archive_entry_filetype(e) == AE_IFDIR) continue;
        // A link's target is a name, never bytes of the pack: nothing to take.
        if (archive_entry_filetype(e) == AE_IFLNK || archive_entry_hardlink(e) != nullptr) {
            glyimport_note(run, Outcome::skipped, label, "a link, not followed");
            continue;
        }
        if (archive_entry_filetype(e) != AE_IFREG) {
            glyimport_note(run, Outcome::skipped, label, "not an ordinary file");
            continue;
        }
        if (archive_entry_is_encrypted(e)) {
            glyimport_note(run, Outcome::failed, label, "encrypted; glyimport cannot read it");
            continue;
        }
        PackMember m;
        m.label = label;
        m.name = base_name(name);
        if (archive_entry_size_is_set(e) && uint64_t(archive_entry_size(e)) > run->options.max_size) {
            m.too_large = true;
        } else {
            char buf[65536];
            la_ssize_t n = 0;
            while (m.bytes.size() <= run->options.max_size &&
                   (n = archive_read_data(a, buf, std::min<size_t>(sizeof buf, run->options.max_size + 1 - m.bytes.size()))) > 0)
                m.bytes.append(buf, size_t(n));
            if (n < 0) {
                std::string why = archive_why(a, "unreadable");
                glyimport_note(run, Outcome::failed, label, "could not be read: " + why);
                if (n == ARCHIVE_FATAL) {
                    broken = true;
                    break;
                }
                continue;
            }
            m.too_large = m.bytes.size() > run->options.max_size;
        }
        glyimport_take(m, run);
        la_int64_t consumed = archive_filter_bytes(a, -1);
        if (consumed > 0) run->done_bytes = start_done + uint64_t(consumed);
        report_progress(run);
        if (run->stopped) break;
    }
    bool tar = (archive_format(a) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_TAR;
    archive_read_free(a);
    if (run->stopped || broken) return true;
    if (files == 0)
        glyimport_note(run, Outcome::failed, path, "empty: no file in this pack (a download that never came?)");
    else if (tar && !tar_has_end(path))
        glyimport_note(run, Outcome::failed, path, "cut short: the archive ends without its end block (a download that did not finish?)");
    return true;
}

}  // namespace

uint64_t glyimport_path_bytes(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return S_ISDIR(st.st_mode) ? walk_bytes(path) : uint64_t(st.st_size);
}

void glyimport_read_path(const std::string& path, ImportRun* run) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        glyimport_note(run, Outcome::failed, path, std::string("cannot be found: ") + std::strerror(errno));
        return;
    }
    uint64_t before = run->done_bytes;
    run->pack.clear();
    run->cover_ans.clear();
    run->cover_diz.clear();
    if (S_ISDIR(st.st_mode)) {
        run->pack = glyimport_pack_name(path, true);
        size_t found = 0;
        walk(path, run, &found);
        if (found == 0 && !run->stopped) glyimport_note(run, Outcome::failed, path, "empty: no file in this directory");
    } else if (!S_ISREG(st.st_mode)) {
        glyimport_note(run, Outcome::failed, path, "not an ordinary file or a directory");
    } else {
        // A single picture is taken as it is; anything else must be an
        // archive.  Art is recognised by its name or its SAUCE record,
        // because libarchive would take some text files for archives of
        // its own kinds.
        PackMember m;
        bool readable = file_member(path, path, run, &m);
        if (readable && (glyimport_is_art_name(m.name) || (!m.too_large && art_read_sauce(m.bytes).present))) {
            glyimport_take(m, run);
        } else {
            std::string error;
            run->pack = glyimport_pack_name(path, false);
            if (!read_archive(path, run, &error))
                glyimport_note(run, Outcome::failed, path, "not art, and no archive glyimport can read (" + error + ")");
        }
    }
    if (!S_ISDIR(st.st_mode)) run->done_bytes = before + uint64_t(st.st_size);
    const std::string& cover = run->cover_ans.empty() ? run->cover_diz : run->cover_ans;
    if (run->catalog && !run->pack.empty()) {
        catalog_set_packs(run->packed, run->pack);
        if (!cover.empty()) catalog_set_pack_cover(run->pack, cover);
    }
    run->packed.clear();
    report_progress(run);
}
