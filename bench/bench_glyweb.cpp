// glyweb's figures, each beside its baseline from the same run:
// - one render per piece (the demo's pieces, in-process, thumbnail
//   included) against the ansilove command on the same pieces, the command's
//   own start (ansilove -v) taken off;
// - a run with nothing new on a gallery of 9,000 pieces against one of 10,
//   next to the directory walk (a stat of every piece) it cannot do without.
//   bench_glyweb [--quick]
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "tools/glyweb/glyweb.h"

namespace {

std::string slurp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::string bytes;
    if (!f) return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

void put(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::exit(1);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

double run(const std::vector<std::string>& args, const std::string& cwd) {
    auto t = bench::Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_glyweb: %s failed\n", args[0].c_str());
        std::exit(1);
    }
    return bench::since(t);
}

std::string make_gallery(const std::string& root, const char* name, int pieces) {
    std::string dir = root + "/" + name;
    mkdir(dir.c_str(), 0755);
    put(dir + "/1", "Information\r\n\x1a");
    std::string dat;
    for (int n = 2; n < pieces + 2; n++) {
        put(dir + "/" + std::to_string(n), "\x1b[1;3" + std::to_string(n % 8) + "mPiece " + std::to_string(n) + "\r\n");
        std::string record = std::to_string(n);
        record.resize(111, '\0');
        dat += record;
    }
    put(dir + "/ANSI.DAT", dat);
    return dir;
}

// The walk no run can do without: a look at every piece, in the gallery as
// glyweb looks (the names relative to it).
double walk(const std::string& dir, int pieces) {
    auto t = bench::Clock::now();
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    struct stat st {};
    for (int n = 1; n < pieces + 2; n++) fstatat(fd, std::to_string(n).c_str(), &st, 0);
    close(fd);
    return bench::since(t);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    int rounds = quick ? 3 : 20;
    std::string glyweb = std::string(GLYPHORA_BIN_DIR) + "/glyweb";

    // One render per piece.
    std::vector<std::string> pieces;
    for (int n = 2; n <= 5; n++) pieces.push_back(std::string(GLYPHORA_SOURCE_DIR) + "/demo/" + std::to_string(n));
    double ours = 0, with_thumbs = 0, theirs = 0, start = 0;
    for (int r = 0; r < rounds; r++) {
        for (const std::string& p : pieces) {
            std::string bytes = slurp(p);
            WebRender out;
            std::string error;
            auto t = bench::Clock::now();
            if (!glyweb_render(bytes, &out, &error, false)) return 1;
            ours += bench::since(t);
            t = bench::Clock::now();
            if (!glyweb_render(bytes, &out, &error)) return 1;
            with_thumbs += bench::since(t);
            theirs += run({"ansilove", "-S", "-q", "-t", "ans", "-o", "/tmp/bench_glyweb.png", p}, "");
            start += run({"ansilove", "-v"}, "");
        }
    }
    unlink("/tmp/bench_glyweb.png");
    double per = double(rounds) * double(pieces.size());
    double command = (theirs - start) / per;
    std::printf("render per piece: glyweb %.3f ms, ansilove %.3f ms without its start (%.3f ms with it): %.2fx; "
                "glyweb with its thumbnail %.3f ms: %.2fx\n",
                ours / per * 1e3, command * 1e3, theirs / per * 1e3, (ours / per) / command, with_thumbs / per * 1e3,
                (with_thumbs / per) / command);

    // A run with nothing new, 9,000 pieces against 10.
    char tmpl[] = "/tmp/bench-glyweb.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;
    int big_count = quick ? 900 : 9000;
    std::string small = make_gallery(root, "small", 10), big = make_gallery(root, "big", big_count);
    run({glyweb, root + "/small-site"}, small);
    run({glyweb, root + "/big-site"}, big);
    double small_t = 0, big_t = 0, small_walk = 0, big_walk = 0;
    for (int r = 0; r < rounds; r++) {
        small_t += run({glyweb, root + "/small-site"}, small);
        big_t += run({glyweb, root + "/big-site"}, big);
        small_walk += walk(small, 10);
        big_walk += walk(big, big_count);
    }
    std::printf("nothing new: %d pieces %.2f ms, 10 pieces %.2f ms: %.2fx; the walk of %d pieces alone %.2f ms; "
                "without it %.2fx\n",
                big_count, big_t / rounds * 1e3, small_t / rounds * 1e3, big_t / small_t, big_count,
                big_walk / rounds * 1e3, (big_t - big_walk) / (small_t - small_walk));
    std::string rm = "rm -rf '" + root + "'";
    return std::system(rm.c_str()) == 0 ? 0 : 1;
}
