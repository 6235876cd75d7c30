// Child programs: the DOS "load and execute" call on Linux.  A program runs by
// fork and exec with an argument vector (never through a shell, since names in
// it come from callers) and the door waits for its exit status.
//
// Conventions:
// - Everything the child needs (the program's path, the argument and
//   environment vectors, /dev/null, the descriptors it gets) is prepared
//   before fork: between fork and exec the child of a threaded process may
//   only make plain system calls.
// - Whether exec worked is told by a close-on-exec pipe: it closes without a
//   word when exec succeeds and carries errno when it fails, so "cannot be
//   started" (-1) never depends on a guessed exit status.
// - The child keeps descriptors 0, 1 and 2 only.  Every other descriptor of
//   the door (ANSI.DAT, PCBOARD.SYS and its deny-all lock, the gallery lock,
//   the sysop terminal, sockets the board left open) is closed before exec.
// - A child's standard error goes to /dev/null, or, when the caller asks for
//   it, through a pipe the waiting thread drains into a bounded text (the
//   caller's line never gets it); a child on the sysop's terminal writes
//   there itself.
// - Exit status: WEXITSTATUS for a normal end, 128 + the signal number for a
//   child ended by a signal (the shells' convention), -1 when it never ran.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/dos/dos.h"
#include "platform/line/line.h"
#include "platform/sysop/sysop.h"

extern char** environ;

bool process_is_executable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

namespace {

// PATH as execvp reads it (an empty entry is the current directory), done in
// the parent so that a program that is not there never costs a child.
bool process_find_in_path(const char* name, std::string* found) {
    const char* path = dos_getenv("PATH");
    if (!path) path = "/bin:/usr/bin";
    std::string_view rest = path;
    for (;;) {
        size_t colon = rest.find(':');
        // An empty entry means the current directory.  (Built by appending:
        // assigning "." to a std::string here trips a false -Wrestrict in
        // GCC 12's optimised builds.)
        std::string_view dir = rest.substr(0, colon);
        if (dir.empty()) dir = ".";
        std::string candidate;
        candidate.append(dir).append("/").append(name);
        if (process_is_executable(candidate)) {
            *found = candidate;
            return true;
        }
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

void process_close_from(int first, int last, int max_fd) {
    if (first > last) return;
    if (::close_range(unsigned(first), unsigned(last), 0) == 0) return;
    // Kernels before 5.9: close them one by one.
    for (int fd = first; fd <= last && fd < max_fd; ++fd) ::close(fd);
}

// The child side of fork: only async-signal-safe calls from here on.
[[noreturn]] void process_child(const char* exe, char* const* argv, char** envp, const int src[3], int report_fd,
                                int max_fd) {
    // Signals stay blocked (the parent blocked them around fork) until the
    // dispositions are defaults again, so no handler of the door runs here.
    // exec resets caught signals itself but keeps ignored ones: the door
    // ignores Ctrl-Break, and the child must not inherit that.
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);  // SIGKILL/SIGSTOP refuse, harmlessly

    // Through copies above 2, so that a source that is itself 0, 1 or 2 is not
    // overwritten before it is used, and dup2 never meets source == target
    // (which would keep a close-on-exec flag).
    int err = 0;
    int tmp[3] = {-1, -1, -1};
    for (int i = 0; i < 3 && !err; ++i)
        if ((tmp[i] = ::fcntl(src[i], F_DUPFD, 3)) < 0) err = errno;
    for (int i = 0; i < 3 && !err; ++i)
        if (::dup2(tmp[i], i) < 0) err = errno;
    if (!err) {
        process_close_from(3, report_fd - 1, max_fd);
        process_close_from(report_fd + 1, ~0U >> 1, max_fd);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(exe, argv, envp);
        err = errno;
    }
    ssize_t w;
    do w = ::write(report_fd, &err, sizeof err);
    while (w < 0 && errno == EINTR);
    ::_exit(127);
}

}  // namespace

namespace {

// Bytes of a child's standard error kept for the sysop; the rest is read
// and dropped, so a chatty child never blocks on a full pipe.
constexpr size_t kChildErrorsKept = 4096;

void take_child_errors(int fd, std::string* errors) {
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (errors->size() < kChildErrorsKept)
            errors->append(buf, std::min(size_t(n), kChildErrorsKept - errors->size()));
    }
}

// Waits for the child while reading what it writes to standard error.  Once
// the child has gone, what is left in the pipe is taken without waiting: a
// program it left running in the background may hold the pipe open.
pid_t wait_reading_errors(pid_t pid, int* ws, int err_fd, std::string* errors) {
    for (;;) {
        pid_t w = ::waitpid(pid, ws, err_fd >= 0 ? WNOHANG : 0);
        if (w < 0 && errno == EINTR) continue;
        if (w != 0) {
            if (err_fd >= 0) take_child_errors(err_fd, errors);
            return w;
        }
        struct pollfd p = {err_fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready > 0 && (p.revents & POLLIN)) {
            take_child_errors(err_fd, errors);
        } else if (ready > 0) {
            // Every writer has closed it: only the child's end is left to wait for.
            err_fd = -1;
        }
    }
}

}  // namespace

int dos_spawn(const char* program, const char* const* argv, bool search_path, ChildConsole console,
              std::string* errors) {
    if (!program || !*program) return -1;
    std::string exe;
    bool has_dir = std::strchr(program, '/') || std::strchr(program, '\\');
    if (search_path && !has_dir) {
        if (!process_find_in_path(program, &exe)) return -1;
    } else {
        exe = dos_path(program);
    }

    const char* alone[2] = {program, nullptr};
    char* const* child_argv = const_cast<char* const*>(argv && argv[0] ? argv : alone);

    int devnull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) return -1;
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(devnull);
        return -1;
    }
    struct rlimit rl;
    int max_fd = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < 65536u)
        max_fd = int(rl.rlim_cur);

    // The child's standard error comes back through a pipe when the door
    // keeps it for the sysop; the read end never blocks, so the last of it
    // can be taken after the child has gone.
    int err_pipe[2] = {-1, -1};
    if (errors != nullptr && console != ChildConsole::sysop_terminal && ::pipe2(err_pipe, O_CLOEXEC) == 0)
        ::fcntl(err_pipe[0], F_SETFL, ::fcntl(err_pipe[0], F_GETFL) | O_NONBLOCK);

    int src[3] = {devnull, devnull, err_pipe[1] >= 0 ? err_pipe[1] : devnull};
    switch (console) {
    case ChildConsole::line: {
        // A stdio line may be two files (the board's pipe pair): the child
        // reads the one and writes the other.
        int in = line_suspend_for_child();
        if (in >= 0) {
            int out = line_child_output_fd();
            src[0] = in;
            src[1] = out >= 0 ? out : in;
        }
        break;
    }
    case ChildConsole::sysop_terminal: {
        int fd = console_release_for_child();
        if (fd >= 0) src[0] = src[1] = src[2] = fd;
        break;
    }
    case ChildConsole::none: break;
    }

    char** envp = environ;
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid == 0) process_child(exe.c_str(), child_argv, envp, src, report[1], max_fd);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (err_pipe[1] >= 0) ::close(err_pipe[1]);

    int status = -1;
    if (pid > 0) {
        int child_errno = 0;
        ssize_t r;
        do r = ::read(report[0], &child_errno, sizeof child_errno);
        while (r < 0 && errno == EINTR);
        // Only this thread waits; the door's other threads keep running.
        int ws = 0;
        pid_t w = wait_reading_errors(pid, &ws, err_pipe[0], errors);
        if (r == 0 && w == pid) {
            if (WIFEXITED(ws))
                status = WEXITSTATUS(ws);
            else if (WIFSIGNALED(ws))
                status = 128 + WTERMSIG(ws);
        }
    }
    ::close(report[0]);
    if (err_pipe[0] >= 0) ::close(err_pipe[0]);
    ::close(devnull);

    switch (console) {
    case ChildConsole::line: line_resume_after_child(); break;
    case ChildConsole::sysop_terminal: console_resume_after_child(); break;
    case ChildConsole::none: break;
    }
    return status;
}
