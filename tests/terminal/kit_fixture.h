// A small fixture for the kit's terminal tests: the machine started, the
// door's hooks installed in local mode, a clean local screen, and the bytes
// the output layer hands to the line captured through door_line_tap.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "door/door.h"

namespace kit_test {

inline std::string& line_bytes() {
    static std::string bytes;
    return bytes;
}
inline void record_line(const char* bytes, size_t n) { line_bytes().append(bytes, n); }

// What reaches DOS function 02h (the local ANSI path), when a test puts this
// recorder in place of the hooked DOS vector.
inline std::string& dos_bytes() {
    static std::string bytes;
    return bytes;
}
inline void record_dos(Regs& r) {
    if (r.ah() == 0x02) dos_bytes().push_back(char(r.dl()));
}

// True once the virtual screen's BIOS services do something.
inline bool video_is_real() {
    VideoScreen s;
    uint64_t before = s.generation;
    video_write_char_attr(&s, 'x', 0x07, 1);
    return s.generation != before && s.chars[0][0] == 'x';
}

inline std::string screen_row(int row1) {
    VideoScreen* s = platform_screen();
    return std::string(reinterpret_cast<const char*>(s->chars[row1 - 1]), 80);
}

inline void put_screen_text(int row1, int col1, const std::string& text, uint8_t attr = 0x07) {
    VideoScreen* s = platform_screen();
    for (size_t i = 0; i < text.size() && col1 - 1 + int(i) < 80; i++) {
        s->chars[row1 - 1][col1 - 1 + i] = uint8_t(text[i]);
        s->attrs[row1 - 1][col1 - 1 + i] = attr;
    }
}

class KitTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform_start();
        local_mode.store(1);
        local_display.store(1);
        remote_muted.store(0);
        ansi_enabled = 1;
        colour_enabled = 1;
        door_leaving.store(0);
        leaving_reason.store(0);
        caller = CallerRecord{};
        caller.minutes_left = 1000;
        door_record_start();
        status_line_busy.store(0);
        status_refresh_request.store(0);
        abort_armed.store(0);
        abort_seen.store(0);
        door_prompts = door_default_prompts;
        text_attribute = 7;
        platform_key_clear();
        com_open(0);
        window_bottom = 22;
        VideoScreen* s = platform_screen();
        video_scroll_up(s, 0, 0x07, 0, 0, 24, 79);
        video_set_cursor(s, 0, 0);
        line_bytes().clear();
        dos_bytes().clear();
        door_line_tap = record_line;
    }
    void TearDown() override {
        door_line_tap = nullptr;
        com_close();
        platform_key_clear();
    }
    // Replace the (hooked) DOS vector with the recorder until com_close.
    void record_local_ansi() { platform_set_vector(kVecDos, record_dos); }
};

}  // namespace kit_test
