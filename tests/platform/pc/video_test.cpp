// The virtual screen and its BIOS services: cursor, scroll, write, teletype.
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"

namespace {
std::string row_text(const VideoScreen& s, int row, int from, int n) {
    return std::string(reinterpret_cast<const char*>(&s.chars[row][from]), size_t(n));
}

// Fill every row with its own letter so a scroll shows where rows went.
void fill_rows(VideoScreen* s) {
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            s->chars[r][c] = uint8_t('A' + r);
            s->attrs[r][c] = uint8_t(r + 1);
        }
}

Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    bios_video_handler(r);
    return r;
}
}  // namespace

TEST(Video, TeletypeMovesWrapsAndScrolls) {
    struct Case {
        const char* name;
        int row, col;       // cursor before
        const char* bytes;  // teletyped in order
        int want_row, want_col;
        char want_top;  // first character of row 0 afterwards (a scroll moves 'B' up)
    };
    // clang-format off
    const Case cases[] = {
        {"plain byte advances", 3, 10, "x", 3, 11, 'A'},
        {"carriage return", 3, 10, "\r", 3, 0, 'A'},
        {"line feed keeps the column", 3, 10, "\n", 4, 10, 'A'},
        {"backspace moves left", 3, 10, "\b", 3, 9, 'A'},
        {"backspace stops at column 0", 3, 0, "\b", 3, 0, 'A'},
        {"bell moves nothing", 3, 10, "\a", 3, 10, 'A'},
        {"last column wraps to the next row", 3, 79, "x", 4, 0, 'A'},
        {"line feed on row 24 scrolls the screen", 24, 5, "\n", 24, 5, 'B'},
        {"wrap on the last cell scrolls", 24, 79, "x", 24, 0, 'B'},
    };
    // clang-format on
    for (const Case& c : cases) {
        VideoScreen s;
        fill_rows(&s);
        video_set_cursor(&s, c.row, c.col);
        for (const char* p = c.bytes; *p; p++) video_teletype(&s, uint8_t(*p));
        EXPECT_EQ(s.row, c.want_row) << c.name;
        EXPECT_EQ(s.col, c.want_col) << c.name;
        EXPECT_EQ(s.chars[0][0], c.want_top) << c.name;
    }
}

TEST(Video, TeletypeWritesWithTheCellsAttribute) {
    VideoScreen s;
    s.attrs[2][4] = 0x1E;
    video_set_cursor(&s, 2, 4);
    video_teletype(&s, 'Q');
    EXPECT_EQ(s.chars[2][4], 'Q');
    EXPECT_EQ(s.attrs[2][4], 0x1E);
}

TEST(Video, ScrollOfTheWholeScreenBlanksWithTheAttributeUnderTheCursor) {
    VideoScreen s;
    fill_rows(&s);
    video_set_cursor(&s, 24, 0);
    video_teletype(&s, '\n');
    EXPECT_EQ(row_text(s, 23, 0, 3), "YYY");
    EXPECT_EQ(row_text(s, 24, 0, 80), std::string(80, ' '));
    EXPECT_EQ(s.attrs[24][0], 25);  // row 24's attribute before the scroll
}

TEST(Video, ScrollUpWindow) {
    struct Case {
        const char* name;
        int lines, top, left, bottom, right;
        const char *row2, *row3, *row4;  // columns 9..12 of rows 2-4 afterwards
    };
    // clang-format off
    const Case cases[] = {
        {"one line", 1, 2, 10, 4, 11, "CDDC", "DEED", "E  E"},
        {"two lines", 2, 2, 10, 4, 11, "CEEC", "D  D", "E  E"},
        {"zero blanks the window", 0, 2, 10, 4, 11, "C  C", "D  D", "E  E"},
        {"more lines than rows blanks it", 9, 2, 10, 4, 11, "C  C", "D  D", "E  E"},
        {"inverted window does nothing", 1, 4, 10, 2, 11, "CCCC", "DDDD", "EEEE"},
    };
    // clang-format on
    for (const Case& c : cases) {
        VideoScreen s;
        fill_rows(&s);
        video_scroll_up(&s, c.lines, 0x07, c.top, c.left, c.bottom, c.right);
        EXPECT_EQ(row_text(s, 2, 9, 4), c.row2) << c.name;
        EXPECT_EQ(row_text(s, 3, 9, 4), c.row3) << c.name;
        EXPECT_EQ(row_text(s, 4, 9, 4), c.row4) << c.name;
    }
}

TEST(Video, CoordinatesOutsideTheScreenAreClamped) {
    VideoScreen s;
    fill_rows(&s);
    video_scroll_up(&s, 0, 0x4F, 20, 70, 200, 255);  // a BIOS caller's DX = FFFFh
    EXPECT_EQ(row_text(s, 24, 70, 10), std::string(10, ' '));
    EXPECT_EQ(s.attrs[24][79], 0x4F);
    EXPECT_EQ(s.chars[19][79], 'T');
    video_set_cursor(&s, 30, 100);
    EXPECT_EQ(s.row, 24);
    EXPECT_EQ(s.col, 79);
}

TEST(Video, WriteCharAttrRepeatsWithoutMovingAndStopsAtTheEnd) {
    VideoScreen s;
    video_set_cursor(&s, 0, 78);
    video_write_char_attr(&s, '*', 0x1F, 4);  // runs on into row 1
    EXPECT_EQ(row_text(s, 0, 78, 2), "**");
    EXPECT_EQ(row_text(s, 1, 0, 3), "** ");
    EXPECT_EQ(s.attrs[1][1], 0x1F);
    EXPECT_EQ(s.row, 0);
    EXPECT_EQ(s.col, 78);

    video_set_cursor(&s, 24, 78);
    video_write_char_attr(&s, '#', 0x07, 500);  // only two cells are left
    EXPECT_EQ(row_text(s, 24, 78, 2), "##");
    EXPECT_EQ(s.chars[0][0], ' ');
}

TEST(Video, EveryChangeBumpsTheGeneration) {
    VideoScreen s;
    uint64_t g = s.generation;
    video_set_cursor(&s, 1, 1);
    EXPECT_GT(s.generation, g);
    g = s.generation;
    video_write_char_attr(&s, 'x', 7, 1);
    EXPECT_GT(s.generation, g);
    g = s.generation;
    video_teletype(&s, 'y');
    EXPECT_GT(s.generation, g);
    g = s.generation;
    video_scroll_up(&s, 1, 7, 0, 0, 24, 79);
    EXPECT_GT(s.generation, g);
    g = s.generation;
    video_write_char_attr(&s, 'x', 7, 0);
    EXPECT_EQ(s.generation, g);
}

TEST(Video, BiosServicesDecodeTheirRegisters) {
    *platform_screen() = VideoScreen{};
    VideoScreen& s = *platform_screen();
    call(0x0200, 0, 0, 0x0A14);  // row 10, column 20
    Regs r = call(0x0300);
    EXPECT_EQ(r.dh(), 10);
    EXPECT_EQ(r.dl(), 20);

    call(0x0900 | 'Z', 0x0034, 3);  // BL = attribute, CX = count
    EXPECT_EQ(row_text(s, 10, 20, 3), "ZZZ");
    EXPECT_EQ(s.attrs[10][22], 0x34);
    r = call(0x0800);
    EXPECT_EQ(r.ah(), 0x34);
    EXPECT_EQ(r.al(), 'Z');
    EXPECT_EQ(s.col, 20);  // 09h leaves the cursor

    call(0x0E00 | 'w');
    EXPECT_EQ(s.chars[10][20], 'w');
    EXPECT_EQ(s.attrs[10][20], 0x34);
    EXPECT_EQ(s.col, 21);

    call(0x0600, 0x1700, 0x0A00, 0x0A4F);  // blank row 10 with 17h
    EXPECT_EQ(row_text(s, 10, 20, 3), "   ");
    EXPECT_EQ(s.attrs[10][0], 0x17);

    uint64_t g = s.generation;
    call(0x0F00);  // get video mode: not served, changes nothing
    EXPECT_EQ(s.generation, g);
}
