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

// A notice: the path, what is wrong, why (the access facts), the fix.
const char kNoticeForm[] = "%s: %s%s: %s";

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

const char kGalleryDir[] = "the door cannot read and write the gallery directory";
const char kConfigUnreadable[] = "the door cannot read glyphora.cfg, so every setting is empty";
const char kConfigSize[] = "glyphora.cfg is %ld bytes, not 245 (damaged)";
const char kConfigControl[] = "glyphora.cfg's %s holds control bytes (damaged)";
const char kFixConfig[] = "write it again with glyinst";
const char kDataUnreadable[] =
    "the door cannot read ANSI.DAT: the listing shows only picture 1 and the editor (%) does nothing";
const char kDataUnwritable[] =
    "the door cannot write ANSI.DAT: uploads, download counts and the editor's changes are not stored";
const char kLockUnusable[] =
    "the door cannot open the gallery lock: nodes sharing the gallery may lose uploads and counts";
const char kPictureUnreadable[] = "the door cannot read picture %u%s: the viewer and downloads skip it";
const char kMorePictures[] = " (and %u more)";

const char kWorkNotSet[] = "glyphora.cfg names no work directory: uploads and downloads cannot run";
const char kFixWorkNotSet[] = "set one with glyinst --work-dir DIR";
const char kWorkMissing[] = "the work directory does not exist: uploads and downloads cannot run";
const char kFixWorkMissing[] = "create it: mkdir %s (as %s, or chown %s it)";
const char kWorkNotDirectory[] = "the work directory is not a directory: uploads and downloads cannot run";
const char kWorkNotOwn[] =
    "the work directory is the gallery, / or a parent of the gallery: nothing in it is deleted, "
    "and uploads and downloads cannot run";
const char kFixWorkDir[] = "name a directory of its own with glyinst --work-dir";
const char kWorkUnusable[] = "the door cannot enter the work directory";
const char kNodeNotMade[] = "the door cannot make this node's folder in the work directory";
const char kNodeUnusable[] = "the door cannot write this node's folder";
const char kNodeLink[] = "this node's folder is a symbolic link or no directory: nothing in it is used";
const char kFixNodeLink[] = "remove it (the door makes it again)";

const char kNoDriver[] = "the protocol driver directory has no DSZ or dsz: uploads and downloads fail";
const char kFixNoDriver[] = "install dsz there, or name its directory with glyinst --protocol-dir";
const char kDriverNotRun[] = "the protocol driver cannot be run";
const char kNoPacker[] = "the packer directory has no PKZIP or pkzip: packed downloads fail";
const char kFixNoPacker[] = "install pkzip there, or name its directory with glyinst --packer-dir";
const char kPackerNotRun[] = "the packer cannot be run";

const char kAttachSocket[] = "the door could not make its attach socket: glyphdoor --nodes and --attach cannot reach "
                             "this node";
const char kAttachForeign[] = "nodes/ is not a directory of the door's own: glyphdoor --nodes and --attach cannot "
                              "reach this node";
const char kFixAttachForeign[] = "remove it (the door makes it again)";
const char kAttachTaken[] = "another door is running as this node here: glyphdoor --attach reaches that one only";
const char kFixAttachTaken[] = "give every node its own number in the board's drop files";

const char kDropIsDirectory[] = "it is a directory";
const char kDropHeld[] = "another program holds it (the door opens it for itself alone)";
const char kDropNotOpened[] = "it cannot be opened";

const char kDriverName[] = "DSZ";
const char kPackerName[] = "PKZIP";
const char kConfigFile[] = "glyphora.cfg";
const char kDataFile[] = "ANSI.DAT";
const char kLockFile[] = "GLYPHORA.LCK";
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

void notice(const std::string& path, const std::string& what, const std::string& because, const std::string& cure) {
    door_sysop_notice(formatted(kNoticeForm, shown_path(path).c_str(), (what + because).c_str(), cure.c_str()).c_str());
}

// A notice for a file the door's user cannot use as wanted; false when it can.
bool tell_refused(const char* path, unsigned want, const char* what, Kind kind) {
    DosPermission p = dos_permission(path, want);
    if (p.granted) return false;
    notice(p.path, what, why(p), fix(p, kind));
    return true;
}

// ---------------------------------------------------------------- the checks

bool has_control_byte(const char* field, size_t size) {
    for (size_t i = 0; i < size && field[i] != '\0'; i++)
        if (uint8_t(field[i]) < 0x20 || uint8_t(field[i]) == 0x7F) return true;
    return false;
}

void check_config() {
    if (tell_refused(kConfigFile, dos_want_read, kConfigUnreadable, Kind::file)) return;
    int h = dos_open(kConfigFile, DosAccess::read, DosShare::deny_none);
    long size = h >= 0 ? dos_file_size(h) : -1;
    if (h >= 0) dos_close(h);
    std::string path = dos_path(kConfigFile);
    if (size != kConfigBytes) {
        char what[96];
        std::snprintf(what, sizeof what, kConfigSize, size);
        notice(path, what, "", kFixConfig);
        return;
    }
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
        if (has_control_byte(f.text, f.size)) notice(path, formatted(kConfigControl, f.name), "", kFixConfig);
}

void check_gallery_files() {
    if (dos_exists(kDataFile)) {
        if (!tell_refused(kDataFile, dos_want_read, kDataUnreadable, Kind::file))
            tell_refused(kDataFile, dos_want_write, kDataUnwritable, Kind::file);
    }
    if (dos_exists(kLockFile)) tell_refused(kLockFile, dos_want_read | dos_want_write, kLockUnusable, Kind::file);

    // Every picture the door counts; one notice names the first it cannot read.
    uint32_t first = 0, others = 0;
    for (uint32_t n = 1; n <= kMaxArtNumber; n++) {
        std::string name = gallery_art_name(n, false);
        if (!dos_exists(name.c_str())) break;
        if (dos_access_ok(name.c_str(), dos_want_read)) continue;
        if (first == 0)
            first = n;
        else
            others++;
    }
    if (first == 0) return;
    std::string name = gallery_art_name(first, false);
    DosPermission p = dos_permission(name.c_str(), dos_want_read);
    char more[32] = "";
    if (others > 0) std::snprintf(more, sizeof more, kMorePictures, unsigned(others));
    char what[160];
    std::snprintf(what, sizeof what, kPictureUnreadable, unsigned(first), more);
    if (others > 0) p.path = ".";  // the fix is for the whole gallery
    notice(dos_path(name.c_str()), what, why(p), fix(p, others > 0 ? Kind::tree : Kind::file));
}

void check_program(const char* directory, const char* name, const char* missing, const char* missing_fix,
                   const char* not_run) {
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
    auto text = [](const std::string& path, const std::string& what, const std::string& cure) {
        return formatted(kNoticeForm, shown_path(path).c_str(), what.c_str(), cure.c_str());
    };
    if (work[0] == '\0') return text(dos_path(kConfigFile), kWorkNotSet, kFixWorkNotSet);
    DosPermission w = dos_permission(work, dos_want_read | dos_want_write | dos_want_run);
    std::string shown = shown_path(w.path);
    if (!w.exists)
        return text(w.path, kWorkMissing, formatted(kFixWorkMissing, shown.c_str(), user.c_str(), user.c_str()));
    if (!w.directory) return text(w.path, kWorkNotDirectory, kFixWorkDir);
    std::string home = gallery_dir();
    std::string target;
    char resolved[4096] = "";
    if (dos_chdir(work) == 0) {
        if (dos_getcwd(resolved, sizeof resolved) == 0) target = resolved;
        dos_chdir(home.c_str());
    }
    if (target.empty()) return text(w.path, std::string(kWorkUnusable) + why(w), fix(w, Kind::tree));
    bool parent = home.size() > target.size() && home.compare(0, target.size(), target) == 0 &&
                  (target == "/" || home[target.size()] == '/');
    if (target == "/" || target == home || parent) return text(w.path, kWorkNotOwn, kFixWorkDir);

    char node[13];
    gallery_node_dir_name(caller.node_text, node);
    std::string node_path = std::string(work) + "/" + node;
    DosPermission n = dos_permission(node_path.c_str(), dos_want_read | dos_want_write | dos_want_run);
    if (!n.exists && !w.granted) return text(n.path, std::string(kNodeNotMade) + why(w), fix(w, Kind::tree));
    if (n.link || (n.exists && !n.directory)) return text(n.path, kNodeLink, kFixNodeLink);
    if (n.exists && !n.granted) return text(n.path, std::string(kNodeUnusable) + why(n), fix(n, Kind::tree));
    return std::string();
}

std::string gallery_drop_file_problem(const char* path, bool read_write) {
    DosPermission p = dos_permission(path, dos_want_read | (read_write ? dos_want_write : 0u));
    if (!p.exists) return std::strerror(p.error);
    if (p.directory) return kDropIsDirectory;
    if (!p.granted) return std::string(std::strerror(p.error)) + why(p);
    return read_write ? kDropHeld : kDropNotOpened;
}

void gallery_check_setup() {
    tell_refused(".", dos_want_read | dos_want_write | dos_want_run, kGalleryDir, Kind::tree);
    check_config();
    check_gallery_files();
    std::string work = gallery_workdir_problem();
    if (!work.empty()) door_sysop_notice(work.c_str());
    check_program(gallery_config.protocol_dir, kDriverName, kNoDriver, kFixNoDriver, kDriverNotRun);
    check_program(gallery_config.packer_dir, kPackerName, kNoPacker, kFixNoPacker, kPackerNotRun);
}

void gallery_tell_attach(const AttachListenResult& r) {
    switch (r.state) {
        case AttachListen::listening:
            return;
        case AttachListen::node_taken:
            notice(r.socket, kAttachTaken, "", kFixAttachTaken);
            return;
        case AttachListen::foreign_directory: {
            DosPermission p = dos_permission(kNodesDir, dos_want_read | dos_want_write | dos_want_run);
            notice(p.path, kAttachForeign, p.exists && !p.owned ? why(p) : std::string(), kFixAttachForeign);
            return;
        }
        case AttachListen::no_directory:
        case AttachListen::no_socket: {
            // Where it failed: nodes/ when it is there, else the gallery that
            // could not take it.
            const char* at = dos_exists(kNodesDir) ? kNodesDir : ".";
            DosPermission p = dos_permission(at, dos_want_read | dos_want_write | dos_want_run);
            if (p.granted) {
                p.exists = false;
                p.error = r.error;
            }
            notice(r.socket, kAttachSocket, why(p), p.exists ? fix(p, Kind::tree) : std::string(kFixAttachForeign));
            return;
        }
    }
}
