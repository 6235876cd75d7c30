// The line's translation on a picture's worth of bytes:
//
//   bench_line_filter [--mib N]   (default 8)
//
// Prints MiB per second of the door's bytes through each mode (telnet,
// UTF-8, both) into the line's 8 KiB output buffer, and of the caller's
// bytes back through the decoders, next to a plain memcpy of the same bytes.
// The translation must stay far faster than any caller's connection, so a
// picture shown to a UTF-8 or telnet caller leaves as fast as to anyone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/line/filter.h"

namespace {
using Clock = std::chrono::steady_clock;

// ANSI art as it comes: mostly blocks and shades with colour sequences,
// a few FFh among them.
std::vector<uint8_t> picture(size_t size) {
    const uint8_t glyphs[] = {0xDB, 0xDC, 0xDF, 0xB0, 0xB1, 0xB2, 0xC4, 0xCD, ' ', ' ', 'a', 0xFF};
    std::vector<uint8_t> p;
    p.reserve(size);
    uint32_t x = 12345;
    while (p.size() < size) {
        x = x * 1103515245u + 12345u;
        if ((x >> 24) < 16) {
            const char* sgr = "\x1b[1;33m";
            p.insert(p.end(), sgr, sgr + 7);
        } else {
            p.push_back(glyphs[(x >> 16) % sizeof glyphs]);
        }
    }
    p.resize(size);
    return p;
}

double mib_per_second(size_t bytes, Clock::duration d) {
    double s = std::chrono::duration<double>(d).count();
    return s > 0 ? double(bytes) / (1024.0 * 1024.0) / s : 0;
}

}  // namespace

int main(int argc, char** argv) {
    size_t mib = 8;
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], "--mib") == 0) mib = size_t(std::atoi(argv[i + 1]));
    const std::vector<uint8_t> art = picture(mib * 1024 * 1024);
    std::vector<uint8_t> out(8192);
    volatile uint8_t sink = 0;

    auto start = Clock::now();
    for (size_t at = 0; at < art.size(); at += 2048) {
        size_t n = art.size() - at < 2048 ? art.size() - at : 2048;
        std::memcpy(out.data(), art.data() + at, n);
        sink = sink + out[0];
    }
    std::printf("memcpy            %8.0f MiB/s\n", mib_per_second(art.size(), Clock::now() - start));

    struct Mode {
        const char* name;
        bool telnet, utf8;
    };
    const Mode modes[] = {{"telnet", true, false}, {"utf-8", false, true}, {"telnet + utf-8", true, true}};
    for (const Mode& m : modes) {
        LineFilter f;
        line_filter_start(&f, m.telnet, m.utf8);
        std::vector<uint8_t> sent;
        sent.reserve(art.size() * 3);
        start = Clock::now();
        for (size_t at = 0; at < art.size();) {
            size_t written = 0;
            at += line_filter_encode(&f, art.data() + at, art.size() - at, out.data(), out.size(), &written);
            sink = sink + out[0];
            sent.insert(sent.end(), out.begin(), out.begin() + long(written));
        }
        auto encode_time = Clock::now() - start;
        LineFilter back;
        line_filter_start(&back, m.telnet, m.utf8);
        start = Clock::now();
        for (size_t at = 0; at < sent.size(); at += 4096) {
            size_t n = sent.size() - at < 4096 ? sent.size() - at : 4096;
            line_filter_decode(&back, sent.data() + at, n);
            back.reply_len = 0;
        }
        auto decode_time = Clock::now() - start;
        std::printf("%-16s  out %8.0f MiB/s   in %8.0f MiB/s\n", m.name,
                    mib_per_second(art.size(), encode_time), mib_per_second(sent.size(), decode_time));
    }
    return sink == 255 ? 1 : 0;
}
