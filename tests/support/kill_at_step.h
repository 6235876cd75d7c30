// Fault injection for the kill-at-every-step tests: the code under test
// calls a step hook at each step that matters for what a kill leaves
// behind; the body runs in a child process that ends on the chosen step
// without running anything further, as SIGKILL would (no destructors, no
// exit handlers), while the files it wrote stay as they are.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace kill_test {

inline int& chosen_step() {
    static int step = 0;
    return step;
}
inline int& steps_seen() {
    static int seen = 0;
    return seen;
}
inline void end_here(int) {
    if (++steps_seen() == chosen_step()) _exit(0);
}

// Runs body in a child with *hook set so that the process ends at the
// step-th call.  True when it ended there; false when the body went
// through every step (or the child could not be run: the caller's own
// checks then fail on what it finds).
inline bool ended_at_step(int step, void (**hook)(int), const std::function<void()>& body) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        steps_seen() = 0;
        chosen_step() = step;
        *hook = end_here;
        body();
        _exit(1);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace kill_test
