// In-process fixture for the gallery screens: the kit in local mode (see
// tests/terminal/kit_fixture.h) inside a scratch gallery directory, with the
// bytes for the caller captured and keys typed the way a caller would: each
// scripted answer is typed when its cue has reached the line, so the keys
// are not eaten by polls that come before the question.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/terminal/kit_fixture.h"

namespace gallery_test {

inline uint16_t key_of(char c) {
    if (c == '\r') return 0x1C0D;
    if (c == '\b') return 0x0E08;
    return uint16_t(uint8_t(c));
}
inline void type(const std::string& keys) {
    for (char c : keys) platform_key_push(key_of(c));
}

struct Answer {
    std::string cue;   // typed once this has reached the line (after the previous cue)
    std::string keys;
};
inline std::vector<Answer>& script() {
    static std::vector<Answer> s;
    return s;
}
inline size_t& script_next() {
    static size_t n = 0;
    return n;
}
inline size_t& cue_from() {
    static size_t n = 0;
    return n;
}
// Answers typed every time their cue reaches the line (page prompts, pauses).
struct Rule {
    std::string cue;
    std::string keys;
    size_t from = 0;
};
inline std::vector<Rule>& rules() {
    static std::vector<Rule> r;
    return r;
}
inline void record_and_answer(const char* bytes, size_t n) {
    kit_test::record_line(bytes, n);
    const std::string& line = kit_test::line_bytes();
    for (Rule& r : rules()) {
        for (size_t at; (at = line.find(r.cue, r.from)) != std::string::npos;) {
            r.from = at + r.cue.size();
            type(r.keys);
        }
    }
    while (script_next() < script().size()) {
        const Answer& a = script()[script_next()];
        size_t at = line.find(a.cue, cue_from());
        if (at == std::string::npos) break;
        cue_from() = at + a.cue.size();
        script_next()++;
        type(a.keys);
    }
}

// The local screen as text, rows joined with '\n'.
inline std::string screen_text() {
    std::string out;
    for (int r = 1; r <= 25; r++) out += kit_test::screen_row(r) + "\n";
    return out;
}

const char kPause[] = "\x1b[1;33m\x1b[24C\x1b[0;34m[\x1b[1mPress any key to continue\x1b[0;34m]";

class GalleryTest : public kit_test::KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        char buf[4096];
        old_dir = getcwd(buf, sizeof buf) ? buf : "/";
        // A fresh, empty gallery, also when a table test starts over.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(dir.path, ec)) std::filesystem::remove_all(e, ec);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        static uint8_t buffer[2048];
        if (!show_buffer) show_buffer = buffer;
        caller.page_length = 0;
        art_count = 1;
        current_record = GalleryRecord{};
        listing_embedded = 0;
        listing_extended = 0;
        script().clear();
        script_next() = 0;
        cue_from() = 0;
        rules().clear();
        door_line_tap = record_and_answer;
    }
    void TearDown() override {
        KitTest::TearDown();
        EXPECT_EQ(chdir(old_dir.c_str()), 0);
    }
    // Start a table's next row from a silent line and an empty script.
    void fresh_line() {
        kit_test::line_bytes().clear();
        script().clear();
        script_next() = 0;
        cue_from() = 0;
    }
    void answer(const std::string& cue, const std::string& keys) { script().push_back({cue, keys}); }
    void always(const std::string& cue, const std::string& keys) { rules().push_back({cue, keys, 0}); }
    const std::string& line() const { return kit_test::line_bytes(); }

    TempDir dir;
    std::string old_dir;
};

inline std::string record_bytes(const std::string& number, const std::string& description, int16_t downloads = 0,
                                const std::string& uploader = "Someone") {
    GalleryRecord r{};
    std::memcpy(r.number, number.data(), std::min(number.size(), sizeof r.number));
    std::memcpy(r.description, description.data(), std::min(description.size(), sizeof r.description));
    r.downloads = uint16_t(downloads);
    std::memcpy(r.uploader, uploader.data(), std::min(uploader.size(), sizeof r.uploader));
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace gallery_test
