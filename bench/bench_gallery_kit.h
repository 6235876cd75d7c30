// What the gallery benchmarks share: the kit started in local mode in this
// process (the timer ticking, the hooks installed, the virtual local screen
// taking every byte), keys typed when a cue reaches the caller's line, a
// scratch gallery directory; the clock, the `cat` baseline and the picture
// come from bench_common.h.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_common.h"
#include "gallery/gallery.h"

namespace bench_gallery {

using bench::Clock;
using bench::make_picture;
using bench::run_cat;
using bench::since;

// Keys answered whenever a text reaches the line (checked per output call:
// every cue used here goes out in one piece).
struct Cue {
    const char* text;
    const char* keys;
};
inline std::vector<Cue>& cues() {
    static std::vector<Cue> c;
    return c;
}
inline uint64_t& line_bytes() {
    static uint64_t n = 0;
    return n;
}
inline void type(const char* keys) {
    for (const char* k = keys; *k; k++) platform_key_push(*k == '\r' ? 0x1C0D : uint16_t(uint8_t(*k)));
}
inline void answer_cues(const char* bytes, size_t n) {
    line_bytes() += n;
    for (const Cue& c : cues()) {
        size_t len = std::strlen(c.text);
        if (n >= len && std::string_view(bytes, n).find(c.text) != std::string_view::npos) type(c.keys);
    }
}

inline void start_kit() {
    platform_start();
    local_mode.store(1);
    local_display.store(1);
    caller.minutes_left = 30000;
    caller.page_length = 0;
    // As the main menu leaves them for every gallery screen.
    ansi_enabled = 1;
    colour_enabled = 1;
    door_record_start();
    com_open(0);
    static uint8_t buffer[2048];
    show_buffer = buffer;
    door_line_tap = answer_cues;
}

// A scratch directory made the current one; removed at the end.
struct Scratch {
    std::string path;
    Scratch() {
        char tmpl[] = "/tmp/glyphora-bench.XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp";
        if (chdir(path.c_str()) != 0) std::perror("chdir");
    }
    ~Scratch() {
        if (chdir("/") != 0) return;
        if (path.rfind("/tmp/glyphora-bench.", 0) == 0) {
            std::string cmd = "rm -rf '" + path + "'";
            if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path.c_str());
        }
    }
    std::string read(const std::string& name) const {
        std::string bytes;
        FILE* f = std::fopen((path + "/" + name).c_str(), "rb");
        if (!f) return bytes;
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
        std::fclose(f);
        return bytes;
    }
    void write(const std::string& name, const std::string& bytes) const {
        FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

}  // namespace bench_gallery
