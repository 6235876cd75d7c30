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
}  // namespace

void gallery_lock_data() {
    if (lock_depth++ > 0) return;
    lock_handle = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    if (lock_handle < 0) lock_handle = dos_create_new("GLYPHORA.LCK");
    if (lock_handle < 0) lock_handle = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    // Without a lock file (a read-only gallery) the door still works for one node.
    if (lock_handle >= 0) dos_lock(lock_handle);
}

void gallery_unlock_data() {
    if (lock_depth == 0) return;
    if (--lock_depth > 0) return;
    if (lock_handle >= 0) {
        dos_unlock(lock_handle);
        dos_close(lock_handle);
    }
    lock_handle = -1;
}
