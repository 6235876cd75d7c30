// A full disk as the door's writes meet it: a file-size limit on this
// process (RLIMIT_FSIZE) for the life of the object, with SIGXFSZ ignored as
// the door ignores it, so that writes past the limit come back short.
#pragma once

#include <signal.h>
#include <sys/resource.h>

struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_limit);
        saved_action = signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {bytes, saved_limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_limit);
        signal(SIGXFSZ, saved_action);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    struct rlimit saved_limit {};
    sighandler_t saved_action = SIG_DFL;
};
