// What a piece's SAUCE record says beyond its texts: the date, the type
// infos (columns, rows), the flags (iCE colours, letter spacing), the font,
// and where the piece itself ends (before a comment block and the Ctrl-Z),
// for the record types that define them.
#include <gtest/gtest.h>

#include <string>

#include "art/sauce.h"

namespace {

std::string pad(const std::string& text, size_t size, char with = ' ') {
    std::string out = text.substr(0, size);
    out.resize(size, with);
    return out;
}
std::string word(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

struct Record {
    std::string date = "19960412", font = "IBM VGA";
    uint8_t data_type = 1, file_type = 1, flags = 0, comments = 0;
    uint16_t tinfo1 = 80, tinfo2 = 25;
};

std::string record(const Record& r) {
    std::string s = "SAUCE00" + pad("Title", 35) + pad("Artist", 20) + pad("Group", 20) + pad(r.date, 8) +
                    std::string(4, '\0') + std::string{char(r.data_type), char(r.file_type)} + word(r.tinfo1) +
                    word(r.tinfo2) + word(0) + word(0) + std::string{char(r.comments), char(r.flags)} +
                    pad(r.font, 22, '\0');
    return s;
}

TEST(ArtSauce, FlagsTypeInfosFontAndWhereThePieceEnds) {
    const std::string art = "\x1b[1;31mPiece\r\n";
    const std::string comments = "COMNT" + pad("first", 64) + pad("second", 64);
    struct Case {
        const char* what;
        Record r;
        std::string before;  // between the piece and the record
        bool ice;
        int spacing, columns, rows;
        std::string date_text;
        size_t art_bytes;
    };
    Record ice9;
    ice9.flags = 1 | 4;
    Record spaced8;
    spaced8.flags = 2;
    Record commented;
    commented.comments = 2;
    Record no_date;
    no_date.date = "19960";
    Record binary;  // BinaryText: width from the file type, flags count
    binary.data_type = 5;
    binary.file_type = 80;
    binary.flags = 1;
    Record rip;  // RIP script: no width, flags do not count
    rip.file_type = 3;
    rip.flags = 1;
    Record xbin;
    xbin.data_type = 6;
    xbin.tinfo1 = 132;
    xbin.tinfo2 = 50;
    const Case cases[] = {
        {"iCE, 9-pixel letters", ice9, "\x1a", true, 9, 80, 25, "1996-04-12", art.size()},
        {"8-pixel letters", spaced8, "\x1a", false, 8, 80, 25, "1996-04-12", art.size()},
        {"a comment block", commented, "\x1a" + comments, false, 0, 80, 25, "1996-04-12", art.size()},
        {"no Ctrl-Z", Record{}, "", false, 0, 80, 25, "1996-04-12", art.size()},
        {"a date that is none", no_date, "\x1a", false, 0, 80, 25, "", art.size()},
        {"binary text", binary, "\x1a", true, 0, 160, 0, "1996-04-12", art.size()},
        {"RIP script", rip, "\x1a", false, 0, 0, 0, "1996-04-12", art.size()},
        {"XBin", xbin, "\x1a", false, 0, 132, 50, "1996-04-12", art.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sauce s = art_read_sauce(art + c.before + record(c.r));
        ASSERT_TRUE(s.present);
        ASSERT_FALSE(s.damaged);
        EXPECT_EQ(art_sauce_ice(s), c.ice);
        EXPECT_EQ(art_sauce_letter_spacing(s), c.spacing);
        EXPECT_EQ(art_sauce_columns(s), c.columns);
        EXPECT_EQ(art_sauce_rows(s), c.rows);
        EXPECT_EQ(art_sauce_date_text(s), c.date_text);
        EXPECT_EQ(s.font, "IBM VGA");
        EXPECT_EQ(s.art_bytes, c.art_bytes);
    }
    Sauce none = art_read_sauce(art);
    EXPECT_FALSE(none.present);
    EXPECT_EQ(none.art_bytes, art.size()) << "without a record the whole file is the piece";
    EXPECT_FALSE(art_sauce_ice(none));
}

}  // namespace
