// Whether a descriptor a board handed over (a DOOR32.SYS handle) can be the
// caller's line.  Boards leave numbers of handles they closed, or of files,
// in that line; only a connection is a line.
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/platform.h"

bool platform_line_handle_usable(int fd) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    return S_ISSOCK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
}
