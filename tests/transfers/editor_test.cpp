// The record editor driven by keys in-process: its screen, stepping and
// jumping, the field edits as they reach ANSI.DAT, the text-file view, the
// redraw after a hot key, and the question keys.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/local_screen.h"
#include "tests/transfers/maintenance_fixture.h"

using namespace maintenance_test;
using gallery_test::type;

namespace {

// Things a test does once a cue has reached the line (after the typed
// answers of the gallery fixture): another node writing, the board hanging up.
struct CueAction {
    std::string cue;
    std::function<void()> act;
    bool done = false;
};
std::vector<CueAction>& cue_actions() {
    static std::vector<CueAction> a;
    return a;
}
void tap_with_actions(const char* bytes, size_t n) {
    gallery_test::record_and_answer(bytes, n);
    for (CueAction& a : cue_actions()) {
        if (a.done || kit_test::line_bytes().find(a.cue) == std::string::npos) continue;
        a.done = true;
        a.act();
    }
}

GalleryRecord record_at(const std::string& bytes, size_t index) {
    GalleryRecord r{};
    std::memcpy(&r, bytes.data() + index * sizeof r, sizeof r);
    return r;
}
std::string bytes_of(const GalleryRecord& r) {
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

class Editor : public MaintenanceTest {
   protected:
    void SetUp() override {
        MaintenanceTest::SetUp();
        for (int k = 1; k <= 6; k++) dir.write(std::to_string(k), "picture");
        std::string data;
        for (int k = 2; k <= 6; k++)
            data += record_bytes(std::to_string(k), "art " + std::to_string(k), int16_t(k * 10),
                                 "Uploader " + std::to_string(k));
        dir.write("ANSI.DAT", data);
        cue_actions().clear();
        door_line_tap = tap_with_actions;
    }
    // Run the editor over the keys typed in advance (the last one ends it).
    void run(const std::string& keys) {
        type(keys);
        gallery_record_editor();
    }
    std::string header(const std::string& number, unsigned last) const {
        return "\x1b[2;15H\x1b[0;1;37m " + number + " \x1b[0;0;37mof \x1b[0;1;37m" + std::to_string(last) +
               "\x1b[0m";
    }
    // The number text of the record shown last.
    std::string last_shown() const {
        size_t at = line().rfind("\x1b[2;15H\x1b[0;1;37m ");
        if (at == std::string::npos) return "";
        at += std::strlen("\x1b[2;15H\x1b[0;1;37m ");
        return line().substr(at, line().find(' ', at) - at);
    }
};

}  // namespace

TEST_F(Editor, TheScreen) {
    run("Q");
    struct Case {
        int row;
        int column;
        std::string text;
    };
    const Case cases[] = {
        {1, 1, "\xc9" + std::string(34, '\xcd') + "\xcb" + std::string(42, '\xcd') + "\xbb"},
        {2, 1, "\xba ANSi Number: 2 of 6"},
        {2, 36, "\xba [A] Modify original filename"},
        {3, 36, "\xb9 [B] Modify number of downloads"},
        {4, 3, "Original Filename:"},
        {4, 38, "[C] Modify uploader"},
        {5, 38, "[D] Modify description"},
        {6, 3, "Number of downloads: 20"},
        {6, 38, "[E] Insert ANSi record"},
        {7, 38, "[]] Next record"},
        {8, 3, "U/L by: Uploader 2"},
        {8, 38, "[[] Previous record"},
        {9, 36, "\xca"},
        {10, 3, "Desc: art 2"},
        {12, 3, "Command: [ ]"},
        {13, 1, "\xc8" + std::string(18, '\xcd') + "\xcb"},
        {13, 79, "\xb9"},
        {14, 1, std::string(19, ' ') + "\xba [F] Delete record & file"},
        {14, 47, "[G] Validate files"},
        {15, 22, "[H] View a text file"},
        {15, 47, "[J] Jump to another ANSi record"},
        {16, 36, "[Q] Quit back to Main Menu"},
        {17, 20, "\xc8" + std::string(58, '\xcd') + "\xbc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("row " + std::to_string(c.row) + " column " + std::to_string(c.column));
        EXPECT_EQ(kit_test::screen_row(c.row).substr(size_t(c.column - 1), c.text.size()), c.text);
    }
    // The first five texts go out in two pieces, the second put after the
    // first by a line end, a cursor-up and a move right.
    for (const char* piece :
         {"Modify origin\r\n\x1b[A\x1b[54Cal filename", "Modify numb\r\n\x1b[A\x1b[52Cer of downloads",
          "Modify\r\n\x1b[A\x1b[48Cuploader", "Modify desc\r\n\x1b[A\x1b[52Cription",
          "Inser\r\n\x1b[A\x1b[46Ct ANSi record"})
        EXPECT_NE(line().find(piece), std::string::npos) << piece;
    EXPECT_NE(line().find(header("2", 6)), std::string::npos);
    EXPECT_EQ(line().substr(line().size() - 8), "\x1b[12;13H") << "waits in the key field";
}

TEST_F(Editor, SteppingAndJumping) {
    struct Case {
        const char* keys;
        int32_t index;
        const char* shown;  // the number text of the record shown last
    };
    const Case cases[] = {
        {"]Q", 1, "3"},
        {"]]]]Q", 4, "6"},
        {"]]]]]Q", 0, "2"},  // ] on the last record: the first
        {"[Q", 4, "6"},      // [ on the first: the last
        {"[[Q", 3, "5"},
        {"J4\rQ", 2, "4"},
        {"j6\rq", 4, "6"},
        {"J05\rQ", 3, "5"},
        {"J3x\rQ", 1, "3"},
        // Numbers outside 2 to the last number change nothing.
        {"]]J1\rQ", 2, "4"},
        {"]]J0\rQ", 2, "4"},
        {"]]J7\rQ", 2, "4"},
        {"]]J-4\rQ", 2, "4"},
        {"]]J999999999\rQ", 2, "4"},
        {"]]J\rQ", 2, "4"},
        {"]]Jx\rQ", 2, "4"},
        // Keys without a command are ignored.
        {"]z5%\rQ", 1, "3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        restart_script();
        run(c.keys);
        EXPECT_EQ(editor.current_index, c.index);
        EXPECT_EQ(last_shown(), c.shown);
    }
}

TEST_F(Editor, ALastNumberThatDoesNotMatchTheRecordsNeverLeavesTheFile) {
    // Three records, the last numbered 50: [ and J stay on records that exist,
    // so an edit can never write past the end of the file.
    dir.write("ANSI.DAT", records_numbered({"2", "3", "50"}));
    struct Case {
        const char* keys;
        int32_t index;
    };
    const Case cases[] = {{"[Q", 2}, {"J30\rQ", 0}, {"J4\rQ", 2}, {"]]]Q", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        restart_script();
        run(c.keys);
        EXPECT_EQ(editor.current_index, c.index);
        EXPECT_NE(line().find(header("2", 50)), std::string::npos);
    }
    restart_script();
    run("J30\rB7\rQ");
    EXPECT_EQ(dir.read("ANSI.DAT").size(), 333u);
}

TEST_F(Editor, FieldEditsReachTheFile) {
    struct Case {
        const char* keys;
        std::function<void(GalleryRecord&)> change;
        std::string shown;  // the value shown again in its place
    };
    auto text = [](char* f, size_t n, const char* t) {
        std::memset(f, 0, n);
        std::memcpy(f, t, std::strlen(t));
    };
    const Case cases[] = {
        {"ANEWNAME.ANS\r", [&](GalleryRecord& r) { text(r.upload_name, 13, "NEWNAME.ANS"); },
         "\x1b[4;22H\x1b[1;37mNEWNAME.ANS"},
        // door_input takes twelve characters and rings for the rest.
        {"aABCDEFGHIJKLMNOP\r", [&](GalleryRecord& r) { text(r.upload_name, 13, "ABCDEFGHIJKL"); },
         "\x1b[4;22H\x1b[1;37mABCDEFGHIJKL"},
        {"B70000\r", [](GalleryRecord& r) { r.downloads = 4464; }, "\x1b[6;24H\x1b[1;37m4464"},
        {"B40000\r", [](GalleryRecord& r) { r.downloads = 40000; }, "\x1b[6;24H\x1b[1;37m-25536"},
        {"B12x\r", [](GalleryRecord& r) { r.downloads = 12; }, "\x1b[6;24H\x1b[1;37m12"},
        {"B\r", [](GalleryRecord&) {}, "\x1b[6;24H\x1b[1;37m20"},
        {"CSomebody Else\r", [&](GalleryRecord& r) { text(r.uploader, 26, "Somebody Else"); },
         "\x1b[8;11H\x1b[1;37mSomebody Else"},
        {"DA new description\r", [&](GalleryRecord& r) { text(r.description, 65, "A new description"); },
         "\x1b[10;9H\x1b[1;37mA new description"},
        {"D\r", [](GalleryRecord&) {}, "\x1b[10;9H\x1b[1;37mart 2"},
    };
    const std::string original = dir.read("ANSI.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        dir.write("ANSI.DAT", original);
        restart_script();
        run(std::string(c.keys) + "Q");
        GalleryRecord expect = record_at(original, 0);
        c.change(expect);
        EXPECT_EQ(dir.read("ANSI.DAT"), bytes_of(expect) + original.substr(111));
        EXPECT_NE(line().find(c.shown + "\x1b[12;13H"), std::string::npos);
    }
    // The count shown signed when the record is shown, too; the edit lands
    // on the current record.
    dir.write("ANSI.DAT", original);
    restart_script();
    run("]B40000\r]Q");
    EXPECT_EQ(record_at(dir.read("ANSI.DAT"), 1).downloads, 40000);
    EXPECT_EQ(record_at(dir.read("ANSI.DAT"), 0).downloads, 20);
    restart_script();
    run("]Q");
    EXPECT_NE(line().find("\x1b[6;24H-25536"), std::string::npos);
}

TEST_F(Editor, TheCountShownIsTheCountStoredOverTheWholeField) {
    // What was typed must not show through a shorter stored value.
    struct Case {
        const char* typed;
        uint16_t stored;
        const char* shown;  // the count field's nine cells
    };
    const Case cases[] = {
        {"70000", 4464, "4464     "},
        {"007", 7, "7        "},
        {"40000", 40000, "-25536   "},
        {"", 20, "20       "},
    };
    const std::string original = dir.read("ANSI.DAT");
    for (const Case& c : cases) {
        dir.write("ANSI.DAT", original);
        restart_script();
        run(std::string("B") + c.typed + "\rQ");
        EXPECT_EQ(record_at(dir.read("ANSI.DAT"), 0).downloads, c.stored) << "typed " << c.typed;
        EXPECT_EQ(cells(6, 24, 9), c.shown) << "typed " << c.typed;
    }
}

TEST_F(Editor, AnEditKeepsWhatAnotherNodeWroteMeanwhile) {
    // Another node counts a download into the record while the sysop types
    // its description: the count stays.
    cue_actions().push_back({"\x1b[10;9H" + std::string(64, ' ') + "\x1b[10;9H", [this] {
                                 std::string bytes = dir.read("ANSI.DAT");
                                 bytes[70] = 77;
                                 bytes[71] = 0;
                                 dir.write("ANSI.DAT", bytes);
                             }});
    run("Dnew words\rQ");
    GalleryRecord r = record_at(dir.read("ANSI.DAT"), 0);
    EXPECT_EQ(r.downloads, 77);
    EXPECT_EQ(field(r.description, 65), "new words");
}

TEST_F(Editor, AnInputCutShortByTheLeavingFlagIsNotStored) {
    const std::string original = dir.read("ANSI.DAT");
    cue_actions().push_back({"half typ", [] { door_leave(1); }});
    run("Dhalf typ");
    EXPECT_EQ(dir.read("ANSI.DAT"), original);
    EXPECT_LT(editor.data_file, 0) << "the file is closed when the editor ends";
}

TEST_F(Editor, RecordTextsWithControlBytesAreShownNotObeyed) {
    dir.write("ANSI.DAT", record_bytes("2", "Evil\x1b[2J", 1, "\x1b]0;owned\x07"));
    run("Q");
    EXPECT_EQ(line().find("\x1b[2J", line().find(header("2", 2))), std::string::npos);
    EXPECT_EQ(line().find("\x1b]0;"), std::string::npos);
    EXPECT_EQ(line().find('\x07'), std::string::npos);
    EXPECT_NE(line().find("Evil_[2J"), std::string::npos) << line();
    EXPECT_NE(line().find("_]0;owned_"), std::string::npos) << line();
}

TEST_F(Editor, WithoutADataFileTheScreenIsDrawnAndTheEditorReturns) {
    std::remove(dir.file("ANSI.DAT").c_str());
    gallery_record_editor();
    EXPECT_NE(kit_test::screen_row(12).find("Command: [ ]"), std::string::npos);
    EXPECT_FALSE(dir.exists("ANSI.DAT"));
}

TEST_F(Editor, AnEmptyDataFileShowsAnEmptyRecordAndTakesNoEdit) {
    dir.write("ANSI.DAT", "");
    run("]BC5\rQ");
    EXPECT_EQ(dir.read("ANSI.DAT"), "");
    EXPECT_NE(line().find(header("", 0)), std::string::npos);
}

TEST_F(Editor, ViewingATextFile) {
    dir.write("notes.txt", "Sysop notes here");
    // The display looks for Ctrl-K once after its one segment, which takes a
    // key ("z"); "x" is then the key that ends the view.
    run("Hnotes.txt\rzxQ");
    size_t shown = line().find("Sysop notes here");
    ASSERT_NE(shown, std::string::npos);
    EXPECT_NE(line().find("\x1b[18;1H\x1b[0;34m\xc9\xcd\x1b[1;33mEnter filename:\x1b[0;34m\xcd"),
              std::string::npos);
    // After a key the screen comes back with the record.
    EXPECT_NE(line().find("\x1b[2J", shown), std::string::npos);
    EXPECT_NE(line().find(header("2", 6), shown), std::string::npos);

    // A name that is no file: the box goes, nothing else happens.
    restart_script();
    run("Hmissing.txt\rQ");
    std::string after_box = line().substr(line().find("missing.txt"));
    EXPECT_EQ(after_box.find("\x1b[2J"), std::string::npos);
    EXPECT_NE(after_box.find("\x1b[18;1H" + std::string(80, ' ') + "\x1b[19;1H" + std::string(80, ' ') +
                             "\x1b[20;1H" + std::string(80, ' ') + "\x1b[12;13H"),
              std::string::npos);
}

TEST_F(Editor, AHotKeyThatWroteOverTheScreenBringsItBack) {
    // Set while the editor waits: the next poll redraws, with no key.
    cue_actions().push_back({"\x1b[12;13H", [] { screen_disturbed.store(1); }});
    cue_actions().push_back({"\x1b[12;13H\x1b[2J", [] { type("Q"); }});
    gallery_record_editor();
    EXPECT_EQ(screen_disturbed.load(), 0);
    size_t first = line().find("Modify origin");
    EXPECT_NE(line().find("Modify origin", first + 1), std::string::npos);
}

TEST_F(Editor, QuitAtTheInsertOrDeleteQuestionLeavesTheEditor) {
    struct Case {
        const char* keys;
        const char* question;
    };
    const Case cases[] = {{"E", "\x1b[15;2H\x1b[1;33mInsert [Y/N/Q]:"},
                          {"f", "\x1b[15;2H\x1b[1;33mDelete [Y/N/Q]:"}};
    const std::string original = dir.read("ANSI.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        restart_script();
        platform_key_clear();
        run(std::string(c.keys) + "Q]Q");
        EXPECT_NE(line().find(std::string("\x1b[14;1H\xc9") + std::string(17, '\xcd') + "\xbb"),
                  std::string::npos);
        EXPECT_NE(line().find(c.question), std::string::npos);
        EXPECT_EQ(editor.current_index, 0) << "nothing after the answer ran";
        EXPECT_EQ(dir.read("ANSI.DAT"), original);
    }
}

TEST_F(Editor, InsertAndDeleteFromTheQuestions) {
    std::strcpy(caller.full_name, "Demo Sysop");
    struct Case {
        const char* keys;
        std::string descriptions;  // of ANSI.DAT afterwards
        std::string pictures;      // the art files' names afterwards
        int32_t index;
        std::string shown;  // the header shown last
    };
    const Case cases[] = {
        {"EN]Q", "art 2,art 3,art 4,art 5,art 6", "1 2 3 4 5 6", 1, header("3", 6)},
        {"]]eYnew one\rQ", "art 2,art 3,new one,art 4,art 5,art 6", "1 2 3 4 5 6", 2, header("4", 7)},
        // An empty description inserts nothing.
        {"]]EY\rQ", "art 2,art 3,art 4,art 5,art 6", "1 2 3 4 5 6", 2, header("4", 6)},
        {"FN]Q", "art 2,art 3,art 4,art 5,art 6", "1 2 3 4 5 6", 1, header("3", 6)},
        {"]]FYYQ", "art 2,art 3,art 5,art 6", "1 2 3 4 5", 2, header("4", 5)},
        {"]]FYNQ", "art 2,art 3,art 5,art 6", "1 2 3 4 5 6", 2, header("4", 5)},
        // Deleting the last record: the one before it becomes current.
        {"[FYN]Q", "art 2,art 3,art 4,art 5", "1 2 3 4 5 6", 0, header("2", 5)},
    };
    const std::string original = dir.read("ANSI.DAT");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        for (int k = 1; k <= 6; k++) dir.write(std::to_string(k), "picture");
        dir.write("ANSI.DAT", original);
        restart_script();
        platform_key_clear();
        run(c.keys);
        EXPECT_EQ(descriptions_of(records()), c.descriptions);
        std::string pictures;
        for (int k = 1; k <= 7; k++)
            if (dir.exists(std::to_string(k))) pictures += (pictures.empty() ? "" : " ") + std::to_string(k);
        EXPECT_EQ(pictures, c.pictures);
        EXPECT_EQ(editor.current_index, c.index);
        EXPECT_NE(line().rfind(c.shown), std::string::npos);
        // The question box is erased again before the next key.
        EXPECT_NE(line().find("\x1b[14;1H" + std::string(19, ' ') + "\x1b[15;1H" + std::string(19, ' ') +
                              "\x1b[16;1H" + std::string(19, ' ')),
                  std::string::npos);
    }
}

TEST_F(Editor, ARebuildOnAnotherNodeIsFollowed) {
    // Another node puts a new ANSI.DAT in place of the one the editor opened:
    // the next record shown and the next edit are the new file's.
    cue_actions().push_back(
        {"\x1b[12;13H", [this] {
             dir.write("other.tmp", record_bytes("2", "new 2") + record_bytes("3", "new 3"));
             ASSERT_EQ(std::rename(dir.file("other.tmp").c_str(), dir.file("ANSI.DAT").c_str()), 0);
             type("]B9\rQ");
         }});
    gallery_record_editor();
    EXPECT_NE(line().find("\x1b[10;9Hnew 3"), std::string::npos);
    std::vector<Rec> after = records();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[1].description, "new 3");
    EXPECT_EQ(after[1].downloads, 9);
}
