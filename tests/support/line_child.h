// A program run the way the door runs a transfer driver: one end of a line
// (a socket pair or a pseudo-terminal) as its standard input and output, in a
// directory of its own, with the test free to play the other end meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

// Starts argv[0] (searched on PATH) in cwd; standard error goes to err_fd, or
// to /dev/null when it is -1.  Each env pair is set in the child, or unset
// when its value is empty, so the test's own environment cannot leak in.
// The child's pid, or -1 when it could not be forked.
pid_t line_child_start(const std::vector<std::string>& argv, const std::string& cwd, int line_fd,
                       const std::vector<std::pair<std::string, std::string>>& env = {}, int err_fd = -1);

// Its exit status (128+signal when a signal ended it), or -1 when it had to be
// killed after timeout_ms, could not be waited for, or never started (pid -1).
int line_child_wait(pid_t pid, int timeout_ms);
