// The start-up check: before the first screen the door looks at everything it
// will need (the gallery directory, glyphora.cfg, ANSI.DAT, the gallery
// lock, the pictures, the work directory and this node's folder in it, the
// attach socket, the protocol driver and the packer) and tells the sysop
// about each thing it cannot use, naming the path, what is wrong and the fix
// (door_sysop_notice: standard error and the status line).  The door goes
// on as before whatever it finds: the caller sees what the caller always saw.
//
// The usual first mistake is a gallery set up by root (glyinst, glyimport)
// for a door that the board runs as another user, so the texts name the
// owner, the mode and the door's user, and the fix for that case.
#include <cstdio>
#include <cstring>
#include <string>

#include "gallery/gallery.h"
#include "transfers/transfers.h"

namespace {
// ---------------------------------------------------------------- texts

// A notice: the path, what is wrong, why (the access facts), what it
// breaks, the fix.
const char kNoticeForm[] = "%s: %s%s%s: %s";
const char kSo[] = ", so ";

const char kWhyOwner[] = " (owner %s, mode %03o, the door runs as %s)";
const char kWhyMode[] = " (mode %03o)";
const char kWhyReadOnly[] = " (read-only file system)";
const char kWhyError[] = " (%s)";

const char kFixOwnerTree[] = "run the door, glyimport and glyinst as one user, or chown -R %s %s";
const char kFixOwnerFile[] = "run the door, glyimport and glyinst as one user, or chown %s %s";
const char kFixModeDirectory[] = "chmod u+rwx %s";
const char kFixModeFile[] = "chmod u+rw %s";
const char kFixModeProgram[] = "chmod +x %s";
const char kFixReadOnly[] = "mount it read-write";
const char kFixConfig[] = "write it again with glyinst";
const char kFixWorkNotSet[] = "set one with glyinst --work-dir DIR";
const char kFixWorkMissing[] = "create it: mkdir %s (as %s, or chown %s it)";
const char kFixWorkDir[] = "name a directory of its own with glyinst --work-dir";
const char kFixRemove[] = "remove it (the door makes it again)";
const char kFixNoDriver[] = "install dsz there, or name its directory with glyinst --protocol-dir";
const char kFixNoPacker[] = "install pkzip there, or name its directory with glyinst --packer-dir";
const char kFixAttachTaken[] = "give every node its own number in the board's drop files";

enum class Problem : uint8_t {
    gallery_dir,
    config_unreadable,
    config_size,
    config_control,
    data_unreadable,
    data_unwritable,
    lock_unusable,
    picture_unreadable,
    work_not_set,
    work_missing,
    work_not_directory,
    work_not_own,
    work_unusable,
    node_not_made,
    node_unusable,
    node_link,
    no_driver,
    driver_not_run,
    no_packer,
    packer_not_run,
    attach_socket,
    attach_foreign,
    attach_taken,
};
struct ProblemText {
    const char* what;  // may take one %s
    const char* so;    // what it breaks ("": nothing more to say)
};
constexpr const char* kNoTransfers = "uploads and downloads cannot run";
constexpr const char* kNoAttach = "glyphdoor --nodes and --attach cannot reach this node";
// In the order of Problem.
const ProblemText kProblems[] = {
    /* gallery_dir */ {"the door cannot read and write the gallery directory",
                       "uploads, download counts and transfer logs fail"},
    /* config_unreadable */ {"the door cannot read glyphora.cfg", "every setting is empty"},
    /* config_size */ {"glyphora.cfg is %s bytes, not 245 (damaged)", ""},
    /* config_control */ {"glyphora.cfg's %s holds control bytes (damaged)", ""},
    /* data_unreadable */ {"the door cannot read ANSI.DAT",
                                       "the listing shows only picture 1 and the editor (%) does nothing"},
    /* data_unwritable */ {"the door cannot write ANSI.DAT",
                                       "uploads, download counts and the editor's changes are not stored"},
    /* lock_unusable */ {"the door cannot open the gallery lock",
                                     "nodes sharing the gallery may lose uploads and counts"},
    /* picture_unreadable */ {"the door cannot read picture %s", "callers get nothing of it"},
    /* work_not_set */ {"glyphora.cfg names no work directory", kNoTransfers},
    /* work_missing */ {"the work directory does not exist", kNoTransfers},
    /* work_not_directory */ {"the work directory is not a directory", kNoTransfers},
    /* work_not_own */ {"the work directory is the gallery, / or a parent of the gallery",
                                    "nothing in it is deleted, and uploads and downloads cannot run"},
    /* work_unusable */ {"the door cannot enter the work directory", kNoTransfers},
    /* node_not_made */ {"the door cannot make this node's folder in the work directory", kNoTransfers},
    /* node_unusable */ {"the door cannot write this node's folder", kNoTransfers},
    /* node_link */ {"this node's folder is a symbolic link or no directory",
                                 "nothing in it is used, and uploads and downloads cannot run"},
    /* no_driver */ {"the protocol driver directory has no DSZ or dsz", "uploads and downloads fail"},
    /* driver_not_run */ {"the door cannot run the protocol driver", "uploads and downloads fail"},
    /* no_packer */ {"the packer directory has no PKZIP or pkzip", "packed downloads fail"},
    /* packer_not_run */ {"the door cannot run the packer", "packed downloads fail"},
    /* attach_socket */ {"the door could not make its attach socket", kNoAttach},
    /* attach_foreign */ {"nodes/ is not a directory of the door's own", kNoAttach},
    /* attach_taken */ {"another door is running as this node here",
                                    "glyphdoor --attach reaches that one only"},
};
static_assert(sizeof kProblems / sizeof kProblems[0] == size_t(Problem::attach_taken) + 1);
const char kMorePictures[] = "%u (and %u more)";

const char kDropIsDirectory[] = "it is a directory";
const char kDropHeld[] = "another program holds it (the door opens it for itself alone)";
const char kDropNotOpened[] = "it cannot be opened";

const char kDriverName[] = "DSZ";
const char kPackerName[] = "PKZIP";
const char kConfigFile[] = "glyphora.cfg";
const char kDataFile[] = "ANSI.DAT";
const char kNodesDir[] = "nodes";
constexpr long kConfigBytes = long(sizeof(GalleryConfig));

// ---------------------------------------------------------------- forming a notice

std::string formatted(const char* format, const char* a = "", const char* b = "", const char* c = "") {
    char text[512];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

std::string gallery_dir() {
    char here[4096] = "";
    return dos_getcwd(here, sizeof here) == 0 ? std::string(here) : std::string(".");
}

// The path as the sysop would type it: absolute, from the gallery.
std::string shown_path(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    if (path.empty() || path == ".") return gallery_dir();
    return gallery_dir() + "/" + path;
}

// Why the door's user is refused, in parentheses.
std::string why(const DosPermission& p) {
    char text[256];
    if (p.read_only) {
        std::snprintf(text, sizeof text, "%s", kWhyReadOnly);
    } else if (p.exists && !p.owned) {
        std::snprintf(text, sizeof text, kWhyOwner, p.owner.c_str(), p.mode, dos_user_name().c_str());
    } else if (p.exists) {
        std::snprintf(text, sizeof text, kWhyMode, p.mode);
    } else {
        std::snprintf(text, sizeof text, kWhyError, std::strerror(p.error));
    }
    return text;
}

enum class Kind : uint8_t { tree, file, program };

std::string fix(const DosPermission& p, Kind kind) {
    std::string path = shown_path(p.path);
    std::string user = dos_user_name();
    if (p.read_only) return kFixReadOnly;
    if (!p.owned) return formatted(kind == Kind::tree ? kFixOwnerTree : kFixOwnerFile, user.c_str(), path.c_str());
    const char* form = kind == Kind::tree ? kFixModeDirectory : kind == Kind::file ? kFixModeFile : kFixModeProgram;
    return formatted(form, path.c_str());
}

// The text of a notice; `detail` fills the %s of the problem's text.
std::string notice_text(const std::string& path, Problem problem, const std::string& because, const std::string& cure,
                        const char* detail = "") {
    const ProblemText& t = kProblems[int(problem)];
    std::string what = formatted(t.what, detail);
    std::string so = t.so[0] != '\0' ? std::string(kSo) + t.so : std::string();
    char text[1024];
    std::snprintf(text, sizeof text, kNoticeForm, shown_path(path).c_str(), what.c_str(), because.c_str(), so.c_str(),
                  cure.c_str());
    return text;
}

void notice(const std::string& path, Problem problem, const std::string& because, const std::string& cure,
            const char* detail = "") {
    door_sysop_notice(notice_text(path, problem, because, cure, detail).c_str());
}

// A notice for a file the door's user cannot use as wanted; false when it can.
bool tell_refused(const char* path, unsigned want, Problem problem, Kind kind) {
    DosPermission p = dos_permission(path, want);
    if (p.granted) return false;
    notice(p.path, problem, why(p), fix(p, kind));
    return true;
}

// ---------------------------------------------------------------- the checks

bool has_control_byte(const char* field, size_t size) {
    for (size_t i = 0; i < size && field[i] != '\0'; i++)
        if (uint8_t(field[i]) < 0x20 || uint8_t(field[i]) == 0x7F) return true;
    return false;
}

void check_config_file() {
    if (tell_refused(kConfigFile, dos_want_read, Problem::config_unreadable, Kind::file)) return;
    int h = dos_open(kConfigFile, DosAccess::read, DosShare::deny_none);
    long size = h >= 0 ? dos_file_size(h) : -1;
    if (h >= 0) dos_close(h);
    if (size == kConfigBytes) return;
    std::string bytes = std::to_string(size);
    notice(dos_path(kConfigFile), Problem::config_size, "", kFixConfig, bytes.c_str());
}

// The paths as read (gallery_read_config).
void check_config_paths() {
    std::string path = dos_path(kConfigFile);
    struct Field {
        const char* name;
        const char* text;
        size_t size;
    };
    const Field fields[] = {
        {"protocol driver directory", gallery_config.protocol_dir, sizeof gallery_config.protocol_dir},
        {"work directory", gallery_config.work_dir, sizeof gallery_config.work_dir},
        {"packer directory", gallery_config.packer_dir, sizeof gallery_config.packer_dir},
    };
    for (const Field& f : fields)
        if (has_control_byte(f.text, f.size)) notice(path, Problem::config_control, "", kFixConfig, f.name);
}

void check_gallery_files() {
    if (dos_exists(kDataFile)) {
        if (!tell_refused(kDataFile, dos_want_read, Problem::data_unreadable, Kind::file))
            tell_refused(kDataFile, dos_want_write, Problem::data_unwritable, Kind::file);
    }
    // The lock is made by the door and the tools in this spelling.
    if (dos_access_answer(kGalleryLockFile, dos_want_read | dos_want_write) == DosAccessAnswer::refused)
        tell_refused(kGalleryLockFile, dos_want_read | dos_want_write, Problem::lock_unusable, Kind::file);

    // The pictures the door counts, sampled at growing steps (1, 2, 3, 4, 6,
    // 9, ...): pictures that came in by another user's hand come in runs, and a
    // look at each of thousands would cost every start more than all the rest.
    // One notice names the first it cannot read.
    uint32_t first = 0, others = 0;
    for (uint32_t n = 1; n <= kMaxArtNumber; n = n < 4 ? n + 1 : n + n / 2) {
        DosAccessAnswer answer = dos_access_answer(gallery_art_name(n, false).c_str(), dos_want_read);
        if (answer == DosAccessAnswer::missing) break;
        if (answer == DosAccessAnswer::granted) continue;
        if (first == 0)
            first = n;
        else
            others++;
    }
    if (first == 0) return;
    std::string name = gallery_art_name(first, false);
    DosPermission p = dos_permission(name.c_str(), dos_want_read);
    char number[48];
    std::snprintf(number, sizeof number, others > 0 ? kMorePictures : "%u", unsigned(first), unsigned(others));
    std::string path = p.path;
    if (others > 0) p.path.assign(1, '.');  // the fix is for the whole gallery
    notice(path, Problem::picture_unreadable, why(p), fix(p, others > 0 ? Kind::tree : Kind::file), number);
}

void check_program(const char* directory, const char* name, Problem missing, const char* missing_fix,
                   Problem not_run) {
    std::string path = gallery_find_program(directory, name);
    if (dos_is_executable(path.c_str())) return;
    if (dos_exists(path.c_str())) {
        tell_refused(path.c_str(), dos_want_run, not_run, Kind::program);
        return;
    }
    size_t slash = path.find_last_of('/');
    notice(slash == std::string::npos ? std::string(".") : path.substr(0, slash), missing, "", missing_fix);
}
}  // namespace

// ---------------------------------------------------------------- operations

std::string gallery_workdir_problem() {
    const char* work = gallery_config.work_dir;
    std::string user = dos_user_name();
    if (work[0] == '\0') return notice_text(dos_path(kConfigFile), Problem::work_not_set, "", kFixWorkNotSet);
    DosPermission w = dos_permission(work, dos_want_read | dos_want_write | dos_want_run);
    std::string shown = shown_path(w.path);
    if (!w.exists)
        return notice_text(w.path, Problem::work_missing, "",
                           formatted(kFixWorkMissing, shown.c_str(), user.c_str(), user.c_str()));
    if (!w.directory) return notice_text(w.path, Problem::work_not_directory, "", kFixWorkDir);
    std::string home = gallery_dir();
    std::string target = gallery_canonical_directory(work, home.c_str());
    if (target.empty()) return notice_text(w.path, Problem::work_unusable, why(w), fix(w, Kind::tree));
    if (!gallery_workdir_is_own(target, home)) return notice_text(w.path, Problem::work_not_own, "", kFixWorkDir);

    // The folder the door itself works in (gallery_work_dir).
    char node[13];
    gallery_node_dir_name(caller.node_name, node);
    std::string node_path = std::string(work) + "/" + node;
    DosPermission n = dos_permission(node_path.c_str(), dos_want_read | dos_want_write | dos_want_run);
    if (!n.exists && !n.link && !w.granted)
        return notice_text(n.path, Problem::node_not_made, why(w), fix(w, Kind::tree));
    if (n.link || (n.exists && !n.directory)) return notice_text(n.path, Problem::node_link, "", kFixRemove);
    if (n.exists && !n.granted) return notice_text(n.path, Problem::node_unusable, why(n), fix(n, Kind::tree));
    return std::string();
}

std::string gallery_drop_file_problem(const char* path, bool read_write) {
    DosPermission p = dos_permission(path, dos_want_read | (read_write ? dos_want_write : 0u));
    if (!p.exists) return std::strerror(p.error);
    if (p.directory) return kDropIsDirectory;
    if (!p.granted) return std::string(std::strerror(p.error)) + why(p);
    return read_write ? kDropHeld : kDropNotOpened;
}

void gallery_check_directory() {
    // In a directory without glyphora.cfg the door ends at once, saying so.
    if (!dos_is_file(kConfigFile)) return;
    tell_refused(".", dos_want_read | dos_want_write | dos_want_run, Problem::gallery_dir, Kind::tree);
    check_config_file();
}

void gallery_check_setup() {
    check_config_paths();
    check_gallery_files();
    std::string work = gallery_workdir_problem();
    if (!work.empty()) door_sysop_notice(work.c_str());
    check_program(gallery_config.protocol_dir, kDriverName, Problem::no_driver, kFixNoDriver, Problem::driver_not_run);
    check_program(gallery_config.packer_dir, kPackerName, Problem::no_packer, kFixNoPacker, Problem::packer_not_run);
}

void gallery_tell_attach(const AttachListenResult& r) {
    switch (r.state) {
        case AttachListen::listening:
            return;
        case AttachListen::node_taken:
            notice(r.socket, Problem::attach_taken, "", kFixAttachTaken);
            return;
        case AttachListen::foreign_directory: {
            DosPermission p = dos_permission(kNodesDir, dos_want_read | dos_want_write | dos_want_run);
            notice(p.path, Problem::attach_foreign, p.exists && !p.owned ? why(p) : std::string(), kFixRemove);
            return;
        }
        case AttachListen::no_directory:
        case AttachListen::no_socket: {
            // Where it failed: nodes/ when it is there, else the gallery that
            // could not take it.
            bool in_nodes = dos_exists(kNodesDir);
            DosPermission p = dos_permission(in_nodes ? kNodesDir : ".", dos_want_read | dos_want_write | dos_want_run);
            if (p.granted) {
                p.exists = false;
                p.error = r.error;
            }
            std::string cure = !p.exists ? std::string(kFixRemove) : fix(p, Kind::tree);
            notice(r.socket, Problem::attach_socket, why(p), cure);
            return;
        }
    }
}
