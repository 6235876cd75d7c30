// The information screen: how it is sent (save and restore around every line
// end), what the local screen shows, and that any key leaves it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/gallery/gallery_fixture.h"

using namespace gallery_test;

namespace {
class Information : public GalleryTest {};
}  // namespace

TEST_F(Information, SentAsPiecesThatKeepTheCursor) {
    always("\x1b[0m\r\n", "\r");
    gallery_show_information();
    const std::string& got = line();
    const std::string start = "\x1b[13;1H\x1b[40m\x1b[2J\x1b[H\x1b[1;28H\x1b[0;1mGlyphora v3.20\x1b[s\r\n\x1b[u";
    ASSERT_EQ(got.rfind(start, 0), 0u) << got;
    const std::string end = "\x1b[0m\r\n\x1b[1;34m";
    ASSERT_GE(got.size(), end.size());
    EXPECT_EQ(got.substr(got.size() - end.size()), end);
    // Every line end is inside "save ... restore", so none moves the drawing.
    size_t line_ends = 0;
    for (size_t at = got.find("\r\n"); at != std::string::npos; at = got.find("\r\n", at + 2)) {
        line_ends++;
        bool last = at + 2 + std::strlen("\x1b[1;34m") == got.size();
        if (!last) {
            EXPECT_EQ(got.substr(at - 3, 3), "\x1b[s") << "at " << at;
            EXPECT_EQ(got.substr(at + 2, 3), "\x1b[u") << "at " << at;
        }
    }
    EXPECT_GT(line_ends, 10u);
    // Only numbers of the range kept for fiction.
    std::regex phone(R"(\d{3}\) \d{3}-\d{4})");
    for (auto it = std::sregex_iterator(got.begin(), got.end(), phone); it != std::sregex_iterator(); ++it)
        EXPECT_TRUE(std::regex_match(it->str(), std::regex(R"(555\) 010-01\d\d)"))) << it->str();
}

TEST_F(Information, LocalScreen) {
    if (!kit_test::video_is_real()) GTEST_SKIP() << "virtual screen not present";
    always("\x1b[0m\r\n", "x");
    gallery_show_information();
    struct Case {
        int row, col;
        std::string text;
    };
    const Case cases[] = {
        {1, 28, "Glyphora v3.20"},
        {3, 40, "\xda" + std::string(35, '\xc4') + "\xbf"},
        {18, 40, "\xc0" + std::string(35, '\xc4') + "\xd9"},
        {4, 40, "\xb3 Glyphora Home Board"},
        {9, 6, "\xda" + std::string(31, '\xc4') + "\xbf"},
        {10, 6, "\xb3 Supports DOOR.SYS, CHAIN.TXT, \xb3"},
        {11, 6, "\xb3 DORINFOx.DEF, PCBOARD.SYS,    \xb3"},
        {12, 6, "\xb3 and CALLINFO.BBS systems.     \xb3"},
        {13, 6, "\xc0" + std::string(31, '\xc4') + "\xd9"},
        {8, 76, "\xb3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kit_test::screen_row(c.row).substr(size_t(c.col - 1), c.text.size()), c.text);
    }
}

TEST_F(Information, AnyKeyLeavesAndTheScreenIsTheSameForEveryone) {
    std::string first;
    const char* keys[] = {"\r", "x", "\x1b", " "};
    for (const char* key : keys) {
        SCOPED_TRACE(int(key[0]));
        TearDown();
        SetUp();
        std::strcpy(caller.full_name, key[0] == 'x' ? "Somebody Else" : "A Caller");
        art_count = key[0] == 'x' ? 77 : 1;
        always("\x1b[0m\r\n", key);
        gallery_show_information();  // returns: the key was taken
        if (first.empty()) first = line();
        EXPECT_EQ(line(), first);
    }
}
