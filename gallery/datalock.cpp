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

const char kGalleryLockFile[] = "GLYPHORA.LCK";

uint64_t gallery_lock_checksum(const char* p, size_t n) {
    uint64_t h = 1469598103934665603ULL;
    for (size_t i = 0; i < n; i++) h = (h ^ uint8_t(p[i])) * 1099511628211ULL;
    return h;
}

bool gallery_time_later(int64_t s, int64_t ns, int64_t than_s, int64_t than_ns) {
    return s != than_s ? s > than_s : ns > than_ns;
}

namespace {
const char kLockRefused[] = "the gallery lock %s cannot be taken (%s); nothing was changed";
int lock_handle = -1;
int lock_depth = 0;
bool lock_held = false;
char refusal[200] = "";
uint64_t lock_holds = 0;

int open_lock_file() {
    int h = dos_open(kGalleryLockFile, DosAccess::read_write, DosShare::deny_none, DosLinks::refuse);
    if (h < 0 && errno == ENOENT) h = dos_create_new(kGalleryLockFile);
    // Another node made it between the two calls.
    if (h < 0 && errno == EEXIST) h = dos_open(kGalleryLockFile, DosAccess::read_write, DosShare::deny_none, DosLinks::refuse);
    return h;
}
}  // namespace

bool gallery_lock_data(bool tell) {
    if (lock_depth++ > 0) return lock_held;
    lock_handle = open_lock_file();
    lock_held = lock_handle >= 0 && dos_lock(lock_handle) == 0;
    if (!lock_held) {
        int error = errno;
        std::string why = dos_is_link(kGalleryLockFile) ? "it is a symbolic link" : std::strerror(error);
        std::snprintf(refusal, sizeof refusal, kLockRefused, kGalleryLockFile, why.c_str());
        if (tell) gallery_tell_sysop_line(refusal);
    }
    if (lock_held) lock_holds++;
    return lock_held;
}

const char* gallery_lock_refusal() { return refusal; }

bool gallery_try_lock_data() {
    if (lock_depth > 0) {
        if (!lock_held) return false;
        lock_depth++;
        return true;
    }
    int h = dos_open(kGalleryLockFile, DosAccess::read_write, DosShare::deny_none, DosLinks::refuse);
    if (h < 0) return false;
    if (dos_try_lock(h) != 0) {
        dos_close(h);
        return false;
    }
    lock_handle = h;
    lock_depth = 1;
    lock_held = true;
    lock_holds++;
    return true;
}

int gallery_lock_handle() { return lock_depth > 0 && lock_held ? lock_handle : -1; }

uint64_t gallery_lock_hold() { return lock_holds; }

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
