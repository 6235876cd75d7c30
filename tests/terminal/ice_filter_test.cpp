// The iCE filter for xterm-class callers: bytes of a piece in, bytes for the
// caller out, one row each; every row is also fed split at every point.
#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.h"
#include "tests/terminal/kit_fixture.h"

namespace {

std::string filtered(const std::string& in, size_t cut) {
    IceFilter f;
    std::string out;
    door_ice_filter_feed(&f, in.data(), cut, &out);
    door_ice_filter_feed(&f, in.data() + cut, in.size() - cut, &out);
    return out;
}

TEST(IceFilter, BlinkBecomesTheBrightBackground) {
    struct Case {
        const char* name;
        const char* in;
        const char* out;
    } cases[] = {
        {"text and other sequences pass", "ab\x1b[2J\x1b[1;31mc\x1b[10;5H\r\n", "ab\x1b[2J\x1b[1;31mc\x1b[10;5H\r\n"},
        {"blink on a background", "\x1b[5;44mX", "\x1b[104mX"},
        {"blink on the default background", "\x1b[0;5mX", "\x1b[0;100mX"},
        {"fast blink too", "\x1b[6;41mX", "\x1b[101mX"},
        {"a reset ends it", "\x1b[1;5;37;44mX\x1b[0mY", "\x1b[1;37;104mX\x1b[0mY"},
        {"a new background while blinking", "\x1b[5;44mX\x1b[42mY\x1b[33mZ", "\x1b[104mX\x1b[102mY\x1b[33mZ"},
        {"blink off keeps the background", "\x1b[5;46mX\x1b[25mY", "\x1b[106mX\x1b[46mY"},
        {"blink again on the same background", "\x1b[5;46mX\x1b[5mY", "\x1b[106mXY"},
        {"blink off when it was off", "\x1b[44mX\x1b[25mY", "\x1b[44mXY"},
        {"the background kept through a reset", "\x1b[44mX\x1b[0;5mY", "\x1b[44mX\x1b[0;100mY"},
        {"empty numbers are a reset", "\x1b[5;41mX\x1b[mY", "\x1b[101mX\x1b[0mY"},
        {"extended colours are no codes", "\x1b[5;38;5;40mX", "\x1b[38;5;40;100mX"},
        {"sub-parameters pass untouched", "\x1b[5:1mX", "\x1b[5:1mX"},
        {"a private sequence passes", "\x1b[?5hX", "\x1b[?5hX"},
        {"a sequence broken off", "\x1b[5\x1b[5;44mX", "\x1b[5\x1b[104mX"},
        {"ESC and another byte", "\x1b" "7\x1b[5;42mX", "\x1b" "7\x1b[102mX"},
    };
    for (const Case& c : cases) {
        const std::string in = c.in;
        for (size_t cut = 0; cut <= in.size(); cut++) EXPECT_EQ(filtered(in, cut), c.out) << c.name << " cut " << cut;
    }
}

TEST(IceFilter, NulsAndCp437BytesPass) {
    const std::string in("\x1b[5;44m\0\xdb\xb0\x1b[0m", 14);
    EXPECT_EQ(filtered(in, 3), std::string("\x1b[104m\0\xdb\xb0\x1b[0m", 13));
}

// Through the output layer: the caller's copy filtered while the filter is
// on, the local screen (an ANSI.SYS) given the piece's own blink.
class IceFilterOnTheLine : public kit_test::KitTest {};

TEST_F(IceFilterOnTheLine, OnlyTheCallersCopyChanges) {
    door_caller_filters_on(false, true);
    door_puts_ansi("\x1b[5;44mX\x1b[3");  // a piece that ends inside a sequence
    door_caller_filters_off();
    door_puts_ansi("\x1b[5mY");
    EXPECT_EQ(kit_test::line_bytes(), "\x1b[104mX\x1b[3\x1b[5mY");
    VideoScreen* screen = platform_screen();
    EXPECT_EQ(screen->chars[0][0], 'X');
    EXPECT_EQ(screen->attrs[0][0], 0x80 | 0x10 | 0x07);  // blink, blue background, white
}

}  // namespace
