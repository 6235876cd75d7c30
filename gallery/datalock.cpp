// The lock that several nodes sharing one gallery take around every change of
// ANSI.DAT or of the set of art files: choosing a new art number, writing or
// counting into a record, rebuilding the file.
//
// The lock lives on a file of its own (GLYPHORA.LCK in the gallery directory)
// rather than on ANSI.DAT, because a rebuild puts a new ANSI.DAT in the old
// one's place: a node waiting on the old file's lock would otherwise wake up
// holding a lock on a file nobody uses any more.  Calls nest; only the
// outermost pair takes and releases the lock.
//
// A lock that cannot be taken (GLYPHORA.LCK a directory, a symbolic link, not
// ours to open, a file system without locks) is never passed over: a change
// made without it can give two nodes the same art number.  The sysop is told
// which file and why, and the change is not made.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "gallery/gallery.h"

namespace {
const char kLockFile[] = "GLYPHORA.LCK";
const char kLockRefused[] = "the gallery lock %s cannot be taken (%s); nothing was changed";
int lock_handle = -1;
int lock_depth = 0;
bool lock_held = false;
char refusal[200] = "";

int open_lock_file() {
    int h = dos_open(kLockFile, DosAccess::read_write, DosShare::deny_none, DosLinks::refuse);
    if (h < 0 && errno == ENOENT) h = dos_create_new(kLockFile);
    // Another node made it between the two calls.
    if (h < 0 && errno == EEXIST) h = dos_open(kLockFile, DosAccess::read_write, DosShare::deny_none, DosLinks::refuse);
    return h;
}
}  // namespace

bool gallery_lock_data() {
    if (lock_depth++ > 0) return lock_held;
    lock_handle = open_lock_file();
    lock_held = lock_handle >= 0 && dos_lock(lock_handle) == 0;
    if (!lock_held) {
        int error = errno;
        std::string why = dos_is_link(kLockFile) ? "it is a symbolic link" : std::strerror(error);
        std::snprintf(refusal, sizeof refusal, kLockRefused, kLockFile, why.c_str());
        gallery_tell_sysop_line(refusal);
    }
    return lock_held;
}

const char* gallery_lock_refusal() { return refusal; }

void gallery_unlock_data() {
    if (lock_depth == 0) return;
    if (--lock_depth > 0) return;
    if (lock_handle >= 0) {
        if (lock_held) dos_unlock(lock_handle);
        dos_close(lock_handle);
    }
    lock_handle = -1;
    lock_held = false;
}
