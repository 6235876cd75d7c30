// The display speed in the output layer: a paced text leaves in slices
// whose seams may fall inside an escape sequence, and still gives the same
// local screen and the same line bytes as at full speed; a local key sends
// the rest at once and is used up, a local Ctrl-K stops the display.
#include <cstring>
#include <string>

#include "tests/terminal/kit_fixture.h"

namespace {

using kit_test::KitTest;
using kit_test::line_bytes;

size_t tap_calls = 0;
void count_line(const char* bytes, size_t n) {
    tap_calls++;
    line_bytes().append(bytes, n);
}

// Coloured lines, so that slices cut through SGR sequences.
std::string coloured_text(size_t bytes) {
    std::string out;
    for (int n = 0; out.size() < bytes; n++) {
        out += "\x1b[1;3" + std::to_string(n % 8) + ";4" + std::to_string((n + 3) % 8) + "m";
        out += "line " + std::to_string(n) + " \xdb\xb2\xb1\xb0 the quick brown fox\r\n";
    }
    return out;
}

struct Screen {
    uint8_t chars[25][80];
    uint8_t attrs[25][80];
};
Screen screen_now() {
    Screen s;
    VideoScreen* v = platform_screen();
    std::memcpy(s.chars, v->chars, sizeof s.chars);
    std::memcpy(s.attrs, v->attrs, sizeof s.attrs);
    return s;
}
void clear_screen() {
    VideoScreen* s = platform_screen();
    video_scroll_up(s, 0, 0x07, 0, 0, 24, 79);
    video_set_cursor(s, 0, 0);
}

class Pace : public KitTest {
protected:
    void TearDown() override {
        door_pace_end();
        door_abort_disarm();
        KitTest::TearDown();
    }
};

TEST_F(Pace, SlicesGiveTheSameScreenAndBytesAsFullSpeed) {
    const std::string text = coloured_text(1500);
    door_write_ansi(text.data(), text.size());
    const Screen unpaced = screen_now();
    const std::string unpaced_bytes = line_bytes();

    clear_screen();
    line_bytes().clear();
    door_line_tap = count_line;
    tap_calls = 0;
    door_pace_begin(115200);  // 11520 bytes a second: about 184 a slice
    door_write_ansi(text.data(), text.size());
    door_pace_end();
    const Screen paced = screen_now();
    EXPECT_GE(tap_calls, text.size() / 400) << "not sent in slices";
    EXPECT_EQ(line_bytes(), unpaced_bytes);
    EXPECT_EQ(std::memcmp(paced.chars, unpaced.chars, sizeof paced.chars), 0);
    EXPECT_EQ(std::memcmp(paced.attrs, unpaced.attrs, sizeof paced.attrs), 0);
}

// At 300 bps the text would take a minute: a key ends the pacing at the
// next slice, Ctrl-K ends the display there.
TEST_F(Pace, ALocalKeySendsTheRestAndCtrlKStops) {
    const std::string text = coloured_text(1800);
    struct Case {
        const char* what;
        uint16_t key_word;
        bool whole;
    } cases[] = {{"a key", 0x2D78, true}, {"Ctrl-K", 0x250B, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_bytes().clear();
        door_abort_arm();
        door_pace_begin(300);
        platform_key_push(c.key_word);
        door_write_ansi(text.data(), text.size());
        door_pace_end();
        EXPECT_EQ(line_bytes().size() == text.size(), c.whole) << line_bytes().size() << " bytes";
        EXPECT_EQ(abort_seen.load() != 0, !c.whole);
        door_abort_disarm();
        EXPECT_EQ(door_poll_key(), 0) << "the key was not used up";
    }
}

}  // namespace
