// Children on a line for the tests; see line_child.h.  The child closes every
// descriptor above 2 so the only end of the line it holds is its own, and the
// test sees the line drop when it ends.
#include "tests/support/line_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

pid_t line_child_start(const std::vector<std::string>& argv, const std::string& cwd, int line_fd,
                       const std::vector<std::pair<std::string, std::string>>& env, int err_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(line_fd, 0);
    dup2(line_fd, 1);
    if (err_fd >= 0) {
        dup2(err_fd, 2);
    } else {
        int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, 2);
    }
    for (int fd = 3; fd < 1024; fd++) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : env) {
        if (value.empty())
            unsetenv(name.c_str());
        else
            setenv(name.c_str(), value.c_str(), 1);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

int line_child_wait(pid_t pid, int timeout_ms) {
    if (pid <= 0) return -1;  // never waitpid(-1): that would reap any child
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int ws = 0;
    for (;;) {
        pid_t got = waitpid(pid, &ws, WNOHANG);
        if (got == pid) break;
        // A failed wait is no exit status: it must not read as success.
        if (got < 0 && errno != EINTR) return -1;
        if (std::chrono::steady_clock::now() > end) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return -1;
        }
        usleep(10000);
    }
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}
