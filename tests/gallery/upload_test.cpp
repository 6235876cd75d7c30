// Upload and import in-process: names from outside reduced to plain names,
// received files taken in under the next free number (n.NEW or n), the
// record slot rules, the refusals, imports, the description check and the
// U command's menus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/gallery/gallery_fixture.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/kill_at_step.h"

using namespace gallery_test;

namespace {

// Index 0 is picture 2, as picture 1 has no record. If the data ends before the record is
// complete, a zeroed record comes back, so a missing record shows up as empty texts and not as a
// read past the end.
GalleryRecord record_at(const std::string& data, size_t index) {
    GalleryRecord r{};
    if (data.size() >= (index + 1) * sizeof r) std::memcpy(&r, data.data() + index * sizeof r, sizeof r);
    return r;
}
// Bounded by the field size, since a text that fills its field has no terminator.
std::string text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Builds the bytes of one stored record. The lengths are not limited here, so the texts must fit
// their fields: 5 for the number, 65 for the description, 26 for the uploader and 13 for the name.
std::string record(const char* number, const char* description, const char* uploader, const char* name,
                   uint16_t downloads = 0) {
    GalleryRecord r{};
    std::memcpy(r.number, number, std::strlen(number));
    std::memcpy(r.description, description, std::strlen(description));
    std::memcpy(r.uploader, uploader, std::strlen(uploader));
    std::memcpy(r.upload_name, name, std::strlen(name));
    r.downloads = downloads;
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}
// Spells out the placeholder by hand, with the number doubling as upload name, so the expectations
// here do not depend on the gallery's own filler. A download count can be added to see whether it
// survives.
std::string placeholder(const char* number, uint16_t downloads = 0) {
    return record(number, "[ No Description Available ]", "Uploader Unknown", number, downloads);
}

// Sets the gallery up as a remote caller's upload finds it: node 1, work directory "work", uploads
// not live and no sysop rights. Tests change single settings from there, and received files are
// placed by hand in work/node1.
class Upload : public GalleryTest {
protected:
    void SetUp() override {
        // The base class goes first, since the lines below already use its scratch directory.
        GalleryTest::SetUp();
        gallery_config = GalleryConfig{};
        std::snprintf(gallery_config.work_dir, sizeof gallery_config.work_dir, "work");
        mkdir((dir.path + "/work").c_str(), 0755);
        // Uploads arrive in the node's own directory inside the work directory.
        std::snprintf(caller.node_name, sizeof caller.node_name, "1");
        std::snprintf(caller.full_name, sizeof caller.full_name, "JOHN SMITH");
        // This flag helps decide whether an upload is stored as n or as n.NEW, so it must not
        // carry over from an earlier test.
        sysop_flag = 0;
    }
    void TearDown() override {
        // Undoes the globals set here before the base class takes its own part down.
        sysop_flag = 0;
        std::snprintf(caller.node_name, sizeof caller.node_name, "0");
        GalleryTest::TearDown();
    }
    // Pictures 1 to n with their records.
    void pictures(int n) {
        std::string data;
        for (int i = 1; i <= n; i++) {
            dir.write(std::to_string(i), "art " + std::to_string(i));
            // Picture 1 gets no record, so pictures(9) writes eight of them and picture n sits at
            // index n - 2.
            if (i >= 2) data += record(std::to_string(i).c_str(), "old", "Someone", "OLD.ANS");
        }
        dir.write("ANSI.DAT", data);
        // Brings art_count in line with the files just written. The count looks in the current
        // directory, so the test must already be inside the gallery that dir names.
        gallery_count_art();
    }
    // Forgets unused answers and moves the point from which cues are looked for to the end of what
    // has been sent. Without that, a prompt left over from the previous case could set off an
    // answer too early.
    void restart_script() {
        script().clear();
        script_next() = 0;
        cue_from() = kit_test::line_bytes().size();
    }
};

const char kDescribeCool[] = "Please enter a description for COOL.ANS:\r\n";

}  // namespace

// Keeps the last part of a path, drops leading dashes, which a program would take for an option,
// and turns blanks, wildcards and control characters into underscores. An empty result means that
// no usable name was left.
TEST(PlainName, ReducedForCommandTailsAndTheRecord) {
    struct Case {
        const char* raw;
        const char* plain;
    };
    // The result has at most 12 characters. "averylongname.ans" keeps its extension and has the
    // part before it cut to eight, giving "averylon.ans"; "name.longextension" is simply cut after
    // 12. In "C:-x.ans" the drive goes first and then the dash it was hiding.
    const Case cases[] = {
        {"COOL.ANS", "COOL.ANS"},
        {"C:\\ART\\X.ANS", "X.ANS"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\GLYPHORA.CFG", "GLYPHORA.CFG"},
        {"-rf", "rf"},
        {"--help", "help"},
        {"C:-x.ans", "x.ans"},
        {".", ""},
        {"..", ""},
        {"C:\\ART\\", ""},
        {"---", ""},
        {"", ""},
        {"MY PIC.ANS", "MY_PIC.ANS"},
        {"*.*", "_._"},
        {"A?B\x01.ANS", "A_B_.ANS"},
        {"averylongname.ans", "averylon.ans"},
        {"averylongfilename", "averylongfil"},
        {"name.longextension", "name.longext"},
        {"ABCDEFGH.ANS", "ABCDEFGH.ANS"},
        {".hidden", ".hidden"},
        {"\xe1\xe9.ANS", "\xe1\xe9.ANS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("raw '") + c.raw + "'");
        char out[13];
        // Filled with letters so that a missing terminator shows up in the comparison.
        std::memset(out, 'x', sizeof out);
        gallery_plain_name(c.raw, out);
        EXPECT_STREQ(out, c.plain);
    }
}

// Follows one upload from the work directory to its number and its record. Either the live setting
// or the sysop flag is enough to skip the .NEW stage; the record is the same in all three cases.
TEST_F(Upload, ReceivedFileBecomesTheNextNumber) {
    struct Case {
        const char* what;
        uint16_t live;
        uint16_t sysop;
        const char* target;
    };
    const Case cases[] = {
        {"a caller's upload waits for validation", 0, 0, "10.NEW"},
        {"uploads live", 1, 0, "10"},
        {"a sysop's upload is live", 0, 1, "10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir fresh;
        ASSERT_EQ(chdir(fresh.path.c_str()), 0);
        // Points the fixture's helpers at this case's own directory. The chdir before it and this
        // swap belong together, because the gallery works in the current directory and the helpers
        // work through dir.path.
        dir.path.swap(fresh.path);
        // SetUp made the work directory in the fixture's first directory, not in this new one.
        mkdir((dir.path + "/work").c_str(), 0755);
        pictures(9);
        gallery_config.uploads_live = c.live;
        sysop_flag = c.sysop;
        dir.write("work/node1/COOL.ANS", "cool picture");
        restart_script();
        answer(kDescribeCool, "Cool one\r");
        // Marks where this case's output begins, so that the search below cannot hit the notice of
        // an earlier case.
        size_t said_from = line().size();
        gallery_take_upload("COOL.ANS");
        EXPECT_EQ(dir.read(c.target), "cool picture");
        EXPECT_FALSE(dir.exists(std::string(c.target) == "10" ? "10.NEW" : "10"));
        EXPECT_FALSE(dir.exists("work/node1/COOL.ANS"));
        // Only a picture that waits tells the caller so.
        const std::string awaits = "\x1b[1;36mCOOL.ANS awaits the sysop's validation before callers can see it.\r\n";
        EXPECT_EQ(line().find(awaits, said_from) != std::string::npos, std::string(c.target) == "10.NEW") << line();
        std::string data = dir.read("ANSI.DAT");
        // Eight records for pictures 2 to 10's predecessors 2 to 9 were there; the new one is the
        // ninth, so picture 10 is at index 8.
        ASSERT_EQ(data.size(), 9 * sizeof(GalleryRecord));
        GalleryRecord r = record_at(data, 8);
        EXPECT_EQ(text(r.number, 5), "10");
        EXPECT_EQ(text(r.description, 65), "Cool one");
        EXPECT_EQ(text(r.uploader, 26), "JOHN SMITH");
        EXPECT_EQ(text(r.upload_name, 13), "COOL.ANS");
        EXPECT_EQ(r.downloads, 0);
        // Zero-filled after each text.
        EXPECT_EQ(r.description[9], 0);
        // "Cool one" has eight characters, so byte 9 lies just past its terminator and byte 64 is
        // the last of the field.
        EXPECT_EQ(r.description[64], 0);
        // Swapped back before fresh is destroyed, so each TempDir again holds the path it was
        // created with, and the process returns to the fixture's directory.
        dir.path.swap(fresh.path);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
}

// Two files from one batch must not compete for a number. 5.NEW is waiting, so they become 6 and
// 7, and the record missing for 5 is filled with a placeholder on the way.
TEST_F(Upload, ConsecutiveFilesGetConsecutiveNumbers) {
    pictures(4);
    dir.write("5.NEW", "waiting");
    const char* names[] = {"A.ANS", "B.ANS"};
    for (const char* n : names) dir.write(std::string("work/node1/") + n, n);
    answer("Please enter a description for A.ANS:", "first\r");
    answer("Please enter a description for B.ANS:", "second\r");
    for (const char* n : names) gallery_take_upload(n);
    EXPECT_EQ(dir.read("6.NEW"), "A.ANS");
    EXPECT_EQ(dir.read("7.NEW"), "B.ANS");
    std::string data = dir.read("ANSI.DAT");
    // Records 2 to 4 were there; 5, 6 and 7 make six. The new descriptions therefore stand at
    // index 4 and 5, behind the placeholder at index 3.
    ASSERT_EQ(data.size(), 6 * sizeof(GalleryRecord));
    EXPECT_EQ(text(record_at(data, 3).number, 5), "5");  // the placeholder the padding wrote
    EXPECT_EQ(text(record_at(data, 4).description, 65), "first");
    EXPECT_EQ(text(record_at(data, 5).description, 65), "second");
}

TEST_F(Upload, EmptyDescriptionIsAskedAgain) {
    pictures(2);
    dir.write("work/node1/COOL.ANS", "x");
    answer(kDescribeCool, "\r");
    // Uses up the first input frame without typing anything, so that "at last" waits for the
    // second frame, the one drawn after the empty answer.
    answer("\x1b[65D", "");
    answer("\x1b[65D", "at last\r");
    gallery_take_upload("COOL.ANS");
    // A bar, 64 line characters and a closing bar. Moving back 65 columns puts the cursor on the
    // first character between the bars.
    const std::string frame = "\x1b[0;34m\xb3" + std::string(64, '\xc4') + "\xb3\x1b[65D\x1b[1;37m";
    const std::string& out = line();
    size_t first = out.find(frame);
    ASSERT_NE(first, std::string::npos) << out;
    // A second frame shows that the question was put again and the empty text was not accepted.
    EXPECT_NE(out.find(frame, first + 1), std::string::npos);
    EXPECT_EQ(text(record_at(dir.read("ANSI.DAT"), 1).description, 65), "at last");
}

// Record 4 belongs at index 4 - 2 = 2. It may replace a placeholder bearing its own number or a
// fragment, but never a record with another number: if 7 is found there, 4 goes to the end, at
// index 4 behind 2, 3, 7 and 8.
TEST_F(Upload, RecordSlotRules) {
    struct Case {
        const char* what;
        std::string data;      // ANSI.DAT before; pictures 1 to 3 and 4.NEW exist
        size_t index;          // where record 4 ends up
        size_t records_after;  // whole records afterwards
        std::string kept;      // number text that must still be in the file
    };
    std::string r2 = placeholder("2"), r3 = placeholder("3");
    const Case cases[] = {
        {"padded by another node: the placeholder is overwritten", r2 + r3 + placeholder("4"), 2, 3, ""},
        {"end of the file: appended", r2 + r3, 2, 3, ""},
        {"the slot holds another number: appended after the file", r2 + r3 + placeholder("7") + placeholder("8"), 4,
         5, "7"},
        {"a fragment at the end is completed, not shifted", r2 + r3 + std::string(40, 'z'), 2, 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one directory, so the files, the data and the count are set anew in each
        // round.
        for (const char* f : {"1", "2", "3"}) dir.write(f, f);
        dir.write("4.NEW", "new");
        dir.write("ANSI.DAT", c.data);
        gallery_count_art();
        restart_script();
        answer("Please enter a description for NEW.ANS:", "the new one\r");
        // Called directly, with the picture already under its number, so the rules for the record
        // are tested apart from the move out of the work directory.
        gallery_describe_and_store("NEW.ANS", "4.NEW");
        std::string data = dir.read("ANSI.DAT");
        // The division counts whole records; bytes beyond the last one would not show here.
        EXPECT_EQ(data.size() / sizeof(GalleryRecord), c.records_after);
        GalleryRecord r = record_at(data, c.index);
        EXPECT_EQ(text(r.number, 5), "4");
        EXPECT_EQ(text(r.description, 65), "the new one");
        if (!c.kept.empty()) {
            EXPECT_EQ(text(record_at(data, 2).number, 5), c.kept);
        }
    }
}

// The disk fills while a picture is taken in (the limit leaves room for the
// picture's bytes but not for its 111-byte record).  ANSI.DAT keeps its whole
// records and nothing else; the caller is told, and so is the sysop's screen;
// the picture goes unless pictures after it would be hidden by its absence.
TEST_F(Upload, FullDiskKeepsTheGalleryConsistent) {
    struct Case {
        const char* what;
        std::vector<const char*> waiting;  // .NEW files there before
        bool take_in;                      // the whole take-in; else only the description and its record
        std::vector<const char*> after;    // .NEW files there afterwards
        const char* sysop_says;
    };
    const Case cases[] = {
        {"no room for the picture's placeholder: refused before its description", {}, true, {},
         "upload 5 was refused"},
        {"no room for its record: the newest picture goes", {"5.NEW"}, false, {}, "the picture was removed"},
        {"no room for its record, a later picture waiting: it stays", {"5.NEW", "6.NEW"}, false, {"5.NEW", "6.NEW"},
         "stays for its placeholder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears away what the previous case left. The names are relative to the gallery, and a
        // failed removal of a missing file does not matter.
        for (const char* f : {"5.NEW", "6.NEW"}) std::remove(f);
        pictures(4);
        for (const char* f : c.waiting) dir.write(f, "waiting");
        dir.write("work/node1/COOL.ANS", "cool picture");
        // Three records, for pictures 2 to 4, which is 333 bytes.
        const std::string before = dir.read("ANSI.DAT");
        // The screen and the line are emptied first so that the messages found below belong to
        // this case.
        video_scroll_up(platform_screen(), 0, 0x07, 0, 0, 24, 79);
        fresh_line();
        rules().clear();
        answer(kDescribeCool, "lost for want of room\r");
        always(kPause, "x");
        {
            // The limit is 383 bytes. The short picture fits, but a fourth record would end at
            // 444. The block lifts the limit again before the checks.
            FileSizeLimit full(before.size() + 50);
            if (c.take_in)
                gallery_take_upload("COOL.ANS");
            else
                gallery_describe_and_store("COOL.ANS", "5.NEW");
        }
        EXPECT_EQ(dir.read("ANSI.DAT"), before);
        for (const char* f : {"5.NEW", "6.NEW"}) {
            // strcmp is needed because the lists hold pointers, and comparing those would compare
            // addresses instead of names.
            bool kept = std::find_if(c.after.begin(), c.after.end(),
                                     [&](const char* a) { return std::strcmp(a, f) == 0; }) != c.after.end();
            EXPECT_EQ(dir.exists(f), kept) << f;
        }
        EXPECT_NE(line().find("\x1b[1;31mThe gallery could not store your picture (its disk may be full).  Please "
                              "tell the sysop.\r\n"),
                  std::string::npos)
            << line();
        // With the whole take-in, the missing room is noticed while the placeholder is written,
        // before the caller is asked to type. In the other two cases the question has already been
        // put when the record fails.
        EXPECT_EQ(line().find(kDescribeCool) == std::string::npos, c.take_in) << line();
        // Rows joined without a break: the sysop's line may wrap.
        std::string screen;
        for (int r = 1; r <= 25; r++) screen += kit_test::screen_row(r);
        EXPECT_NE(screen.find(c.sysop_says), std::string::npos) << screen_text();
    }
}

// Without picture 1 the next free number would be 1, and the upload would become the information
// picture. The take-in must refuse before asking for a description and leave the file where it
// arrived.
TEST_F(Upload, PictureOneIsNeverTakenIn) {
    // A gallery without its information picture.
    dir.write("ANSI.DAT", "");
    dir.write("work/node1/COOL.ANS", "cool");
    answer(kPause, "x");
    gallery_take_upload("COOL.ANS");
    EXPECT_FALSE(dir.exists("1"));
    EXPECT_FALSE(dir.exists("1.NEW"));
    EXPECT_TRUE(dir.exists("work/node1/COOL.ANS"));
    EXPECT_NE(line().find("\x1b[1;31mThis gallery has no picture 1 (its information picture) yet.  No picture was "
                          "added.\r\n"),
              std::string::npos)
        << line();
    EXPECT_EQ(line().find("Please enter a description"), std::string::npos);
    EXPECT_EQ(dir.read("ANSI.DAT"), "");
}

TEST_F(Upload, FullGalleryTakesNothingIn) {
    // Real files, not just a set art_count. The test does no counting of its own, so the take-in
    // has to find the gallery full from the disk.
    for (int i = 1; i <= 9999; i++) dir.write(std::to_string(i), "");
    dir.write("work/node1/COOL.ANS", "cool");
    answer(kPause, "x");
    gallery_take_upload("COOL.ANS");
    EXPECT_FALSE(dir.exists("10000"));
    EXPECT_FALSE(dir.exists("10000.NEW"));
    // A refused upload stays in the node's directory.
    EXPECT_TRUE(dir.exists("work/node1/COOL.ANS"));
    EXPECT_NE(line().find("art numbers stop at 9999"), std::string::npos) << line();
}

TEST_F(Upload, AWaitingUploadKeepsItsNumber) {
    pictures(3);
    dir.write("work/node1/COOL.ANS", "cool");
    // Written after pictures() has counted, so the take-in must look at the disk again to see that
    // 4 is in use and go on to 5.
    dir.write("4.NEW", "someone else's");
    answer(kDescribeCool, "mine\r");
    gallery_take_upload("COOL.ANS");
    EXPECT_EQ(dir.read("4.NEW"), "someone else's");
    EXPECT_EQ(dir.read("5.NEW"), "cool");
}

// Pictures 1 and 2 make 3.NEW the name an accepted file would get, so its absence shows that
// nothing was taken in.
TEST_F(Upload, SeparatorInAReceivedNameIsPassedOver) {
    pictures(2);
    dir.write("secret", "not for the gallery");
    gallery_take_upload("..\\secret");
    EXPECT_FALSE(dir.exists("3.NEW"));
    EXPECT_TRUE(dir.exists("secret"));
}

// Uploads are not live and the sysop flag is off, which would make an upload wait as 4.NEW. An
// import goes straight to 4 all the same.
TEST_F(Upload, ImportIsAlwaysLiveUnderItsShownName) {
    pictures(3);
    TempDir elsewhere;
    elsewhere.write("ART/FOREST.ANS", "forest");
    answer("Please enter a description for FOREST.ANS:", "trees\r");
    EXPECT_EQ(gallery_import_file((elsewhere.path + "/ART/FOREST.ANS").c_str()), 1);
    EXPECT_EQ(dir.read("4"), "forest");
    EXPECT_FALSE(dir.exists("4.NEW"));
    GalleryRecord r = record_at(dir.read("ANSI.DAT"), 2);
    EXPECT_EQ(text(r.upload_name, 13), "FOREST.ANS");
    EXPECT_EQ(text(r.description, 65), "trees");
    // A file that cannot be found returns 0 and uses up no number.
    EXPECT_EQ(gallery_import_file((elsewhere.path + "/missing.ans").c_str()), 0);
    EXPECT_FALSE(dir.exists("5"));
}

TEST_F(Upload, ImportPromptTakesOnlyAFileOfThatName) {
    struct Case {
        std::string typed;
        bool imported;
    };
    TempDir elsewhere;
    elsewhere.write("ONE.ANS", "one");
    // The one successful case comes last: the directory is shared, and once picture 3 exists the
    // check for its absence would fail in the cases after it. The path "*.ANS" would match ONE.ANS
    // if wildcards were expanded.
    const Case cases[] = {
        {elsewhere.path + "/*.ANS", false},
        {elsewhere.path + "/NONE.ANS", false},
        {elsewhere.path, false},
        {"", false},
        {elsewhere.path + "/ONE.ANS", true},
    };
    pictures(2);
    for (const Case& c : cases) {
        SCOPED_TRACE("typed '" + c.typed + "'");
        // A refused name leaves the description answer unused, so the script has to be cleared
        // before the next round.
        restart_script();
        answer("\x1b[66D\x1b[1;37m", c.typed + "\r");
        answer("Please enter a description for ONE.ANS:", "one\r");
        gallery_import_prompt();
        EXPECT_EQ(dir.exists("3"), c.imported);
    }
}

// Pictures end at 3 but records run to 5, and the check must go through the records. Having found
// a placeholder text, in whatever mix of capitals, it asks for a description and stores it under
// the name of the person typing.
TEST_F(Upload, DescriptionCheckFillsPlaceholdersBeyondTheArtCount) {
    for (const char* f : {"1", "2", "3"}) dir.write(f, f);
    // The download counts differ from zero so that the reset can be seen: a filled record starts
    // again at 0, while record 2, which had a description, keeps its 4.
    dir.write("ANSI.DAT", record("2", "kept", "Someone", "K.ANS", 4) + placeholder("3", 9) + placeholder("4", 5) +
                              record("5", "[ no description AVAILABLE ]", "Uploader Unknown", "5", 2));
    answer("    3   ", "hills\r");
    // An empty answer is accepted here, unlike after an upload. The record ends up with an empty
    // description but still gets the new uploader.
    answer("    4   ", "\r");
    answer("    5   ", "sea\r");
    gallery_fill_missing_descriptions();
    std::string data = dir.read("ANSI.DAT");
    ASSERT_EQ(data.size(), 4 * sizeof(GalleryRecord));
    struct Expect {
        const char* description;
        const char* uploader;
        uint16_t downloads;
    };
    const Expect expect[] = {{"kept", "Someone", 4}, {"hills", "JOHN SMITH", 0}, {"", "JOHN SMITH", 0},
                             {"sea", "JOHN SMITH", 0}};
    for (size_t i = 0; i < 4; i++) {
        SCOPED_TRACE(i + 2);
        GalleryRecord r = record_at(data, i);
        EXPECT_EQ(text(r.description, 65), expect[i].description);
        EXPECT_EQ(text(r.uploader, 26), expect[i].uploader);
        EXPECT_EQ(r.downloads, expect[i].downloads);
        // The upload name is left alone: a filled placeholder still carries its number text there.
        EXPECT_EQ(text(r.upload_name, 13), i == 0 ? "K.ANS" : std::to_string(i + 2));
    }
    // The field is painted with 64 blanks and the cursor goes back by the same 64, so typing
    // starts at its left edge.
    EXPECT_NE(line().find("\x1b[1;37m    3   \x1b[37;1;44m" + std::string(64, ' ') + "\x1b[64D"), std::string::npos);
}

// The records written by pictures() have the description "old", so there is nothing to ask and the
// caller gets a message and a pause instead.
TEST_F(Upload, DescriptionCheckWithNothingToFill) {
    pictures(3);
    answer("descriptions\x1b[0;35m]\r\n", "x");
    gallery_fill_missing_descriptions();
    EXPECT_NE(line().find("\x1b[16C\x1b[0;35m[\x1b[1mNo ANSi files found without descriptions\x1b[0;35m]\r\n" +
                          std::string(kPause)),
              std::string::npos)
        << line();
}

// Each description is stored before the next is asked for. A caller who goes at the question for 3
// therefore leaves 2 filled, and the records after it unchanged.
TEST_F(Upload, DescriptionCheckStopsWhenTheCallerGoes) {
    for (const char* f : {"1", "2", "3", "4"}) dir.write(f, f);
    std::string before = placeholder("2") + placeholder("3") + placeholder("4");
    dir.write("ANSI.DAT", before);
    answer("    2   ", "first\r");
    // Takes the place of the usual tap and so must pass the bytes on to it; otherwise nothing
    // would be recorded and the answer for picture 2 would not be typed. The caller leaves as soon
    // as the number 3 appears.
    door_line_tap = [](const char* bytes, size_t n) {
        record_and_answer(bytes, n);
        if (kit_test::line_bytes().find("    3   ") != std::string::npos) door_leave(1);
    };
    gallery_fill_missing_descriptions();
    std::string data = dir.read("ANSI.DAT");
    EXPECT_EQ(text(record_at(data, 0).description, 65), "first");
    // Compares from byte 111 on, which covers records 3 and 4 entirely.
    EXPECT_EQ(data.substr(sizeof(GalleryRecord)), before.substr(sizeof(GalleryRecord)));
}

// Checks who is offered what. Import and the description check are shown at the console and to a
// sysop; uploading appears only for a sysop on the line, since it needs a transfer. An ordinary
// caller skips this menu and starts at the protocol choice.
TEST_F(Upload, MenusForEachKindOfUser) {
    const std::string items = "\x1b[0;36m[\x1b[1mI\x1b[0;36m] \x1b[1;33mImport an ANSi to Gallery  \r\n"
                              "\x1b[0;36m[\x1b[1mC\x1b[0;36m] \x1b[1;33mCheck for ANSi's with no descriptions\r\n";
    const std::string upload = "\x1b[0;36m[\x1b[1mU\x1b[0;36m] \x1b[1;33mUpload an ANSi\r\n";
    const std::string quit = "\x1b[0;36m[\x1b[1mQ\x1b[0;36m] \x1b[1;33mQuit back to main menu\r\n"
                             "\x1b[23C\x1b[1;34mCommand \x1b[0;34m[ ]\x1b[2D";
    struct Case {
        const char* who;
        uint16_t local;
        uint16_t sysop;
        std::string expect;  // the start of what the caller is sent
        const char* keys;
    };
    // The console rows begin with a key that is not on offer there, U or u. It must be passed over
    // without an echo, so that the Q after it is the first key to appear.
    const Case cases[] = {
        {"local console", 1, 0, "\x1b[11;1H\x1b[1;34m" + items + quit + "\x1b[1;37mQ\x1b[2J\x1b[H", "UQ"},
        {"sysop at the console", 1, 1, "\x1b[13;1H\x1b[1;34m" + items + quit + "\x1b[1;37mQ\x1b[2J\x1b[H", "uq"},
        {"sysop on the line", 0, 1, "\x1b[13;1H\x1b[1;34m" + items + upload + quit + "\x1b[1;37mQ\x1b[2J\x1b[H", "Q"},
        {"caller", 0, 0, "\x1b[2J\x1b[H\x1b[29C\x1b[0;36m[\x1b[1mX", "IQ"},
    };
    pictures(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        local_mode.store(c.local);
        sysop_flag = c.sysop;
        // Cleared before restart_script, which takes the current length as its starting point; the
        // other way round it would point past the end of the emptied text.
        kit_test::line_bytes().clear();
        restart_script();
        type(c.keys);
        gallery_upload_menu();
        // Drops keys the menu did not read, so they cannot answer the next case.
        platform_key_clear();
        // Compares just the beginning, as long as the expected text, because more may follow it.
        EXPECT_EQ(line().substr(0, c.expect.size()), c.expect);
    }
    // Later tests count on local mode being on.
    local_mode.store(1);
}

// The typed answer goes through the same reduction as received names: the path and leading dashes
// go, and the case of the letters is kept. Where nothing usable is left, as with "C:\\", the
// result is empty.
TEST_F(Upload, FileNameQuestionKeepsNameAndExtension) {
    struct Case {
        const char* typed;
        const char* name;
    };
    const Case cases[] = {{"C:\\ART\\X.ANS", "X.ANS"}, {"x.ans", "x.ans"}, {"..\\-X", "X"}, {"", ""}, {"C:\\", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        kit_test::line_bytes().clear();
        restart_script();
        answer("\x1b[12D\x1b[0;1;15m", std::string(c.typed) + "\r");
        char name[13];
        gallery_ask_filename(name);
        EXPECT_STREQ(name, c.name);
        // The field shows 12 blanks and the cursor returns by 12, matching the 12 characters that
        // a 13-byte name can hold.
        const std::string asked = "\x1b[1;33m\r\nPlease enter filename: \r\n\x1b[37;1;44m            \x1b[12D\x1b[0;1;15m";
        EXPECT_EQ(line().substr(0, asked.size()), asked);
    }
}

// An empty name must end the upload before the receive screen is shown.
TEST_F(Upload, EmptyFileNameStartsNoTransfer) {
    local_mode.store(0);
    pictures(2);
    // Points to a directory that does not exist in the scratch gallery, so no transfer program can
    // be found there.
    std::snprintf(gallery_config.protocol_dir, sizeof gallery_config.protocol_dir, "%s/none", dir.path.c_str());
    type("X");
    answer("\x1b[12D\x1b[0;1;15m", "\r");
    gallery_upload_menu();
    EXPECT_EQ(line().find("Ready to Receive"), std::string::npos) << line();
    local_mode.store(1);
}

// ---------------------------------------------------------------- kills during a take-in

namespace {
// The names of the hidden copies in a directory.
std::vector<std::string> hidden_copies(const std::string& dir) {
    // rfind with start position 0 matches at the beginning of the name alone, so a name with the
    // marker further along is not listed.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().filename().string().rfind(".glycopy.", 0) == 0) names.push_back(e.path().filename());
    return names;
}

// A process id that certainly no longer runs: a child that has ended and
// been waited for.
pid_t gone_pid() {
    // The child leaves through _exit, which skips the exit handlers and buffered output inherited
    // from the test program. The wait is essential: an ended child that has not been waited for
    // still occupies its process id.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}
}  // namespace

// Repeats the same upload and ends it one step later each time, until a round gets through
// undisturbed. After each kill the files alone must be enough to carry on: the picture is whole or
// absent, the records are whole, and the next upload finds its number.
TEST_F(Upload, AKillAtEveryStepOfATakeInLeavesAGalleryTheNextStartServes) {
    const std::string picture(300000, 'p');
    int kills = 0;
    // The limit of 20 is only a stop for the loop; the normal way out is the break in the first
    // round that is not killed.
    for (int step = 1; step < 20; step++) {
        SCOPED_TRACE("kill at step " + std::to_string(step));
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            std::filesystem::remove_all(e.path());
        // Starts each round from nine pictures and eight records in an emptied directory, so the
        // new picture is number 10 each time.
        pictures(9);
        dir.write("work/node1/COOL.ANS", picture);

        // The upload runs in a child process, so what it changes in memory is lost to this one.
        // What the checks below see of it is on the disk.
        bool killed = kill_test::ended_at_step(step, &placement_step_hook, [] {
            // Silent, as in the rebuild's kill test: no lock the parent's
            // threads held at the fork can stop the child.
            local_display.store(0);
            remote_muted.store(1);
            // The answer is queued as keys in the child before the upload begins, so the
            // description question finds it waiting.
            for (char c : std::string("cool\r")) platform_key_push(key_of(c));
            gallery_take_upload("COOL.ANS");
        });

        // What the next start finds, once it has removed the dead copies:
        // the picture whole under 10.NEW or not there at all, and nothing
        // hidden left behind.
        gallery_remove_stale_copies();
        EXPECT_TRUE(hidden_copies(dir.path).empty());
        bool placed = dir.exists("10.NEW");
        if (placed) {
            EXPECT_EQ(dir.read("10.NEW"), picture);
        }
        // A kill may leave the record of picture 10 out, but not part of one in the file.
        EXPECT_EQ(dir.read("ANSI.DAT").size() % sizeof(GalleryRecord), 0u);
        // This round ran to its end and so must show the complete result: picture placed,
        // description stored and the received file gone.
        if (!killed) {
            EXPECT_TRUE(placed);
            EXPECT_EQ(text(record_at(dir.read("ANSI.DAT"), 8).description, 65), "cool");
            EXPECT_FALSE(dir.exists("work/node1/COOL.ANS"));
            break;
        }
        kills++;

        // The next upload gets the number after the last whole picture, and
        // the padding gives a picture killed before its description a record.
        gallery_count_art();
        // Picture 10, if it was placed, keeps its number although its uploader never described it.
        // Otherwise 10 is still free.
        EXPECT_EQ(gallery_next_art_number(), placed ? 11u : 10u);
        dir.write("work/node1/NEXT.ANS", "next");
        restart_script();
        answer("Please enter a description for NEXT.ANS:", "next\r");
        gallery_take_upload("NEXT.ANS");
        std::string next = placed ? "11.NEW" : "10.NEW";
        EXPECT_EQ(dir.read(next), "next");
        std::string data = dir.read("ANSI.DAT");
        // Eight records were there at first. With 10 placed, a placeholder for 10 and the record
        // for 11 make ten; without it, the record for 10 makes nine.
        EXPECT_EQ(data.size(), (placed ? 10 : 9) * sizeof(GalleryRecord));
        if (placed) {
            EXPECT_TRUE(gallery_record_without_description(record_at(data, 8)));
        }
    }
    // Rounds 1 to 4 are killed and the fifth runs through. A step added to or taken from the
    // placement changes this number, and the test then has to be looked at again.
    EXPECT_EQ(kills, 4) << "one kill for each step of the take-in";
}

// A hidden copy carries the process id of the program that made it. It may be removed once that
// program has ended, but a copy of a running one is still being written and must stay, even when
// the node's directory is emptied.
TEST_F(Upload, HiddenCopiesOfEndedProgramsAreRemovedAtTheNextStart) {
    pictures(2);
    // The id comes from a child that has already been waited for, so the copy counts as abandoned.
    const std::string dead = ".glycopy." + std::to_string(gone_pid()) + ".0";
    const std::string mine = ".glycopy." + std::to_string(getpid()) + ".0";
    for (const std::string& where : {std::string(), std::string("work/node1/")}) {
        dir.write(where + dead, "half a picture");
        dir.write(where + mine, "a copy under way");
        // Process 1 runs for as long as the system does, so it stands for another program that is
        // still at work.
        dir.write(where + ".glycopy.1.0", "a copy of a program still running");
    }
    gallery_remove_stale_copies();
    // The two calls between them cover the gallery directory and the node's own directory, where
    // the same three copies were laid out.
    gallery_clear_workdir();
    for (const std::string& where : {std::string(), std::string("work/node1/")}) {
        SCOPED_TRACE(where.empty() ? "gallery" : where);
        EXPECT_FALSE(dir.exists(where + dead));
        EXPECT_TRUE(dir.exists(where + mine));
        EXPECT_TRUE(dir.exists(where + ".glycopy.1.0"));
    }
}
