// Start-up to the fully drawn main menu: the real glyphdoor on a scratch copy
// of the demo gallery, in local mode with the local screen mirrored onto a
// pseudo-terminal (the sysop's), timed from fork until the menu's last box
// has reached that terminal; next to starting and ending a trivial process
// (/bin/true) in the same run.  Each run quits through Q and Y.
//
//   bench_gallery_startup [--runs N]   (default 10)
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace {
using bench::Clock;
using bench::median;
using bench::since;


// Reads the terminal until `needle` arrives; false after timeout_ms.
bool read_until(int fd, std::string& seen, const char* needle, int timeout_ms) {
    auto t = Clock::now();
    while (seen.find(needle) == std::string::npos) {
        int left = timeout_ms - int(since(t) * 1000);
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, size_t(n));
    }
    return true;
}

// One start: seconds to the drawn menu, or a negative value on failure.
double run_door(const std::string& gallery) {
    winsize ws{};
    ws.ws_row = 25;
    ws.ws_col = 80;
    int master = -1;
    auto t = Clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return -1;
    if (pid == 0) {
        if (chdir(gallery.c_str()) != 0) _exit(126);
        std::string door = std::string(GLYPHORA_BIN_DIR) + "/glyphdoor";
        std::string chain = gallery + "/CHAIN.TXT";
        execl(door.c_str(), "glyphdoor", chain.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string seen;
    // The sysop box is the last thing drawn before the highlight.
    bool drawn = read_until(master, seen, "Functions", 15000);
    double took = since(t);
    if (drawn) {
        if (write(master, "q", 1) != 1) drawn = false;
        read_until(master, seen, "[Y/N]", 5000);
        if (write(master, "y", 1) != 1) drawn = false;
    }
    // Keep reading so the door's last output never blocks it.
    for (int i = 0; i < 100; i++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        std::string rest;
        read_until(master, rest, "\x01never", 50);
        if (i == 99) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    close(master);
    return drawn ? took : -1;
}
}  // namespace

int main(int argc, char** argv) {
    int runs = 10;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));

    char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string gallery = tmpl;
    std::string copy = "cp -r '" GLYPHORA_SOURCE_DIR "/demo/.' '" + gallery + "/' && mkdir -p '" + gallery + "/work'";
    if (std::system(copy.c_str()) != 0) return 1;

    std::vector<double> door, trivial;
    for (int i = 0; i < runs; i++) {
        double d = run_door(gallery);
        if (d < 0) {
            std::fprintf(stderr, "the door did not draw its menu\n");
            return 1;
        }
        door.push_back(d);
        trivial.push_back(bench::run_true());
    }
    std::printf("start-up to the drawn menu (median of %d): %8.3f ms\n", runs, median(door) * 1e3);
    std::printf("baseline: start and end /bin/true:        %8.3f ms\n", median(trivial) * 1e3);
    std::string rm = "rm -rf '" + gallery + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
