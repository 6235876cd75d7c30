// What a file or directory lets this process do, and who it belongs to: the
// facts a start-up check needs to tell the sysop why the door cannot use a
// file (the usual cause is a gallery made by root for a door run as another
// user).
//
// Access is tested with the effective user and group ids, the ones every open
// of the door uses, so root passes wherever the file system lets it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"

namespace {
int access_mode(unsigned want) {
    int mode = 0;
    if (want & dos_want_read) mode |= R_OK;
    if (want & dos_want_write) mode |= W_OK;
    if (want & dos_want_run) mode |= X_OK;
    return mode == 0 ? F_OK : mode;
}

std::string user_name(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buf[1024];
    if (getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(unsigned(uid));
}
}  // namespace

DosAccessAnswer dos_access_answer(const char* path, unsigned want) {
    if (faccessat(AT_FDCWD, path, access_mode(want), AT_EACCESS) == 0) return DosAccessAnswer::granted;
    return errno == ENOENT || errno == ENOTDIR ? DosAccessAnswer::missing : DosAccessAnswer::refused;
}

DosPermission dos_permission(const char* path, unsigned want) {
    DosPermission p;
    p.path = dos_path(path);
    struct stat st {};
    p.link = lstat(p.path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    if (stat(p.path.c_str(), &st) != 0) {
        p.error = errno;
        return p;
    }
    p.exists = true;
    p.directory = S_ISDIR(st.st_mode);
    p.mode = unsigned(st.st_mode & 07777);
    p.owned = st.st_uid == geteuid();
    p.owner = user_name(st.st_uid);
    p.granted = faccessat(AT_FDCWD, p.path.c_str(), access_mode(want), AT_EACCESS) == 0;
    if (!p.granted) p.error = errno;
    p.read_only = !p.granted && p.error == EROFS;
    return p;
}

std::string dos_user_name() { return user_name(geteuid()); }
