// What the gallery benchmarks share: the kit started in local mode in this
// process (the timer ticking, the hooks installed, the virtual local screen
// taking every byte), keys typed when a cue reaches the caller's line, a
// scratch gallery directory, and the `cat` baseline.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/gallery.h"

namespace bench_gallery {

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline double run_cat(const std::string& path) {
    auto t = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        execlp("cat", "cat", path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return since(t);
}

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
    void write(const std::string& name, const std::string& bytes) const {
        FILE* f = std::fopen((path + "/" + name).c_str(), "wb");
        if (!f) return;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
};

// A picture like the gallery's: coloured lines of block characters.
inline std::string make_picture(size_t bytes) {
    static const char* const colours[] = {"\x1b[0;31m", "\x1b[1;33m", "\x1b[0;36m", "\x1b[1;37;44m"};
    std::string out;
    out.reserve(bytes + 128);
    size_t n = 0;
    while (out.size() < bytes) {
        out += colours[n++ % 4];
        for (int i = 0; i < 76; i++) out += char(0xB0 + (i + n) % 4);
        out += "\r\n";
    }
    out.resize(bytes);
    return out;
}

}  // namespace bench_gallery
