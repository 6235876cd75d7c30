// The caller's line, measured on the real glyphdoor with the caller on a
// local socket pair:
//
//   bench_line [--wait-seconds N] [--rounds R]   (defaults 60 and 3)
//
// 1. Bytes per second of a 1 MiB picture shown to the caller (from the
//    caller's "1" + Enter in the viewer to the picture's last byte), next to
//    `cat` of the same file into a socket read by the same reader: the best
//    of R rounds each.
// 2. Processor time of a door waiting N seconds at the main menu for its
//    caller, as a share of one core (goal: under 1%).
// 3. Peak memory (ru_maxrss) of the door run, picture included.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

const char kEndMark[] = "\x1b[0m<<END OF PICTURE>>";

struct Child {
    pid_t pid = -1;
    int line = -1;  // our end of the socket pair
};

Child spawn(const std::vector<std::string>& argv, const std::string& cwd, bool door) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::exit(2);
    Child c;
    c.pid = fork();
    if (c.pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(sv[0]);
        close(sv[1]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        if (door) {
            setenv("GLYPHDOOR_CLOCK", "2026-12-20 22:30:00", 1);
            unsetenv("GLYPHDOOR_CONSOLE");
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(sv[1]);
    c.line = sv[0];
    return c;
}

// The reader both measurements share: everything that arrives, until the
// text `until` has been seen (answering the door's ANSI probe on the way).
bool read_until(int fd, std::string& seen, const std::string& until, int timeout_ms, size_t* total = nullptr) {
    static char buf[1 << 16];
    auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    size_t keep = until.size() + 8;
    while (Clock::now() < end) {
        struct pollfd f = {fd, POLLIN, 0};
        if (poll(&f, 1, 100) <= 0) continue;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        if (total) *total += size_t(n);
        seen.append(buf, size_t(n));
        if (seen.find("\x1b[6n") != std::string::npos) {
            ssize_t w = write(fd, "\x1b[1;1R", 6);
            (void)w;
            seen.erase(seen.find("\x1b[6n"), 4);
        }
        if (seen.find(until) != std::string::npos) return true;
        if (seen.size() > keep * 4) seen.erase(0, seen.size() - keep);
    }
    return false;
}

double cpu_seconds_of(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    size_t close_paren = s.rfind(')');
    if (close_paren == std::string::npos) return 0;
    std::vector<std::string> fields;
    size_t i = close_paren + 2;
    while (i < s.size()) {
        size_t sp = s.find(' ', i);
        if (sp == std::string::npos) sp = s.size();
        fields.push_back(s.substr(i, sp - i));
        i = sp + 1;
    }
    // Fields from "state" on: utime is the 12th, stime the 13th.
    if (fields.size() < 13) return 0;
    return double(std::atol(fields[11].c_str()) + std::atol(fields[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

std::string door_sys() {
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

}  // namespace

int main(int argc, char** argv) {
    int wait_seconds = 60, rounds = 3;
    for (int i = 1; i + 1 < argc; i++) {
        if (std::strcmp(argv[i], "--wait-seconds") == 0) wait_seconds = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
    }
    signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    fs::path dir = tmpl;
    fs::copy(fs::path(GLYPHORA_SOURCE_DIR) / "demo", dir, fs::copy_options::recursive);
    fs::create_directories(dir / "work");
    std::string line;
    for (int i = 0; i < 78; i++) line += char('!' + i % 90);
    line += "\r\n";
    std::string picture;
    while (picture.size() + line.size() + sizeof kEndMark < (1u << 20)) picture += line;
    picture += kEndMark;
    {
        std::ofstream(dir / "1", std::ios::binary) << picture;
        std::ofstream(dir / "DOOR.SYS", std::ios::binary) << door_sys();
    }
    const std::string door_bin = std::string(GLYPHORA_BIN_DIR) + "/glyphdoor";
    const std::string drop = (dir / "DOOR.SYS").string();

    // --- 1: the picture, and cat of the same file
    double best_door = 0, best_cat = 0;
    for (int r = 0; r < rounds; r++) {
        Child c = spawn({"/bin/cat", (dir / "1").string()}, "", false);
        std::string seen;
        size_t total = 0;
        auto t0 = Clock::now();
        bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 30000, &total);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        close(c.line);
        waitpid(c.pid, nullptr, 0);
        if (ok && double(total) / s > best_cat) best_cat = double(total) / s;
    }
    struct rusage door_usage {};
    for (int r = 0; r < rounds; r++) {
        Child c = spawn({door_bin, drop}, dir.string(), true);
        std::string seen;
        if (!read_until(c.line, seen, "Quit back to BBS", 20000)) {
            std::fprintf(stderr, "the door did not reach its menu\n");
            return 1;
        }
        ssize_t w = write(c.line, "V", 1);
        seen.clear();
        read_until(c.line, seen, "Show which ANSi?", 10000);
        seen.clear();
        size_t total = 0;
        auto t0 = Clock::now();
        w = write(c.line, "1\r", 2);
        (void)w;
        bool ok = read_until(c.line, seen, "<<END OF PICTURE>>", 60000, &total);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (ok && double(total) / s > best_door) best_door = double(total) / s;
        close(c.line);
        int status = 0;
        wait4(c.pid, &status, 0, &door_usage);
    }
    std::printf("1 MiB picture to the caller: %8.1f MB/s   cat into a socket: %8.1f MB/s   (%.0f%%)\n",
                best_door / 1e6, best_cat / 1e6, best_cat > 0 ? 100.0 * best_door / best_cat : 0.0);
    std::printf("peak memory of a door run with the picture: %ld KiB\n", door_usage.ru_maxrss);

    // --- 2: waiting at the main menu
    {
        Child c = spawn({door_bin, drop}, dir.string(), true);
        std::string seen;
        if (!read_until(c.line, seen, "Quit back to BBS", 20000)) return 1;
        double before = cpu_seconds_of(c.pid);
        auto t0 = Clock::now();
        sleep(unsigned(wait_seconds));
        double after = cpu_seconds_of(c.pid);
        double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        std::printf("waiting %d s at the main menu: %.3f s of processor time, %.3f%% of one core (goal < 1%%)\n",
                    wait_seconds, after - before, 100.0 * (after - before) / wall);
        close(c.line);
        waitpid(c.pid, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
