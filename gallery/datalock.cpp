// The lock that several nodes sharing one gallery take around every change of
// ANSI.DAT or of the set of art files: choosing a new art number, writing or
// counting into a record, rebuilding the file.
//
// The lock lives on a file of its own (GLYPHORA.LCK in the gallery directory)
// rather than on ANSI.DAT, because a rebuild puts a new ANSI.DAT in the old
// one's place: a node waiting on the old file's lock would otherwise wake up
// holding a lock on a file nobody uses any more.  Calls nest; only the
// outermost pair takes and releases the lock.
#include "gallery/gallery.h"

namespace {
int lock_handle = -1;
int lock_depth = 0;
uint64_t lock_holds = 0;
}  // namespace

void gallery_lock_data() {
    if (lock_depth++ > 0) return;
    lock_handle = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    if (lock_handle < 0) lock_handle = dos_create_new("GLYPHORA.LCK");
    if (lock_handle < 0) lock_handle = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    // Without a lock file (a read-only gallery) the door still works for one node.
    if (lock_handle >= 0) dos_lock(lock_handle);
    lock_holds++;
}

bool gallery_try_lock_data() {
    if (lock_depth > 0) {
        lock_depth++;
        return true;
    }
    int h = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    if (h < 0) return false;
    if (dos_try_lock(h) != 0) {
        dos_close(h);
        return false;
    }
    lock_handle = h;
    lock_depth = 1;
    lock_holds++;
    return true;
}

int gallery_lock_handle() { return lock_depth > 0 ? lock_handle : -1; }

uint64_t gallery_lock_hold() { return lock_holds; }

void gallery_unlock_data() {
    if (lock_depth == 0) return;
    if (--lock_depth > 0) return;
    if (lock_handle >= 0) {
        dos_unlock(lock_handle);
        dos_close(lock_handle);
    }
    lock_handle = -1;
}
