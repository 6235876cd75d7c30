// Listing every record of a full gallery: 9999 art files and 9998 records in
// ANSI.DAT, the default form from the start, Enter at each of the ~526 page
// prompts, with the local screen on; next to `cat ANSI.DAT > /dev/null` in
// the same run.  Counting the art files is timed on its own, and the list is
// run a second time with the header screen present.
#include "bench/bench_gallery_kit.h"

using namespace bench_gallery;

int main() {
    start_kit();
    Scratch dir;
    std::string data;
    for (unsigned n = 1; n <= kMaxArtNumber; n++) {
        dir.write(std::to_string(n), "\x1b[0mart");
        if (n < 2) continue;
        gallery_fill_placeholder(n);
        data.append(reinterpret_cast<const char*>(&current_record), sizeof current_record);
    }
    dir.write("ANSI.DAT", data);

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
    com_close();
    return 0;
}
