// The scene's screens on a large gallery against a small one: the real
// glyphdoor with the extras on, its caller on a socket pair, timed from fork
// to the drawn main menu (the index opened and found in line; and with the
// extras off, the classic start the index adds to), from B A to
// the first page of artists, and from a search's Enter to its first page of
// hits; on galleries of 10 and 9,000 pieces with SAUCE records, in one run,
// with the large one's medians as ratios of the small one's.
//
//   bench_scene [--runs N]   (default 5)
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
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


std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

bool write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A gallery of `pieces` pictures after the information picture: 300 artists,
// 40 groups, 30 years, each piece with its SAUCE record and ANSI.DAT record.
bool make_gallery(const std::string& dir, int pieces) {
    std::string copy = "cp -r '" GLYPHORA_SOURCE_DIR "/demo/.' '" + dir + "/' && rm -f '" + dir +
                       "'/[2-9] && mkdir -p '" + dir + "/work'";
    if (std::system(copy.c_str()) != 0) return false;
    std::string records;
    for (int n = 2; n <= pieces + 1; n++) {
        std::string title = "Piece number " + std::to_string(n);
        std::string artist = "Artist" + std::to_string(n % 300), group = "Group" + std::to_string(n % 40);
        std::string date = std::to_string(1990 + n % 30) + "0412";
        std::string sauce = "SAUCE00" + pad(title, 35) + pad(artist, 20) + pad(group, 20) + date;
        sauce += std::string("\x00\x01\x00\x00\x01\x01", 6) + std::string(8, '\0') + '\x01' + std::string(23, '\0');
        if (!write_file(dir + "/" + std::to_string(n), bench::make_picture(400) + "\x1a" + sauce)) return false;
        std::string record(111, '\0');
        std::string number = std::to_string(n);
        std::memcpy(record.data(), number.data(), number.size());
        std::string description = title + " by " + artist + "/" + group;
        std::memcpy(record.data() + 5, description.data(), description.size());
        records += record;
    }
    return write_file(dir + "/ANSI.DAT", records) &&
           write_file(dir + "/DOOR.SYS", "COM1:\r\n2400\r\n8\r\n1\r\n19200\r\nY\r\nN\r\nN\r\nN\r\nJOHN SMITH\r\n"
                                         "DALLAS\r\n\r\n\r\n\r\n20\r\n5\r\n12/31/69\r\n3600\r\n60\r\nGR\r\n23\r\n");
}

struct Door {
    pid_t pid = -1;
    int fd = -1;
    std::string seen;
};

bool read_until(Door& d, const char* needle, int timeout_ms = 20000) {
    auto t = Clock::now();
    while (d.seen.find(needle) == std::string::npos) {
        int left = timeout_ms - int(since(t) * 1000);
        if (left <= 0) return false;
        pollfd p{d.fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) return false;
        char buf[65536];
        ssize_t n = read(d.fd, buf, sizeof buf);
        if (n <= 0) return false;
        d.seen.append(buf, size_t(n));
    }
    return true;
}

bool send(Door& d, const char* keys) {
    d.seen.clear();
    return write(d.fd, keys, std::strlen(keys)) == ssize_t(std::strlen(keys));
}

bool start(Door& d, const std::string& dir, const char* extras) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return false;
    d.pid = fork();
    if (d.pid == 0) {
        dup2(sv[1], 0);
        dup2(sv[1], 1);
        close(sv[0]);
        close(sv[1]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        setenv("GLYPHDOOR_EXTRAS", extras, 1);
        std::string door = std::string(GLYPHORA_BIN_DIR) + "/glyphdoor";
        execl(door.c_str(), "glyphdoor", (dir + "/DOOR.SYS").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(sv[1]);
    d.fd = sv[0];
    if (!read_until(d, "\x1b[6n") || !send(d, "\x1b[1;1R")) return false;
    // With the extras on the door asks who the terminal is, ending with a
    // second cursor request: a terminal that answers only that costs one
    // round trip.
    return std::strcmp(extras, "1") != 0 || (read_until(d, "\x1b[6n") && send(d, "\x1b[1;1R"));
}

void stop(Door& d) {
    if (d.fd >= 0) close(d.fd);
    int status = 0;
    auto t = Clock::now();
    while (waitpid(d.pid, &status, WNOHANG) == 0) {
        if (since(t) > 10) {
            kill(d.pid, SIGKILL);
            waitpid(d.pid, &status, 0);
            break;
        }
        usleep(10000);
    }
}

struct Figures {
    std::vector<double> start, classic_start, browse, search;
};

// The highlight of S is the last thing the menu draws.
const char kMenuDrawn[] = "\x1b[5;4H[S]";
const char kPageDrawn[] = "Quit\x1b[0;34m: ";

bool one_run(const std::string& dir, Figures* f) {
    Door classic;
    auto t = Clock::now();
    bool ok = start(classic, dir, "0") && read_until(classic, kMenuDrawn);
    f->classic_start.push_back(since(t));
    stop(classic);
    Door d;
    t = Clock::now();
    ok = ok && start(d, dir, "1") && read_until(d, kMenuDrawn);
    f->start.push_back(since(t));
    ok = ok && send(d, "b") && read_until(d, "Back to the Main Menu");
    t = Clock::now();
    ok = ok && send(d, "a") && read_until(d, kPageDrawn);
    f->browse.push_back(since(t));
    ok = ok && send(d, "q\r") && read_until(d, "Back to the Main Menu") && send(d, "s") && read_until(d, "for: ");
    t = Clock::now();
    ok = ok && send(d, "number 1\r") && read_until(d, kPageDrawn);
    f->search.push_back(since(t));
    stop(d);
    return ok;
}
}  // namespace

int main(int argc, char** argv) {
    int runs = 5;
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));

    const int sizes[2] = {10, 9000};
    std::string dirs[2];
    Figures figures[2];
    for (int s = 0; s < 2; s++) {
        char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
        if (!mkdtemp(tmpl)) return 1;
        dirs[s] = tmpl;
        if (!make_gallery(dirs[s], sizes[s])) return 1;
        Figures first;  // the index made from the gallery, not timed
        if (!one_run(dirs[s], &first)) {
            std::fprintf(stderr, "the door did not get through the scene's screens\n");
            return 1;
        }
    }
    // Alternating, so a busy moment of the machine falls on both sizes.
    for (int i = 0; i < runs; i++)
        for (int s = 0; s < 2; s++)
            if (!one_run(dirs[s], &figures[s])) return 1;

    struct Row {
        const char* what;
        std::vector<double> Figures::*figure;
    };
    const Row rows[] = {{"start to the menu, extras off", &Figures::classic_start},
                        {"start to the menu, extras on", &Figures::start},
                        {"B A to the first page of artists", &Figures::browse},
                        {"a search to its first page", &Figures::search}};
    std::printf("%-34s %10s %10s %7s   (medians of %d)\n", "", "10 pieces", "9000", "ratio", runs);
    for (const Row& r : rows) {
        double small = median(figures[0].*r.figure), large = median(figures[1].*r.figure);
        std::printf("%-34s %7.2f ms %7.2f ms %6.2fx\n", r.what, small * 1e3, large * 1e3, large / small);
    }
    for (const std::string& d : dirs) std::system(("rm -rf '" + d + "'").c_str());
    return 0;
}
