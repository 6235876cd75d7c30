// A real glyphdoor with its caller on a local socket pair, for benchmarks
// that run many of them: a scratch gallery of its own (the demo, DOOR.SYS on
// COM1 with the line on standard input and output), the door started there
// with settings of the benchmark's choosing, and the caller's reader that
// answers the ANSI probe.  Header-only, like bench_common.h.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace bench {

// The main menu's last drawing: the highlight put on its first item.
inline constexpr char kMenuDrawn[] = "\x1b[1;37m\x1b[5;4H[S]";

inline std::string example_door_sys() {
    const char* lines[] = {
        "COM1:", "2400", "8", "1", "19200", "Y", "N", "N", "N", "JOHN SMITH", "DALLAS", "214 555-1212",
        "214 555-1213", "SECRET", "20", "5", "12/19/26", "3600", "60", "GR", "23", "N", "1", "1",
        "12/31/99", "5", "Z", "0", "0", "0", "9999", "01/01/70", "C:\\BBS", "C:\\BBS", "SYSOP", "JOHN",
        "00:00", "N", "Y", "N", "7", "0", "12/19/26", "00:00", "00:00", "0", "0", "0", "0", "none", "0", "0",
    };
    std::string out;
    for (const char* l : lines) out += std::string(l) + "\r\n";
    return out;
}

// A copy of the demo gallery in dir, with a work folder and DOOR.SYS.
inline bool make_gallery(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy(fs::path(GLYPHORA_SOURCE_DIR) / "demo", dir, fs::copy_options::recursive, ec);
    if (ec) return false;
    fs::create_directories(dir / "work", ec);
    std::ofstream(dir / "DOOR.SYS", std::ios::binary) << example_door_sys();
    return !ec;
}

struct DoorRun {
    pid_t pid = -1;
    int line = -1;  // the caller's end of the socket pair
};

// The door binary at path, started in gallery with each name=value of env
// set, the caller's line on a socket pair.
inline DoorRun start_door(const std::string& door, const std::filesystem::path& gallery,
                          const std::vector<std::pair<std::string, std::string>>& env) {
    DoorRun run;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return run;
    run.pid = fork();
    if (run.pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        setsid();
        if (chdir(gallery.c_str()) != 0) _exit(127);
        unsetenv("GLYPHDOOR_CONSOLE");
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        std::string drop = (gallery / "DOOR.SYS").string();
        execl(door.c_str(), door.c_str(), drop.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    run.line = sv[0];
    return run;
}

// The door's ANSI probe in what the caller has seen is answered at once, as
// an ANSI terminal does, and taken out of it.
inline void answer_probe(int fd, std::string& seen) {
    if (size_t at = seen.find("\x1b[6n"); at != std::string::npos) {
        ssize_t w = write(fd, "\x1b[1;1R", 6);
        (void)w;
        seen.erase(at, 4);
    }
}

// Reads what the door sends until `until` has been seen (answering the ANSI
// probe on the way); false on a time-out or the end of the line.
inline bool read_until(int fd, const std::string& until, int timeout_ms) {
    char buf[4096];
    std::string seen;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        struct pollfd f = {fd, POLLIN, 0};
        if (poll(&f, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, size_t(n));
        answer_probe(fd, seen);
        if (seen.find(until) != std::string::npos) return true;
        if (seen.size() > 4 * until.size() + 64) seen.erase(0, seen.size() - until.size());
    }
    return false;
}

// A sysop terminal: a pseudo-terminal whose master side is read, and
// thrown away, as fast as the door writes it.
struct Console {
    int master = -1;
    std::string slave_name;
    std::atomic<bool> stop{false};
    std::thread reader;

    bool open() {
        int slave = -1;
        char name[256] = {};
        struct winsize ws {};
        ws.ws_row = 25;
        ws.ws_col = 80;
        if (openpty(&master, &slave, name, nullptr, &ws) != 0) return false;
        close(slave);  // the door opens it by name
        slave_name = name;
        reader = std::thread([this] {
            char buf[1 << 16];
            while (!stop.load()) {
                struct pollfd f = {master, POLLIN, 0};
                if (poll(&f, 1, 50) <= 0) continue;
                if (read(master, buf, sizeof buf) < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) break;
            }
        });
        return true;
    }
    ~Console() {
        stop.store(true);
        if (reader.joinable()) reader.join();
        if (master >= 0) close(master);
    }
};

}  // namespace bench
