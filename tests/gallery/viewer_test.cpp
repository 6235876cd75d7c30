// The art viewer: every row of its failure table, pictures by number with the
// entry forms the caller may type, and "?" in between, checked on the bytes
// the caller receives and on the local screen.
#include <gtest/gtest.h>

#include <string>

#include "tests/gallery/gallery_fixture.h"

using namespace gallery_test;

namespace {

std::string ask(unsigned count) {
    return "\x1b[1;32m\x1b[0;1;32mShow which ANSi? \x1b[0;32m[\x1b[1m1-" + std::to_string(count) +
           "\x1b[0;32m,\x1b[1m?\x1b[0;32m,\x1b[1mQ\x1b[0;32m]  ";
}
std::string refused(const std::string& message) { return "\r\n\x1b[1;31m" + message + "\r\n" + kPause; }
const std::string kInvalid = "\r\n\x1b[1;31mInvalid input.\r\n" + std::string(kPause);

class Viewer : public GalleryTest {
protected:
    void SetUp() override {
        GalleryTest::SetUp();
        for (const char* f : {"1", "2", "3", "4"}) dir.write(f, std::string("picture ") + f);
        dir.write("5.NEW", "waiting for the sysop");
        gallery_count_art();
    }
};

}  // namespace

TEST_F(Viewer, FailureTable) {
    TempDir outside;
    struct Case {
        const char* entry;
        std::string outcome;  // after the question and the echo
        bool remove_3 = false;
        bool link_3 = false;  // 3 a symbolic link to a file outside the gallery
    };
    const Case cases[] = {
        {"Q", ""},
        {"q", ""},
        {"", ""},
        {"0", kInvalid},
        {"-3", kInvalid},
        {"abc", kInvalid},
        {"QUIT", kInvalid},
        {"5", refused("File Not Validated By Sysop.")},
        {"6", kInvalid},
        // The .NEW check uses the entry as typed: " 5.NEW" does not exist.
        {" 5", kInvalid},
        {"3", refused("File is Missing.  Inform Sysop."), true},
        {"3", refused("File is Missing.  Inform Sysop."), true, true},
        {"99999", kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("entry '") + c.entry + "'");
        fresh_line();
        if (c.remove_3) std::remove((dir.path + "/3").c_str());
        if (c.link_3) {
            outside.write("secret", "not a picture of the gallery");
            std::filesystem::create_symlink(outside.file("secret"), dir.path + "/3");
        }
        answer("Show which ANSi?", std::string(c.entry) + "\r");
        answer("Press any key", "x");
        gallery_view_art();
        EXPECT_EQ(line(), ask(4) + c.entry + c.outcome);
        if (c.remove_3) std::remove((dir.path + "/3").c_str());
        if (c.remove_3) dir.write("3", "picture 3");
    }
}

TEST_F(Viewer, PicturesByNumberAndTheQuestionOverThem) {
    struct Case {
        const char* entry;
        const char* file;
    };
    const Case cases[] = {{"2", "2"}, {"05x", nullptr}, {"04", "4"}, {"3x", "3"}, {" 1", "1"}, {"+2", "2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("entry '") + c.entry + "'");
        fresh_line();
        answer("Show which ANSi?", std::string(c.entry) + "\r");
        if (c.file) {
            // Any key after the picture: the display's own Ctrl-K check
            // after its last segment takes one key, the wait the other.
            answer(std::string("picture ") + c.file, "kk");
            answer("Show which ANSi?", "q\r");
        } else {
            answer("Press any key", "x");
        }
        gallery_view_art();
        std::string expect = ask(4) + c.entry;
        if (c.file) {
            // Cleared, colour 7, the file as it stands, then the question at
            // row 24, column 25 without clearing the picture.
            expect += std::string("\x1b[2J\x1b[H\x1b[0;37m\r\npicture ") + c.file + "\x1b[24;25H" + ask(4) + "q";
        } else {
            // 05x is 5: still waiting for validation, but its .NEW name is "05x.NEW".
            expect += kInvalid;
        }
        EXPECT_EQ(line(), expect);
    }
}

TEST_F(Viewer, QuestionMarkListsAndAsksAgainOnANewLine) {
    dir.write("ANSI.DAT", record_bytes("2", "Second") + record_bytes("3", "Third") + record_bytes("4", "Fourth"));
    answer("Show which ANSi?", "?\r");
    answer("[CR]=All #", "\r");
    answer("\x1b[3D", "d");
    answer("Press any key", "x");
    answer("Show which ANSi?", "Q\r");
    gallery_view_art();
    const std::string& got = line();
    // The embedded listing starts on a new line rather than below the menu.
    EXPECT_NE(got.find("?\r\n\x1b[1;33mStart Listing at which number?"), std::string::npos) << got;
    EXPECT_NE(got.find("    4   \x1b[1;33mFourth\r\n"), std::string::npos) << got;
    std::string again = "\x1b[1;32m\r\n\x1b[0;1;32m\x1b[27CShow which ANSi? \x1b[0;32m[\x1b[1m1-4\x1b[0;32m,"
                        "\x1b[1m?\x1b[0;32m,\x1b[1mQ\x1b[0;32m] Q";
    EXPECT_EQ(got.substr(got.size() - again.size()), again);
    EXPECT_EQ(listing_embedded, 0);
}

TEST_F(Viewer, LocalScreenShowsTheRefusal) {
    if (!kit_test::video_is_real()) GTEST_SKIP() << "virtual screen not present";
    answer("Show which ANSi?", "5\r");
    answer("Press any key", "x");
    gallery_view_art();
    std::string screen = screen_text();
    EXPECT_NE(screen.find("Show which ANSi? [1-4,?,Q]  5"), std::string::npos) << screen;
    EXPECT_NE(screen.find("File Not Validated By Sysop."), std::string::npos) << screen;
}

TEST_F(Viewer, EmptyAndBinaryPicturesAreShownAndTheViewerGoesOn) {
    std::string binary;
    for (int b = 1; b < 256; b++)
        if (b != 0x1A) binary += char(b);  // no Ctrl-Z, which would end the segment's text
    binary += "\x1b[999;999H\x1b[\x1b[12;\x1b[?7hENDMARK";
    dir.write("2", "");
    dir.write("3", binary);
    struct Case {
        const char* entry;
        std::string cue;
        const char* keys;  // the binary file is one display segment: its abort check takes a key
    };
    const Case cases[] = {{"2", "\x1b[0;37m\r\n", "k"}, {"3", "ENDMARK", "kk"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        fresh_line();
        answer("Show which ANSi?", std::string(c.entry) + "\r");
        answer(c.cue, c.keys);
        answer("Show which ANSi?", "q\r");
        gallery_view_art();
        const std::string& got = line();
        std::string tail = "\x1b[24;25H" + ask(4) + "q";
        ASSERT_GE(got.size(), tail.size());
        EXPECT_EQ(got.substr(got.size() - tail.size()), tail);
    }
}
