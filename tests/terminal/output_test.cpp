// The output layer: which copy goes where, and the exact bytes of the colour
// table, cursor positioning, clears and backspaces.
#include "tests/terminal/kit_fixture.h"

using namespace kit_test;

namespace {
class Output : public KitTest {};

TEST_F(Output, ColourTableBytesAndAttributes) {
    struct Case {
        int16_t n;
        const char* seq;
        uint8_t attribute;
    };
    const Case cases[] = {
        {0, "\x1b[0m", 0},          {1, "\x1b[34;40m", 1},       {2, "\x1b[0;32m", 2},
        {3, "\x1b[0;36m", 3},       {4, "\x1b[0;31m", 4},        {5, "\x1b[0;35m", 5},
        {6, "\x1b[0;33m", 6},       {7, "\x1b[0;37m", 7},        {8, "\x1b[1;30m", 8},
        {9, "\x1b[1;34m", 9},       {10, "\x1b[1;32m", 10},      {11, "\x1b[1;36m", 11},
        {12, "\x1b[1;31m", 12},     {13, "\x1b[1;35m", 13},      {14, "\x1b[1;33m", 14},
        {15, "\x1b[1;37m", 15},     {16, "\x1b[0;30;47m", 16},   {17, "\x1b[0;31;47m", 17},
        {18, "\x1b[0;37m", 7},      {-1, "\x1b[0;37m", 7},       {32767, "\x1b[0;37m", 7},
    };
    record_local_ansi();
    for (const Case& c : cases) {
        line_bytes().clear();
        dos_bytes().clear();
        door_color(c.n);
        EXPECT_EQ(line_bytes(), c.seq) << "colour " << c.n;
        EXPECT_EQ(dos_bytes(), c.seq) << "colour " << c.n << " (local copy)";
        EXPECT_EQ(text_attribute, c.attribute) << "colour " << c.n;
    }
}

TEST_F(Output, ColourFollowsTheCallersColourSetting) {
    struct Case {
        uint16_t colour_enabled;
        uint16_t local_display;
        const char* line;
        const char* local;
    };
    const Case cases[] = {
        {0, 1, "", "\x1b[0;37m"},  // no colour: local console only, colour 7
        {0, 0, "", "\x1b[0;37m"},  // ... whatever the local echo says
        {2, 1, "\x1b[0;37m", "\x1b[0;37m"},  // bit 0 clear: colour 7, but still sent
        {1, 0, "\x1b[1;33m", ""},  // local echo off: the caller alone
    };
    record_local_ansi();
    for (const Case& c : cases) {
        colour_enabled = c.colour_enabled;
        local_display.store(c.local_display);
        line_bytes().clear();
        dos_bytes().clear();
        door_color(14);
        EXPECT_EQ(line_bytes(), c.line) << "colour_enabled " << c.colour_enabled << " display " << c.local_display;
        EXPECT_EQ(dos_bytes(), c.local) << "colour_enabled " << c.colour_enabled << " display " << c.local_display;
    }
}

TEST_F(Output, GotoSendsOnlyPositionsOnTheScreen) {
    struct Case {
        uint16_t ansi;
        int row, col;
        const char* bytes;
    };
    const Case cases[] = {
        {1, 25, 80, "\x1b[25;80H"}, {1, 1, 1, "\x1b[1;1H"}, {1, 7, 12, "\x1b[7;12H"},
        {1, 26, 1, ""},             {1, 0, 1, ""},          {1, 1, 81, ""},
        {1, 1, 0, ""},              {0, 5, 5, ""},          {0, 25, 80, ""},
    };
    record_local_ansi();
    for (const Case& c : cases) {
        ansi_enabled = c.ansi;
        line_bytes().clear();
        dos_bytes().clear();
        door_goto(c.row, c.col);
        EXPECT_EQ(line_bytes(), c.bytes) << c.row << "," << c.col << " ansi " << c.ansi;
        EXPECT_EQ(dos_bytes(), c.bytes) << c.row << "," << c.col << " ansi " << c.ansi;
    }
}

TEST_F(Output, ClearScreen) {
    struct Case {
        const char* name;
        uint16_t ansi, leaving, display;
        const char* line;
        const char* local;
    };
    const Case cases[] = {
        {"ansi caller", 1, 0, 1, "\x1b[2J\x1b[H", "\x1b[2J\x1b[H"},
        {"ansi caller, echo off", 1, 0, 0, "\x1b[2J\x1b[H", ""},
        {"no ansi: form feed, local clear", 0, 0, 1, "\x0c", "\x1b[2J\x1b[H"},
        {"no ansi, echo off: local clear all the same", 0, 0, 0, "\x0c", "\x1b[2J\x1b[H"},
        {"leaving", 1, 1, 1, "", ""},
        {"leaving, no ansi", 0, 1, 1, "", ""},
    };
    record_local_ansi();
    for (const Case& c : cases) {
        ansi_enabled = c.ansi;
        door_leaving.store(c.leaving);
        local_display.store(c.display);
        line_bytes().clear();
        dos_bytes().clear();
        door_cls();
        EXPECT_EQ(line_bytes(), c.line) << c.name;
        EXPECT_EQ(dos_bytes(), c.local) << c.name;
    }
}

TEST_F(Output, BackspacesAndClearToEndOfLine) {
    struct Case {
        int n;
        const char* bytes;
    };
    const Case cases[] = {
        {3, "\x08 \x08\x08 \x08\x08 \x08"}, {1, "\x08 \x08"}, {0, ""}, {-2, ""},
    };
    for (const Case& c : cases) {
        line_bytes().clear();
        door_backspaces(c.n);
        EXPECT_EQ(line_bytes(), c.bytes) << "n " << c.n;
    }
    line_bytes().clear();
    door_clreol();
    EXPECT_EQ(line_bytes(), "\x1b[K");
    ansi_enabled = 0;
    line_bytes().clear();
    door_clreol();
    EXPECT_EQ(line_bytes(), "");
}

TEST_F(Output, MutedLineStillTakesSingleBytes) {
    remote_muted.store(1);
    door_puts("text");
    door_puts_ansi("\x1b[0m");
    door_newline();
    door_remote_puts("more");
    EXPECT_EQ(line_bytes(), "");
    door_putc('!');
    EXPECT_EQ(line_bytes(), "!");
}

TEST_F(Output, PlainLocalCopyUsesTheTextAttribute) {
    if (!video_is_real()) GTEST_SKIP() << "virtual screen not present yet";
    record_local_ansi();  // plain text must not take the ANSI path
    door_set_attribute(0x1E);
    door_puts("A\x1b[2J");
    EXPECT_EQ(dos_bytes(), "");
    EXPECT_EQ(line_bytes(), "A\x1b[2J");
    VideoScreen* s = platform_screen();
    EXPECT_EQ(s->chars[0][0], 'A');
    EXPECT_EQ(s->attrs[0][0], 0x1E);
    EXPECT_EQ(s->chars[0][2], '[') << "escape sequences are shown, not interpreted";

    local_display.store(0);
    line_bytes().clear();
    uint64_t generation = s->generation;
    door_puts("B");
    EXPECT_EQ(line_bytes(), "B");
    EXPECT_EQ(s->generation, generation) << "nothing shown locally with the echo off";
}

TEST_F(Output, EveryOperationCountsAsOutput) {
    using Op = void (*)();
    const Op ops[] = {
        [] { door_puts("x"); },          [] { door_puts_ansi("x"); }, [] { door_putc('x'); },
        [] { door_remote_puts("x"); },   [] { door_newline(); },      [] { door_color(3); },
        [] { door_cls(); },              [] { door_backspaces(1); },
    };
    for (size_t i = 0; i < sizeof ops / sizeof ops[0]; i++) {
        uint32_t before = door_output_count;
        ops[i]();
        EXPECT_NE(door_output_count, before) << "operation " << i;
    }
}
}  // namespace
