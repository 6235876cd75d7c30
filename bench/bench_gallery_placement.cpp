// Placing new pictures in a full gallery and an almost empty one, side by
// side in one run:
// - one placement (a hidden copy written, then numbered under the gallery
//   lock, as glyimport and the door's uploads do it), each in a process of
//   its own: processor time with 9,000 pictures against 10;
// - 16 such processes released at once against one alone, on 9,000
//   pictures: wall time from the release until the last has ended;
// - glyimport of a folder of 10,000 tiny pieces into a gallery holding only
//   its information picture, against one of 1,000 (the gallery stops at
//   art number 9999, so the big run ends with the full-gallery refusal).
//
// - beside them, the disk's own floor: 16 processes that only write a file
//   of the same size and sync it, against one.  A placement syncs its copy
//   (nothing less keeps an upload whole), so its 16-to-one figure cannot go
//   below this one on the same disk.
//
//   bench_gallery_placement [--runs N] [--members SMALL BIG] [--no-import]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "gallery/gallery.h"

namespace {

using bench::Clock;
using bench::median;
using bench::since;

double cpu_of(const rusage& ru) {
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void put(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A gallery of `pictures` art files with their records and a glyphora.cfg
// that takes uploads live.
std::string make_gallery(const std::string& root, const char* name, unsigned pictures) {
    std::string dir = root + "/" + name;
    ::mkdir(dir.c_str(), 0777);
    ::mkdir((dir + "/work").c_str(), 0777);
    std::string data;
    for (unsigned n = 1; n <= pictures; n++) {
        put(dir + "/" + std::to_string(n), "\x1b[0mart " + std::to_string(n) + "\r\n");
        if (n < 2) continue;
        gallery_fill_placeholder(n);
        data.append(reinterpret_cast<const char*>(&current_record), sizeof current_record);
    }
    put(dir + "/ANSI.DAT", data);
    GalleryConfig cfg{};
    std::snprintf(cfg.work_dir, sizeof cfg.work_dir, "%s/work", dir.c_str());
    cfg.uploads_live = 1;
    put(dir + "/glyphora.cfg", std::string(reinterpret_cast<const char*>(&cfg), sizeof cfg));
    return dir;
}

// A child that places one picture in `gallery` once the gate's read end
// can be read (its write end closed); its pid.
pid_t start_placer(const std::string& gallery, const int gate[2], unsigned tag) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(gate[1]);
    char c;
    if (read(gate[0], &c, 1) < 0) _exit(2);
    if (chdir(gallery.c_str()) != 0) _exit(3);
    std::string bytes = "\x1b[0mplaced " + std::to_string(getpid()) + " " + std::to_string(tag) + "\r\n";
    std::string temp;
    if (!gallery_write_temp(bytes.data(), bytes.size(), &temp)) _exit(4);
    char target[16];
    _exit(gallery_place_temp(temp, false, target) == Placement::placed ? 0 : 5);
}

// A child that, once released, only writes and syncs a file of a
// placement's size in `dir`: what the disk alone costs a placement.
pid_t start_bare_writer(const std::string& dir, const int gate[2], unsigned tag) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    close(gate[1]);
    char c;
    if (read(gate[0], &c, 1) < 0) _exit(2);
    std::string bytes = "\x1b[0mplaced " + std::to_string(getpid()) + " " + std::to_string(tag) + "\r\n";
    std::string path = dir + "/.bare." + std::to_string(getpid());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0 && write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size()) && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    unlink(path.c_str());
    _exit(ok ? 0 : 4);
}

struct Ended {
    double wall = 0;  // from the release to the last end
    double cpu = 0;   // processor time of all of them
    bool ok = true;
};

Ended place_at_once(const std::string& gallery, int count, unsigned* tag, bool bare = false) {
    int gate[2];
    if (pipe(gate) != 0) std::exit(1);
    std::vector<pid_t> pids;
    for (int i = 0; i < count; i++)
        pids.push_back(bare ? start_bare_writer(gallery, gate, (*tag)++) : start_placer(gallery, gate, (*tag)++));
    close(gate[0]);
    usleep(20000);  // every child at its read
    Ended e;
    auto t = Clock::now();
    close(gate[1]);
    for (pid_t p : pids) {
        int status = 0;
        rusage ru{};
        if (wait4(p, &status, 0, &ru) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) e.ok = false;
        e.cpu += cpu_of(ru);
    }
    e.wall = since(t);
    return e;
}

struct Run {
    double wall = 0, cpu = 0;
    int status = -1;
};

Run run_glyimport(const std::string& gallery, const std::string& pack) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(gallery.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string program = std::string(GLYPHORA_BIN_DIR) + "/glyimport";
        execl(program.c_str(), "glyimport", pack.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    Run r;
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    r.wall = since(t);
    r.cpu = cpu_of(ru);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string make_pack(const std::string& root, unsigned members) {
    std::string dir = root + "/pack" + std::to_string(members);
    ::mkdir(dir.c_str(), 0777);
    char name[32];
    for (unsigned i = 0; i < members; i++) {
        std::snprintf(name, sizeof name, "/P%05u.ANS", i);
        put(dir + name, "\x1b[0;3" + std::to_string(i % 8) + "mpiece " + std::to_string(i) + "\r\n");
    }
    return dir;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    int runs = 15;
    unsigned small = 1000, big = 10000;
    bool import = true;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
        if (std::strcmp(argv[i], "--members") == 0 && i + 2 < argc) {
            small = unsigned(std::atoi(argv[++i]));
            big = unsigned(std::atoi(argv[++i]));
        }
        if (std::strcmp(argv[i], "--no-import") == 0) import = false;
    }
    char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    std::string few = make_gallery(root, "few", 10), full = make_gallery(root, "full", 9000);

    unsigned tag = 0;
    std::vector<double> one_few, one_full, alone, sixteen, alone_few, sixteen_few, bare_one, bare_sixteen;
    // Two rounds by turns, their figures (the processor time or the wall
    // time of each) added to the lists given.
    auto by_turns = [&](const std::string& a, int a_count, const std::string& b, int b_count, bool cpu,
                        std::vector<double>* a_out, std::vector<double>* b_out) {
        Ended x = place_at_once(a, a_count, &tag), y = place_at_once(b, b_count, &tag);
        if (!x.ok || !y.ok) {
            std::fprintf(stderr, "a placement failed\n");
            std::exit(1);
        }
        a_out->push_back(cpu ? x.cpu : x.wall);
        b_out->push_back(cpu ? y.cpu : y.wall);
    };
    for (int i = 0; i < runs; i++) by_turns(few, 1, full, 1, true, &one_few, &one_full);
    for (int i = 0; i < std::max(3, runs / 3); i++) {
        by_turns(full, 1, full, 16, false, &alone, &sixteen);
        by_turns(few, 1, few, 16, false, &alone_few, &sixteen_few);
        Ended x = place_at_once(full, 1, &tag, true), y = place_at_once(full, 16, &tag, true);
        if (!x.ok || !y.ok) {
            std::fprintf(stderr, "a bare write failed\n");
            std::exit(1);
        }
        bare_one.push_back(x.wall);
        bare_sixteen.push_back(y.wall);
    }
    std::printf("one placement, processor time (median of %d):\n", runs);
    std::printf("  10 pictures:      %8.3f ms\n", median(one_few) * 1e3);
    std::printf("  9,000 pictures:   %8.3f ms   ratio %.2f\n", median(one_full) * 1e3,
                median(one_full) / median(one_few));
    std::printf("placements at once on 9,000 pictures, wall time:\n");
    std::printf("  one:              %8.3f ms\n", median(alone) * 1e3);
    std::printf("  16:               %8.3f ms   ratio %.2f\n", median(sixteen) * 1e3, median(sixteen) / median(alone));
    std::printf("the same on 10 pictures: one %.3f ms, 16 %.3f ms, ratio %.2f\n", median(alone_few) * 1e3,
                median(sixteen_few) * 1e3, median(sixteen_few) / median(alone_few));
    std::printf("the disk's floor, a bare write and sync: one %.3f ms, 16 %.3f ms, ratio %.2f\n",
                median(bare_one) * 1e3, median(bare_sixteen) * 1e3, median(bare_sixteen) / median(bare_one));

    if (import) {
        std::string pack_small = make_pack(root, small), pack_big = make_pack(root, big);
        std::string g_small = make_gallery(root, "import-small", 1), g_big = make_gallery(root, "import-big", 1);
        Run s = run_glyimport(g_small, pack_small);
        Run b = run_glyimport(g_big, pack_big);
        std::printf("glyimport into a gallery of picture 1 alone (wall, processor):\n");
        std::printf("  %5u pieces:     %8.3f s  %8.3f s  (exit %d)\n", small, s.wall, s.cpu, s.status);
        std::printf("  %5u pieces:     %8.3f s  %8.3f s  (exit %d)   ratio %.2f wall, %.2f processor\n", big, b.wall,
                    b.cpu, b.status, b.wall / s.wall, b.cpu / s.cpu);
    }
    std::string rm = "rm -rf '" + root + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
