// The description listing: paging arithmetic, the search for the start
// record, both forms and their column widths, Q and Ctrl-K, header screens
// and damaged records, on the bytes the caller receives and on the local
// screen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/gallery/gallery_fixture.h"

using namespace gallery_test;

namespace {

const char kPagePrompt[] =
    "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mContinue \x1b[0;34m[\x1b[1;37mQ\x1b[0;34m] \x1b[1mQuit Viewing "
    "Descriptions";
const char kFormCue[] = "\x1b[3D";
const char kLineStart[] = "\x1b[1;37m";  // colour 15 before every number column
const char kInformationLine[] = "    1\x1b[1;33m   Glyphora Information\r\n";

// The numbers listed, page by page: "1,2-18|19-37" (pages split at the page
// prompt, runs of consecutive numbers joined).
std::string pages(const std::string& bytes) {
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t end = bytes.find(kPagePrompt, from);
        std::string page = bytes.substr(from, end == std::string::npos ? std::string::npos : end - from);
        std::vector<long> numbers;
        for (size_t at = page.find(kLineStart); at != std::string::npos; at = page.find(kLineStart, at + 1)) {
            std::string col = page.substr(at + std::strlen(kLineStart), 8);
            if (page.compare(at + std::strlen(kLineStart), std::strlen(kInformationLine), kInformationLine) == 0)
                numbers.push_back(1);
            else if (col.size() == 8 && col.substr(5) == "   " && col.find_first_not_of(' ') < 5)
                numbers.push_back(std::stol(col.substr(0, 5)));
        }
        if (!out.empty()) out += "|";
        for (size_t i = 0; i < numbers.size();) {
            size_t j = i;
            while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) j++;
            if (i > 0) out += ",";
            out += std::to_string(numbers[i]);
            if (j > i) out.append("-").append(std::to_string(numbers[j]));
            i = j + 1;
        }
        if (end == std::string::npos) break;
        from = end + std::strlen(kPagePrompt);
    }
    return out;
}

class Listing : public GalleryTest {
protected:
    // Art files 1 .. last and records 2 .. records_to.
    void gallery(unsigned last, unsigned records_to) {
        for (unsigned n = 1; n <= last; n++) dir.write(std::to_string(n), "art");
        std::string data;
        for (unsigned n = 2; n <= records_to; n++)
            data += record_bytes(std::to_string(n), "Picture " + std::to_string(n), int16_t(n), "Artist");
        dir.write("ANSI.DAT", data);
        gallery_count_art();
    }
    // Enter at every page prompt, any key at the pause.
    void run(const std::string& entry, const std::string& form) {
        answer("[CR]=All #", entry + "\r");
        answer(kFormCue, form);
        always(kPagePrompt, "\r");
        always("Press any key", "x");
        gallery_list_descriptions();
    }
};

}  // namespace

TEST_F(Listing, PagingArithmetic) {
    struct Case {
        const char* name;
        const char* entry;
        const char* form;
        unsigned art_files, records_to;
        const char* expect;
    };
    const Case cases[] = {
        {"default from the start: information line + 17", "", "d", 40, 40, "1-18|19-37|38-40"},
        {"entry 1 is the start too", "1", "x", 40, 40, "1-18|19-37|38-40"},
        {"extended: 18 records on the first page", "", "e", 40, 40, "2-19|20-38|39-40"},
        {"searched start: 19 lines on the first page", "7", "d", 40, 40, "7-25|26-40"},
        {"searched start, extended form", "7", "E", 40, 40, "7-25|26-40"},
        {"exactly one page", "", "d", 18, 18, "1-18"},
        {"one more than a page", "", "d", 19, 19, "1-18|19"},
        {"07 finds no record 7", "07", "d", 40, 40, ""},
        {"leading blank finds nothing", " 7", "d", 40, 40, ""},
        {"minus: very large start", "-1", "d", 40, 40, ""},
        {"start above the art count", "41", "d", 40, 40, ""},
        {"records beyond the art count are not listed", "", "d", 10, 30, "1-10"},
        {"start beyond the art count behind a gap", "12", "d", 10, 30, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        gallery(c.art_files, c.records_to);
        run(c.entry, c.form);
        EXPECT_EQ(pages(line()), c.expect);
        EXPECT_NE(line().find(kPause), std::string::npos) << "the pause follows the list";
    }
}

TEST_F(Listing, ExtendedFormColumnWidths) {
    struct Case {
        int16_t downloads;
        const char* count;
        const char* blanks;
    };
    const Case cases[] = {
        {0, "0", "     "}, {123, "123", "   "}, {12345, "12345", " "}, {-1, "-1", "    "},
        {-32768, "-32768", ""}, {32767, "32767", " "},
    };
    std::string data;
    for (const Case& c : cases) data += record_bytes("2", "d", c.downloads, "Uploader Name");
    dir.write("1", "art");
    dir.write("2", "art");
    dir.write("ANSI.DAT", data);
    gallery_count_art();
    art_count = 10;  // every record is listed, whatever its number
    run("", "e");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::string expect = std::string(kLineStart) + "    2   \x1b[1;34m" + c.count + "\x1b[1;33m" + c.blanks +
                             "Uploader Name\r\n";
        EXPECT_NE(line().find(expect), std::string::npos) << line();
    }
    if (kit_test::video_is_real()) {
        std::string screen = screen_text();
        EXPECT_NE(screen.find("    2   123   Uploader Name"), std::string::npos) << screen;
        EXPECT_NE(screen.find("    2   -32768Uploader Name"), std::string::npos) << screen;
    }
}

TEST_F(Listing, DefaultFormLinesOnTheLineAndTheScreen) {
    gallery(3, 3);
    run("", "d");
    std::string expect = std::string("\x1b[2J\x1b[H\x1b[1;37m\x1b[1;37m    1\x1b[1;33m   Glyphora Information\r\n") +
                         kLineStart + "    2   \x1b[1;33mPicture 2\r\n" + kLineStart + "    3   \x1b[1;33mPicture 3\r\n" +
                         kPause;
    EXPECT_EQ(line().substr(line().find("\x1b[2J")), expect);
    if (kit_test::video_is_real()) {
        std::string screen = screen_text();
        EXPECT_NE(screen.find("    1   Glyphora Information"), std::string::npos) << screen;
        EXPECT_NE(screen.find("    3   Picture 3"), std::string::npos) << screen;
    }
}

TEST_F(Listing, RecordTextsWithControlBytesCannotDriveTheCallersTerminal) {
    // ANSI.DAT may come from another program (an import of a hostile
    // pack): its texts are shown, never obeyed.  CP437 glyphs stay.
    dir.write("1", "art");
    dir.write("2", "art");
    dir.write("ANSI.DAT", record_bytes("2", "Evil\x1b[2J\x07 caf\x82", 5, "\x1b]0;owned\x07"));
    gallery_count_art();
    for (const char* form : {"d", "e"}) {
        SCOPED_TRACE(form);
        fresh_line();
        run("", form);
        std::string shown = line().substr(line().find(kLineStart + std::string("    2   ")));
        EXPECT_EQ(shown.find("\x07"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("\x1b[2J"), std::string::npos) << shown;
        EXPECT_NE(shown.find(*form == 'd' ? "Evil_[2J_ caf\x82\r\n" : "_]0;owned_\r\n"), std::string::npos) << shown;
    }
}

TEST_F(Listing, QuestionsAndTheFirstQuestionsPlace) {
    gallery(3, 3);
    struct Case {
        const char* name;
        bool embedded;
        const char* form_key;
        std::string begins;
        bool listed;
    };
    const Case cases[] = {
        {"below the menu", false, "d", "\x1b[12;1H\x1b[1;33mStart Listing at which number? [CR]=All #", true},
        {"embedded: on a new line", true, "d", "\r\n\x1b[1;33mStart Listing at which number? [CR]=All #", true},
        {"Q at the form question", false, "q", "\x1b[12;1H", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        gallery(3, 3);
        listing_embedded = c.embedded ? 1 : 0;
        run("", c.form_key);
        EXPECT_EQ(line().rfind(c.begins, 0), 0u) << line();
        EXPECT_EQ(listing_embedded, 0);
        EXPECT_EQ(line().find("\x1b[2J") != std::string::npos, c.listed);
        EXPECT_EQ(line().find(kPause) != std::string::npos, c.listed);
        if (!c.listed) {
            std::string tail = "\x1b[1;33mQ";
            EXPECT_EQ(line().substr(line().size() - tail.size()), tail);
        }
    }
}

TEST_F(Listing, QAtAPagePromptEndsWithoutThePause) {
    gallery(40, 40);
    answer("[CR]=All #", "\r");
    answer(kFormCue, "d");
    answer(kPagePrompt, "zq");  // other keys wait on
    gallery_list_descriptions();
    EXPECT_EQ(pages(line()), "1-18|");
    EXPECT_EQ(line().find(kPause), std::string::npos);
}

namespace {
// What the line's receive handler does with a caller's Ctrl-K: the key never
// reaches the poll, only the abort mark is set.
void caller_ctrl_k(const char* bytes, size_t n) {
    record_and_answer(bytes, n);
    if (std::string(bytes, n).find("Picture 5\r\n") != std::string::npos) abort_seen.store(1);
}
}  // namespace

TEST_F(Listing, CtrlKStopsTheListAndThePauseFollows) {
    struct Case {
        const char* name;
        bool from_caller;
    };
    const Case cases[] = {{"local Ctrl-K key", false}, {"caller's Ctrl-K (abort mark)", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        gallery(40, 40);
        answer("[CR]=All #", "\r");
        answer(kFormCue, "d");
        if (c.from_caller)
            door_line_tap = caller_ctrl_k;
        else
            answer("Picture 5\r\n", "\x0b");
        answer("Press any key", "x");
        gallery_list_descriptions();
        EXPECT_EQ(pages(line()), "1-5");
        EXPECT_NE(line().find(kPause), std::string::npos) << "the pause is not swallowed by the abort";
        EXPECT_EQ(abort_armed.load(), 0);
        EXPECT_EQ(abort_seen.load(), 0);
    }
}

TEST_F(Listing, HeaderScreensAndAMissingOneAtThePagePrompt) {
    gallery(25, 25);
    dir.write("ANSIDAT.ANS", "DEFAULT-HEADER");
    struct Case {
        const char* form;
        const char* first_header;
        bool error_after_prompt;
    };
    const Case cases[] = {{"d", "DEFAULT-HEADER", false}, {"e", nullptr, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        TearDown();
        SetUp();
        gallery(25, 25);
        dir.write("ANSIDAT.ANS", "DEFAULT-HEADER");
        run("", c.form);
        const std::string& got = line();
        size_t prompt = got.find(kPagePrompt);
        ASSERT_NE(prompt, std::string::npos);
        if (c.first_header) {
            EXPECT_LT(got.find(c.first_header), prompt);
            EXPECT_NE(got.find(c.first_header, prompt), std::string::npos) << "shown again on the next page";
        } else {
            EXPECT_EQ(got.find("ERROR: Unable to open file!"), got.find("ERROR: Unable to open file!", prompt))
                << "no header looked for before the first page";
        }
        EXPECT_EQ(got.find("ERROR: Unable to open file!", prompt) != std::string::npos, c.error_after_prompt);
        // The list goes on after the page prompt either way.
        EXPECT_NE(got.find(std::string(kLineStart) + "   25   ", prompt), std::string::npos);
    }
}

TEST_F(Listing, DamagedDataFile) {
    GalleryRecord full;
    std::memset(&full, 'A', sizeof full);
    std::memcpy(full.number, "3\0\0\0\0", 5);
    std::string data = record_bytes("2", "Fine") + std::string(reinterpret_cast<const char*>(&full), sizeof full) +
                       record_bytes("4", "Cut short").substr(0, 60);
    for (const char* form : {"d", "e"}) {
        SCOPED_TRACE(form);
        TearDown();
        SetUp();
        for (const char* f : {"1", "2", "3", "4"}) dir.write(f, "art");
        dir.write("ANSI.DAT", data);
        gallery_count_art();
        run("", form);
        const std::string& got = line();
        std::string field = std::string(form) == "d" ? std::string(65, 'A') : std::string(26, 'A');
        EXPECT_NE(got.find(field + "\r\n"), std::string::npos) << "a text without its NUL ends with its field";
        EXPECT_EQ(got.find(field + "A"), std::string::npos);
        EXPECT_EQ(got.find("Cut short"), std::string::npos) << "a fragment is no record";
    }
}

TEST_F(Listing, MissingDataFileShowsOnlyTheInformationLine) {
    dir.write("1", "art");
    gallery_count_art();
    run("", "d");
    EXPECT_EQ(pages(line()), "1");
    EXPECT_NE(line().find(kPause), std::string::npos);
}
