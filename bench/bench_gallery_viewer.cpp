// Showing a 1 MiB picture through the art viewer (question, number, the
// display, a key, the question again, Q) with the local screen on; next to
// `cat` of the same file in the same run.
#include <algorithm>

#include "bench/bench_gallery_kit.h"

using namespace bench_gallery;

int main() {
    start_kit();
    Scratch dir;
    dir.write("1", "\x1b[0minformation");
    const std::string picture = make_picture(getenv("BENCH_SMALL") ? 5000 : 1 << 20);
    dir.write("2", picture + "END-OF-PICTURE");
    gallery_count_art();

    // The display's Ctrl-K check after its last segment takes one key and
    // the wait after the picture the other.
    cues() = {{"END-OF-PICTURE", "kk"}};
    const int runs = 5;
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        platform_key_clear();
        type("2\r");
        cues().push_back({"\x1b[24;25H", "q\r"});
        auto t = Clock::now();
        gallery_view_art();
        best = std::min(best, since(t));
        cues().pop_back();
    }
    double cat_best = 1e9;
    for (int i = 0; i < runs; i++) cat_best = std::min(cat_best, run_cat(dir.path + "/2"));
    std::printf("viewer, 1 MiB picture (best of %d):   %8.3f ms\n", runs, best * 1e3);
    std::printf("baseline: cat of the file (best of %d): %8.3f ms\n", runs, cat_best * 1e3);
    com_close();
    return 0;
}
