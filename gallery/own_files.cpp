// The gallery's own files opened without following a symbolic link, and the
// sysop's line that says when one was refused.
//
// Whoever can write the gallery directory could otherwise put a link named
// ANSI.DAT or 7 there and have the door (or glyimport run as root) read or
// write the file it points at, or create one where a dangling link points.
// Renames and deletes already act on the link itself, never on its target.
#include <errno.h>
#include <sys/stat.h>

#include <cstdio>

#include "gallery/gallery.h"

namespace {
const char kLinkRefused[] = "%s is a symbolic link; it is not followed";

// Standard error is the board's log or the sysop's terminal, unless it is
// the same file as the caller's line (boards that put the connection on
// every standard descriptor) or as the terminal the local screen is drawn
// on: a line there would reach the caller or tear the drawn screen.
bool stderr_is_shared() {
    if (!platform_line_is_stdio() && !platform_console_present()) return false;
    struct stat err {};
    if (fstat(2, &err) != 0) return true;
    for (int fd : {0, 1}) {
        struct stat other {};
        if (fstat(fd, &other) == 0 && other.st_dev == err.st_dev && other.st_ino == err.st_ino) return true;
    }
    return false;
}

}  // namespace

void gallery_tell_sysop_line(const char* text) {
    char local[240];
    std::snprintf(local, sizeof local, "Glyphora: %s.\r\n", text);
    door_local_puts(local);
    if (!stderr_is_shared()) std::fprintf(stderr, "%s: %s.\n", program_invocation_short_name, text);
}

void gallery_note_refused_link(const char* name) {
    int saved = errno;
    if (dos_is_link(name)) {
        char text[160];
        std::snprintf(text, sizeof text, kLinkRefused, name);
        gallery_tell_sysop_line(text);
    }
    errno = saved;
}

int gallery_open_own(const char* name, DosAccess access) {
    int h = dos_open(name, access, DosShare::deny_none, DosLinks::refuse);
    if (h < 0 && errno == ELOOP) gallery_note_refused_link(name);
    return h;
}

int gallery_create_own(const char* name) {
    int h = dos_create(name, DosLinks::refuse);
    if (h < 0 && errno == ELOOP) gallery_note_refused_link(name);
    return h;
}
