// Looking up names that are missing as written in a directory of 10,000 files:
// a missing name (ANSIDAT.ANS) and one found in another case (ansi.dat for
// ANSI.DAT), through dos_exists.  Each is timed while every lookup still has
// to read the directory (its last change too recent to trust a kept scan) and
// again once the directory has been left alone for a few seconds, next to a
// plain stat() of the missing name in the same run.  Two directories: a
// gallery's (numbered art files, a few named ones) and one where every file
// has a name with letters.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "bench/bench_common.h"
#include "platform/platform.h"
#include "platform/dos/dos.h"

namespace {

using bench::Clock;
using bench::since;

struct timespec scan_stamp = {};
struct timespec stamp_clock() { return scan_stamp; }

void put(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        std::exit(1);
    }
    std::fputs("\x1b[0mart", f);
    std::fclose(f);
}

// Microseconds per call of f, over n calls.
template <class F>
double per_call_us(int n, F f) {
    auto t = Clock::now();
    for (int i = 0; i < n; i++) f();
    return since(t) * 1e6 / n;
}

void run(const char* title, const std::string& dir) {
    std::string missing = dir + "/ANSIDAT.ANS", folded = dir + "/ansi.dat";
    struct stat st;
    double stat_us = per_call_us(20000, [&] { (void)!::stat(missing.c_str(), &st); });

    // Stamped in the instant of the directory's last change: never trusted.
    if (::stat(dir.c_str(), &st) != 0) std::exit(1);
    scan_stamp = st.st_ctim;
    files_set_scan_clock(stamp_clock);
    unsigned long reads = files_scan_count();
    double miss_scan_us = per_call_us(200, [&] { (void)dos_exists(missing.c_str()); });
    double fold_scan_us = per_call_us(200, [&] { (void)dos_exists(folded.c_str()); });
    unsigned long scan_reads = files_scan_count() - reads;
    files_set_scan_clock(nullptr);

    // With the real clock, once the directory is a few seconds old.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    reads = files_scan_count();
    double miss_us = per_call_us(20000, [&] { (void)dos_exists(missing.c_str()); });
    double fold_us = per_call_us(20000, [&] { (void)dos_exists(folded.c_str()); });
    unsigned long cached_reads = files_scan_count() - reads;

    std::printf("%s\n", title);
    std::printf("  baseline: stat() of the missing name:     %9.2f us\n", stat_us);
    std::printf("  missing name, directory read every time:  %9.2f us  (%lu reads for 400 lookups)\n",
                miss_scan_us, scan_reads);
    std::printf("  other case, directory read every time:    %9.2f us\n", fold_scan_us);
    std::printf("  missing name, directory left alone:       %9.2f us  (%lu reads for 40000 lookups)\n", miss_us,
                cached_reads);
    std::printf("  other case, directory left alone:         %9.2f us\n", fold_us);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/glybenchlookupXXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string root = tmpl;

    std::string gallery = root + "/gallery", named = root + "/named";
    ::mkdir(gallery.c_str(), 0777);
    ::mkdir(named.c_str(), 0777);
    for (int n = 1; n <= 9999; n++) put(gallery + "/" + std::to_string(n));
    put(gallery + "/ANSI.DAT");
    for (int n = 1; n <= 9999; n++) put(named + "/PIC" + std::to_string(n) + ".ANS");
    put(named + "/ANSI.DAT");

    run("gallery: 9999 numbered art files and ANSI.DAT", gallery);
    run("10,000 files, every name with letters", named);

    std::string cmd = "rm -rf '" + root + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
