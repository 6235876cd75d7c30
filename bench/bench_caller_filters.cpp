// The caller's filters for an xterm-class terminal on a picture's worth of
// bytes:
//
//   bench_caller_filters [--mib N]   (default 8)
//
// Prints MiB per second of a piece's bytes, in the display's 2 KiB writes,
// through the iCE filter, the cells filter and both in a chain (as an iCE
// piece is sent), next to a plain copy of the same bytes into a reused
// buffer.  The filters run on every byte of a piece for those callers, so
// they must stay far faster than any caller's connection.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace {
using Clock = std::chrono::steady_clock;

// ANSI art as it comes: blocks and shades in lines of 80 or fewer, colour
// sequences (blink among them), a line end after each line, a move now and
// then.
std::string picture(size_t size) {
    const char glyphs[] = {'\xdb', '\xdc', '\xdf', '\xb0', '\xb1', '\xb2', '\xc4', '\xcd', ' ', ' ', 'a'};
    const char* const sequences[] = {"\x1b[1;33m", "\x1b[0;5;37;44m", "\x1b[0m", "\x1b[10;5H", "\x1b[3C"};
    std::string p;
    p.reserve(size + 128);
    uint32_t x = 12345;
    int col = 0;
    while (p.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 24) < 16) {
            p += sequences[(x >> 16) % 5];
        } else if (col == 80 || (x >> 24) < 19) {
            p += "\r\n";
            col = 0;
        } else {
            p.push_back(glyphs[(x >> 16) % sizeof glyphs]);
            col++;
        }
    }
    p.resize(size);
    return p;
}

double mib_per_second(size_t bytes, Clock::duration d) {
    double s = std::chrono::duration<double>(d).count();
    return s > 0 ? double(bytes) / (1024.0 * 1024.0) / s : 0;
}

constexpr size_t kWrite = 2048;

XtermCellsStart window_start() {
    XtermCellsStart s;
    s.bottom = 22;
    s.ice = true;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 8;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--mib") == 0) mib = size_t(std::atoi(argv[i + 1]));
    const std::string art = picture(mib * 1024 * 1024);
    std::string out, chained;
    volatile size_t sink = 0;

    auto start = Clock::now();
    for (size_t at = 0; at < art.size(); at += kWrite) {
        out.clear();
        out.append(art, at, kWrite);
        sink = sink + out.size();
    }
    std::printf("copy             %8.0f MiB/s\n", mib_per_second(art.size(), Clock::now() - start));

    IceFilter ice;
    start = Clock::now();
    for (size_t at = 0; at < art.size(); at += kWrite) {
        out.clear();
        door_ice_filter_feed(&ice, art.data() + at, std::min(kWrite, art.size() - at), &out);
        sink = sink + out.size();
    }
    std::printf("iCE filter       %8.0f MiB/s\n", mib_per_second(art.size(), Clock::now() - start));

    XtermCells cells;
    door_xterm_cells_start(&cells, window_start(), &out);
    size_t sent = 0;
    start = Clock::now();
    for (size_t at = 0; at < art.size(); at += kWrite) {
        out.clear();
        door_xterm_cells_feed(&cells, art.data() + at, std::min(kWrite, art.size() - at), &out);
        sent += out.size();
    }
    std::printf("cells filter     %8.0f MiB/s   (%.2f bytes sent a byte)\n",
                mib_per_second(art.size(), Clock::now() - start), double(sent) / double(art.size()));

    door_xterm_cells_start(&cells, window_start(), &out);
    ice = IceFilter{};
    start = Clock::now();
    for (size_t at = 0; at < art.size(); at += kWrite) {
        out.clear();
        door_xterm_cells_feed(&cells, art.data() + at, std::min(kWrite, art.size() - at), &out);
        chained.clear();
        door_ice_filter_feed(&ice, out.data(), out.size(), &chained);
        sink = sink + chained.size();
    }
    std::printf("cells + iCE      %8.0f MiB/s\n", mib_per_second(art.size(), Clock::now() - start));
    return sink == 1 ? 1 : 0;
}
