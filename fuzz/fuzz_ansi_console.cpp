// Arbitrary bytes through the console driver, and through its windowed
// writes in a window the input chooses: neither may crash, and the cursor
// must stay on the screen, whatever sequences the bytes form.
//
// Each input runs twice: as it is, fed in pieces whose lengths the first
// byte chooses (sequences split across calls), and rewritten so that line
// feeds become "ESC [" and carriage returns ';' -- text-like inputs then
// turn into dense runs of CSI sequences with parameters.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/platform.h"

namespace {
void run(const uint8_t* data, size_t size, size_t step) {
    *platform_screen() = VideoScreen{};
    AnsiConsole console;
    for (size_t i = 0; i < size; i += step) {
        for (size_t j = i; j < i + step && j < size; j++) ansi_console_putc(&console, data[j]);
        const VideoScreen* s = platform_screen();
        if (s->row >= 25 || s->col >= 80) std::abort();
        if (console.nparams < 0 || console.nparams > 17) std::abort();
    }
    VideoScreen screen;
    AnsiConsole windowed;
    ConsoleWindow window{.bottom = uint8_t(size > 1 ? data[1] % 25 : 22), .remembered_row = 0, .attribute = 7};
    screen.row = uint8_t(size > 2 ? data[2] % 25 : 0);
    for (size_t i = 0; i < size; i += step * 37) {
        ansi_console_write_window(&windowed, &screen, &window, data + i, std::min(size - i, step * 37));
        if (screen.row >= 25 || screen.col >= 80 || window.remembered_row >= 25) std::abort();
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform_set_vector(kVecVideo, bios_video_handler);
    size_t step = size > 0 ? (data[0] % 7) + 1 : 1;
    run(data, size, step);
    std::vector<uint8_t> dense;
    dense.reserve(size * 2);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            dense.push_back(0x1B);
            dense.push_back('[');
        } else if (data[i] == '\r') {
            dense.push_back(';');
        } else {
            dense.push_back(data[i]);
        }
    }
    run(dense.data(), dense.size(), step);
    return 0;
}
