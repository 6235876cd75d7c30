// Notices to the sysop on the status line, cell by cell: the caller view's
// place while one is unread, a long text over both rows broken at a blank,
// the last cell of row 25 never written, Alt-H reading them in order, each
// text told once.  Its own executable: the notices of a run are global.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/door.h"
#include "tests/support/kit_clock.h"
#include "tests/support/local_screen.h"

namespace {

constexpr uint16_t kAltHKey = 0x2300;

class Notices : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_start();
        kit_clock_set(22, 45, 7);
        local_caller_start();
        strcpy(caller.connect_speed, "2400");
        door_record_start();
        status_mode = 1;
        status_line_busy = 0;
        VideoScreen* s = platform_screen();
        memset(s->chars, '.', sizeof s->chars);
        memset(s->attrs, 0x07, sizeof s->attrs);
        door_local_gotoxy(5, 10);
    }
    void TearDown() override { platform_set_clock(nullptr); }
};

TEST_F(Notices, StayInTheCallerViewsPlaceUntilRead) {
    // 120 characters: "/srv/gallery: " and words of five letters.
    std::string words;
    while (words.size() < 106) words += "abcde ";
    const std::string first = "/srv/gallery: " + words.substr(0, 106);
    const std::string second = "short one";
    door_status_clear();
    door_status_refresh();
    door_sysop_notice(first.c_str());
    door_sysop_notice(second.c_str());
    door_sysop_notice(first.c_str());  // told already: ignored
    EXPECT_EQ(door_notice_count(), 2);

    // Row 24 ends at the last blank that fits; row 25 has the rest and the key.
    size_t cut = first.rfind(' ', 79);
    EXPECT_EQ(row_text(24), first.substr(0, cut) + std::string(80 - cut, ' '));
    std::string rest = first.substr(cut + 1);
    std::string hint = " ALT-H=Next";
    EXPECT_EQ(row_text(25), rest + std::string(79 - rest.size() - hint.size(), ' ') + hint + " ");
    EXPECT_EQ(attr_at(24, 1), 0x4F);
    EXPECT_EQ(attr_at(25, 80), 0x4F);
    EXPECT_EQ(cells(23, 1, 3), "...") << "the screen above is untouched";
    EXPECT_EQ(door_local_row(), 5);
    EXPECT_EQ(door_local_column(), 10);

    // The refresh the tick asks for keeps it.
    door_status_refresh();
    EXPECT_EQ(cells(24, 1, 14), "/srv/gallery: ");

    EXPECT_EQ(door_hot_key(kAltHKey), 1);
    EXPECT_EQ(row_text(24), second + std::string(80 - second.size(), ' '));
    EXPECT_EQ(row_text(25).substr(70), " ALT-H=OK ");

    EXPECT_EQ(door_hot_key(kAltHKey), 1);
    EXPECT_EQ(door_notice_unread(), nullptr);
    EXPECT_EQ(cells(24, 1, 2), "1 ") << "the caller view, node field first";
    EXPECT_NE(row_text(25).find("ALT-H=Help"), std::string::npos) << row_text(25);
    EXPECT_EQ(attr_at(24, 3), 0x70);

    // From now on Alt-H cycles the views as always.
    EXPECT_EQ(door_hot_key(kAltHKey), 1);
    EXPECT_NE(row_text(25).find("F10=Chat"), std::string::npos) << row_text(25);
}

}  // namespace
