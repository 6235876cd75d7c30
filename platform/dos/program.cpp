// Where the door's helper programs are found: the directory of the running
// program (its /proc/self/exe link) and the test for a file that can be run,
// so that the door can pick the first runnable spelling of a helper's name
// before it starts anything.
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "platform/dos/dos.h"

std::string dos_program_directory() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, size_t(n));
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool dos_is_executable(const char* path) { return process_is_executable(dos_path(path)); }
