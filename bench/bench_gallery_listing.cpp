// Listing every record of a full gallery: 9999 art files and 9998 records in
// ANSI.DAT, the default form from the start, Enter at each of the ~526 page
// prompts, with the local screen on; next to `cat ANSI.DAT > /dev/null` in
// the same run.  Counting the art files is timed on its own, and the list is
// run a second time with the header screen present.
//
// Then a gallery of 9,000 pictures against one of 10, each with the lock
// file the door's start makes, in processor time of this thread, by turns:
// a listing that starts at the newest record (the search through ANSI.DAT
// for it; 1,000 of them timed together, as the kernel counts a thread's time
// in ticks of a few milliseconds), and a listing page (the whole listing
// over its pages) while another process keeps making and removing files in
// the gallery directory, as other nodes do with their logs, queue lists and
// hidden copies.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>

#include "bench/bench_gallery_kit.h"

using namespace bench_gallery;

namespace {

double thread_cpu() {
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

void fill_gallery(const Scratch& dir, unsigned pictures) {
    std::string data;
    for (unsigned n = 1; n <= pictures; n++) {
        dir.write(std::to_string(n), "\x1b[0mart");
        if (n < 2) continue;
        gallery_fill_placeholder(n);
        data.append(reinterpret_cast<const char*>(&current_record), sizeof current_record);
    }
    dir.write("ANSI.DAT", data);
}

unsigned long page_prompts = 0;
void count_pages(const char* bytes, size_t n) {
    if (std::string_view(bytes, n).find("Quit Viewing Descriptions") != std::string_view::npos) page_prompts++;
    answer_cues(bytes, n);
}

// Processor time of `times` listings in `dir` from the entry typed; the
// pages they showed in *pages.  (The kernel counts a thread's time in ticks
// of a few milliseconds, so short listings are timed together.)
double list_from(const Scratch& dir, const char* entry, unsigned long* pages, int times = 1) {
    if (chdir(dir.path.c_str()) != 0) std::exit(1);
    // As the door's start leaves the gallery: its lock file made.
    gallery_remove_stale_copies();
    gallery_count_art();
    cues() = {{"Start Listing at which number?", entry},
              {"\x1b[3D", "d"},
              {"Quit Viewing Descriptions", "\r"},
              {"Press any key", "x"}};
    door_line_tap = count_pages;
    page_prompts = 0;
    double t = thread_cpu();
    for (int i = 0; i < times; i++) gallery_list_descriptions();
    double took = thread_cpu() - t;
    door_line_tap = answer_cues;
    if (pages) *pages = page_prompts + static_cast<unsigned long>(times);
    return took;
}

// Another process making and removing files in dir until killed.
pid_t start_churn(const std::string& dir) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    for (unsigned i = 0;; i++) {
        std::string name = dir + (i % 2 ? "/ANSITAG-node7.LST" : "/.glycopy.1." + std::to_string(i));
        FILE* f = std::fopen(name.c_str(), "wb");
        if (f) std::fclose(f);
        usleep(300);
        unlink(name.c_str());
    }
}

void compare_galleries() {
    Scratch few, full;
    fill_gallery(few, 10);
    fill_gallery(full, 9000);
    std::vector<double> search_few, search_full;
    for (int i = 0; i < 7; i++) {
        search_few.push_back(list_from(few, "10\r", nullptr, 1000) / 1000);
        search_full.push_back(list_from(full, "9000\r", nullptr, 1000) / 1000);
    }
    pid_t churn_few = start_churn(few.path), churn_full = start_churn(full.path);
    std::vector<double> page_few, page_full;
    for (int i = 0; i < 5; i++) {
        unsigned long pages = 0;
        double t = list_from(few, "\r", &pages, 400);
        page_few.push_back(t / double(pages));
        t = list_from(full, "\r", &pages);
        page_full.push_back(t / double(pages));
    }
    for (pid_t p : {churn_few, churn_full}) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    std::printf("listing from the newest record, 10 pictures:     %8.3f ms\n", bench::median(search_few) * 1e3);
    std::printf("listing from the newest record, 9,000 pictures:  %8.3f ms   ratio %.2f\n",
                bench::median(search_full) * 1e3, bench::median(search_full) / bench::median(search_few));
    std::printf("a listing page with files churning, 10 pictures: %8.3f ms\n", bench::median(page_few) * 1e3);
    std::printf("the same, 9,000 pictures:                        %8.3f ms   ratio %.2f\n",
                bench::median(page_full) * 1e3, bench::median(page_full) / bench::median(page_few));
}

}  // namespace

int main() {
    start_kit();
    Scratch dir;
    fill_gallery(dir, kMaxArtNumber);
    std::string data = dir.read("ANSI.DAT");

    auto t = Clock::now();
    gallery_count_art();
    double count_s = since(t);

    cues() = {{"Start Listing at which number?", "\r"},
              {"\x1b[3D", "d"},
              {"Quit Viewing Descriptions", "\r"},
              {"Press any key", "x"}};
    line_bytes() = 0;
    t = Clock::now();
    gallery_list_descriptions();
    double list_s = since(t);
    // Again with the header screen present: the page prompt shows it
    // unchecked, and a missing one is looked for under every spelling.
    dir.write("ANSIDAT.ANS", "\x1b[0mheader\r\n");
    uint64_t first_bytes = line_bytes();
    line_bytes() = 0;
    t = Clock::now();
    gallery_list_descriptions();
    double header_s = since(t);
    double cat_s = run_cat(dir.path + "/ANSI.DAT");

    std::printf("art count of %u files:            %8.3f ms\n", unsigned(art_count), count_s * 1e3);
    std::printf("listing %zu records (%llu bytes):   %8.3f ms\n", data.size() / sizeof(GalleryRecord),
                static_cast<unsigned long long>(first_bytes), list_s * 1e3);
    std::printf("the same with ANSIDAT.ANS present:     %8.3f ms\n", header_s * 1e3);
    std::printf("baseline: cat ANSI.DAT (%zu bytes):    %8.3f ms\n", data.size(), cat_s * 1e3);
    compare_galleries();
    com_close();
    return 0;
}
