// Maintenance behind the record editor: deleting a record with its art file
// and the files above it moved down, inserting, renumbering, the backup
// ANSI.OLD over successive rebuilds, validation of uploads, and a rebuild
// that cannot complete.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/kill_at_step.h"
#include "tests/transfers/maintenance_fixture.h"

using namespace maintenance_test;

namespace {

class Maintenance : public MaintenanceTest {
   protected:
    // Art files 1 to 9 and the upload 10.NEW; records 2 to 9.
    void nine_pictures() {
        for (int k = 1; k <= 9; k++) dir.write(std::to_string(k), "picture " + std::to_string(k));
        dir.write("10.NEW", "upload 10");
        std::vector<std::string> numbers;
        for (int k = 2; k <= 9; k++) numbers.push_back(std::to_string(k));
        dir.write("ANSI.DAT", records_numbered(numbers));
        gallery_count_art();
    }
    std::string art_files() const {
        std::string out;
        for (int k = 1; k <= 11; k++) {
            for (const std::string& name : {std::to_string(k), std::to_string(k) + ".NEW"}) {
                if (!dir.exists(name)) continue;
                out += (out.empty() ? "" : " ") + name + "=" +
                       dir.read(name).substr(dir.read(name).find(' ') + 1);
            }
        }
        return out;
    }
};

}  // namespace

TEST_F(Maintenance, DeletingArtFiveOfNineAnsweredYesAndNo) {
    struct Case {
        const char* keys;
        std::string files;
        std::string echo;
    };
    const Case cases[] = {
        // Everything above 5 moves down, the unvalidated upload with it.
        {"Y", "1=1 2=2 3=3 4=4 5=6 6=7 7=8 8=9 9.NEW=10", "Y"},
        {"y", "1=1 2=2 3=3 4=4 5=6 6=7 7=8 8=9 9.NEW=10", "Y"},
        {"N", "1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 10.NEW=10", "N"},
        // Another key is echoed and taken back inside the box.
        {"xN", "1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 10.NEW=10", "X\x08 \x08N"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        for (int k = 1; k <= 11; k++) {
            std::remove(dir.file(std::to_string(k)).c_str());
            std::remove(dir.file(std::to_string(k) + ".NEW").c_str());
        }
        std::remove(dir.file("ANSI.OLD").c_str());
        nine_pictures();
        restart_script();
        open_at(3);
        ASSERT_EQ(field(editor.record.number, 5), "5");
        answer("Kill file[Y/N]: ", c.keys);
        gallery_delete_record();

        EXPECT_EQ(art_files(), c.files);
        std::vector<Rec> after = records();
        EXPECT_EQ(numbers_of(after), "2,3,4,5,6,7,8");
        EXPECT_EQ(descriptions_of(after), "art 2,art 3,art 4,art 6,art 7,art 8,art 9");
        // The record that followed the deleted one is current and shown.
        EXPECT_EQ(editor.current_index, 3);
        EXPECT_EQ(field(editor.record.description, 65), "art 6");
        EXPECT_EQ(editor.last_number, 8u);
        EXPECT_NE(line().find("\x1b[1;33mKill file[Y/N]: " + c.echo), std::string::npos);
        EXPECT_EQ(dir.read("ANSI.OLD"), records_numbered({"2", "3", "4", "5", "6", "7", "8", "9"}));
        EXPECT_FALSE(dir.exists("ANSI.TMP"));
    }
}

TEST_F(Maintenance, DeletingRemovesEveryRecordOfThatNumber) {
    dir.write("ANSI.DAT", records_numbered({"2", "3", "5", "5", "6", "5"}));
    open_at(2);
    answer("Kill file[Y/N]: ", "N");
    gallery_delete_record();
    EXPECT_EQ(descriptions_of(records()), "art 2,art 3,art 6");
    EXPECT_EQ(numbers_of(records()), "2,3,4");
}

TEST_F(Maintenance, NumberTextsThatAreNoArtNumberMoveNoFiles) {
    // A number text from disk is never a path: "../x" or "0" delete and move
    // nothing, even answered Y; the record still goes.
    struct Case {
        const char* number;
    };
    const Case cases[] = {{"../x"}, {"0"}, {"12345"}, {"a"}, {""}};
    in_gallery_below();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        restart_script();
        dir.write("g/1", "picture 1");
        dir.write("g/2", "picture 2");
        dir.write("g/3", "picture 3");
        dir.write("x", "outside");
        dir.write("g/ANSI.DAT",
                  record_bytes("2", "two") + record_bytes(c.number, "odd") + record_bytes("3", "three"));
        open_at(1);
        answer("Kill file[Y/N]: ", "Y");
        gallery_delete_record();
        EXPECT_EQ(descriptions_of(parse_records(dir.read("g/ANSI.DAT"))), "two,three");
        EXPECT_EQ(dir.read("g/1") + dir.read("g/2") + dir.read("g/3"), "picture 1picture 2picture 3");
        EXPECT_EQ(dir.read("x"), "outside");
    }
}

TEST_F(Maintenance, InsertingBeforeRecordFive) {
    std::strcpy(caller.full_name, "Demo Sysop");
    dir.write("ANSI.DAT", records_numbered({"2", "3", "4", "5", "6", "7"}));
    open_at(3);
    answer("Enter a Desc:", "A brand new one\r");
    gallery_insert_record();

    std::string bytes = dir.read("ANSI.DAT");
    std::vector<Rec> after = parse_records(bytes);
    EXPECT_EQ(numbers_of(after), "2,3,4,5,6,7,8");
    EXPECT_EQ(descriptions_of(after), "art 2,art 3,art 4,A brand new one,art 5,art 6,art 7");
    // Every byte of the new record: nothing but its fields.
    GalleryRecord expect{};
    std::memcpy(expect.number, "5", 1);
    std::memcpy(expect.description, "A brand new one", 15);
    std::memcpy(expect.uploader, "Demo Sysop", 10);
    std::memcpy(expect.upload_name, "5", 1);
    EXPECT_EQ(bytes.substr(3 * 111, 111), std::string(reinterpret_cast<const char*>(&expect), 111));
    EXPECT_EQ(editor.current_index, 3);
    EXPECT_EQ(field(editor.record.description, 65), "A brand new one");
    EXPECT_EQ(editor.last_number, 8u);
    EXPECT_NE(line().find("\x1b[1;33mMoving files...  "), std::string::npos);
}

TEST_F(Maintenance, InsertingOnceBeforeCollidingNumbersAndNotAtAllWithoutADescription) {
    dir.write("ANSI.DAT", records_numbered({"2", "5", "5"}));
    open_at(1);
    answer("Enter a Desc:", "new\r");
    gallery_insert_record();
    EXPECT_EQ(descriptions_of(records()), "art 2,new,art 5,art 5");

    const std::string before = dir.read("ANSI.DAT");
    std::remove(dir.file("ANSI.OLD").c_str());
    restart_script();
    open_at(0);
    answer("Enter a Desc:", "\r");
    gallery_insert_record();
    EXPECT_EQ(dir.read("ANSI.DAT"), before);
    EXPECT_FALSE(dir.exists("ANSI.OLD")) << "no rebuild ran";
}

TEST_F(Maintenance, TwoSuccessiveRebuildsKeepTheFirstBackup) {
    const std::string original = records_numbered({"7", "8", "9", "10"});
    dir.write("ANSI.DAT", original);
    dir.write("ANSI.TMP", "left by a crash long ago");
    open_at(0);
    std::strcpy(editor.remembered, "2");
    gallery_renumber_records();
    EXPECT_EQ(numbers_of(records()), "2,3,4,5");
    EXPECT_EQ(dir.read("ANSI.OLD"), original);
    EXPECT_FALSE(dir.exists("ANSI.TMP"));

    open_at(1);
    answer("Kill file[Y/N]: ", "N");
    gallery_delete_record();
    EXPECT_EQ(descriptions_of(records()), "art 7,art 9,art 10");
    EXPECT_EQ(numbers_of(records()), "2,3,4");
    EXPECT_EQ(dir.read("ANSI.OLD"), original) << "ANSI.OLD is never rewritten";
}

TEST_F(Maintenance, RenumberingKeepsOrderAndBytesAndFindsALowerCaseDataFile) {
    // A gallery copied from DOS may hold ansi.dat: it is the file rebuilt,
    // and no second data file appears beside it.
    std::string odd = record_bytes("3", "c");
    odd[3] = 'z';  // a byte after the NUL, kept when the text is already right
    dir.write("ansi.dat", record_bytes("9", "a") + odd + record_bytes("5", "e") + std::string(40, 'x'));
    open_at(0);
    std::strcpy(editor.remembered, "3");
    gallery_renumber_records();
    EXPECT_FALSE(dir.exists("ANSI.DAT"));
    std::string bytes = dir.read("ansi.dat");
    ASSERT_EQ(bytes.size(), 333u) << "the fragment after the last record is no record";
    EXPECT_EQ(numbers_of(parse_records(bytes)), "2,3,4");
    EXPECT_EQ(descriptions_of(parse_records(bytes)), "a,c,e");
    EXPECT_EQ(bytes.substr(111, 111), odd);
    EXPECT_EQ(editor.current_index, 1);
    EXPECT_NE(line().find("\x1b[15;2H\x1b[1;33mSorting files... "), std::string::npos);
}

TEST_F(Maintenance, ReopeningKeepsTheIndexInsideTheFile) {
    struct Case {
        std::vector<std::string> numbers;
        int32_t index;
        int32_t expect;
    };
    const Case cases[] = {
        {{"2", "3", "4"}, 7, 2},
        {{"2", "3", "4"}, -5, 0},
        // A last number far beyond the records, or none at all.
        {{"2", "3", "50"}, 40, 2},
        {{"2", "3", "x"}, 1, 0},
        {{}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        dir.write("ANSI.DAT", records_numbered(c.numbers));
        editor = EditorState{};
        editor.current_index = c.index;
        gallery_reopen_data_file();
        EXPECT_EQ(editor.current_index, c.expect);
        gallery_editor_close_data();
    }
}

TEST_F(Maintenance, ARebuildThatCannotBeWrittenChangesNothing) {
    // ANSI.TMP cannot be created (a directory stands in its place), as on a
    // full or read-only disk: ANSI.DAT stays, no art file moves, no question.
    nine_pictures();
    ASSERT_EQ(mkdir(dir.file("ANSI.TMP").c_str(), 0755), 0);
    const std::string before = dir.read("ANSI.DAT");
    open_at(3);
    answer("Kill file[Y/N]: ", "Y");
    gallery_delete_record();
    EXPECT_EQ(dir.read("ANSI.DAT"), before);
    EXPECT_EQ(art_files(), "1=1 2=2 3=3 4=4 5=5 6=6 7=7 8=8 9=9 10.NEW=10");
    EXPECT_EQ(line().find("Kill file"), std::string::npos);
    EXPECT_NE(line().find("ANSI.DAT could not be rewritten"), std::string::npos);
    EXPECT_EQ(field(editor.record.number, 5), "5") << "the editor goes on with the file as it is";
    rmdir(dir.file("ANSI.TMP").c_str());
}

// ---------------------------------------------------------------- validation

namespace {
const std::string kSearching = "\x1b[1;34m\r\nSearching for unvalidated files...";
std::string question(const std::string& name) {
    return "\x1b[1;36m\r\nValidate " + name + " [Y]es [N]o [A]ll: ";
}
const std::string kValidated = "\x1b[1;34m\r\nFile Validated.";
const std::string kEnd = "\r\n" + std::string(gallery_test::kPause);
}  // namespace

TEST_F(Maintenance, ValidationInAllModeStillAsksEachFile) {
    dir.write("1", "p");
    dir.write("2", "p");
    for (const char* f : {"3.NEW", "4.new", "5.NEW"}) dir.write(f, "up");
    answer("[A]ll: ", "a");
    answer("Press any key", "x");
    gallery_validate_uploads();
    EXPECT_EQ(line(), kSearching + question("3.NEW") + "All" + kValidated + question("4.new") + "All" +
                          kValidated + question("5.NEW") + "All" + kValidated + kEnd);
    EXPECT_TRUE(dir.exists("3") && dir.exists("4") && dir.exists("5"));
    EXPECT_EQ(art_count, 5u);
}

// Uploads are asked about in the order they came in: 2.NEW before 10.NEW
// (name order would put 10 first), a name that is no number last.
TEST_F(Maintenance, ValidationWalksPendingPicturesInNumberOrder) {
    dir.write("1", "p");
    for (const char* f : {"10.NEW", "2.NEW", "9.new", "x.NEW", "100.NEW"}) dir.write(f, "up");
    answer("[A]ll: ", "n");
    answer("[A]ll: ", "n");
    answer("[A]ll: ", "n");
    answer("[A]ll: ", "n");
    answer("[A]ll: ", "n");
    answer("Press any key", "x");
    gallery_validate_uploads();
    const std::string no = "\x1b[1;33mNo!";
    EXPECT_EQ(line(), kSearching + question("2.NEW") + no + question("9.new") + no + question("10.NEW") + no +
                          question("100.NEW") + no + question("x.NEW") + no + kEnd);
}

TEST_F(Maintenance, ValidationAnswersOneByOne) {
    in_gallery_below();
    dir.write("g/1", "p");
    dir.write("g/2", "the picture");
    // In name order: 2.NEW, 3.NEW, 4.NEW, 5.NEW, 6.NEW; and a Linux name that
    // the DOS path rules would read as a path out of the gallery.
    for (const char* f : {"2.NEW", "3.NEW", "4.NEW", "5.NEW", "6.NEW", "..\\evil.NEW"})
        dir.write(std::string("g/") + f, "up");
    answer("Validate 2.NEW [Y]es [N]o [A]ll: ", "q7y");
    answer("Validate 3.NEW [Y]es [N]o [A]ll: ", "v");
    answer("Validate 4.NEW [Y]es [N]o [A]ll: ", "N");
    answer("Validate 5.NEW [Y]es [N]o [A]ll: ", "Y");
    answer("Validate 6.NEW [Y]es [N]o [A]ll: ", "A");
    answer("Press any key", "x");
    gallery_validate_uploads();
    EXPECT_EQ(line(), kSearching + question("2.NEW") + "Yes!" +
                          "\x1b[1;31m\r\nArt file 2 already exists; 2.NEW stays as it is." +
                          question("3.NEW") + question("4.NEW") + "\x1b[1;33mNo!" + question("5.NEW") +
                          "Yes!" + kValidated + question("6.NEW") + "All" + kValidated + kEnd);
    EXPECT_EQ(dir.read("g/2"), "the picture");
    EXPECT_TRUE(dir.exists("g/2.NEW"));
    EXPECT_TRUE(dir.exists("g/3.NEW") && !dir.exists("g/3"));
    EXPECT_TRUE(dir.exists("g/4.NEW") && !dir.exists("g/4"));
    EXPECT_TRUE(dir.exists("g/5") && !dir.exists("g/5.NEW"));
    EXPECT_TRUE(dir.exists("g/6") && !dir.exists("g/6.NEW"));
    EXPECT_TRUE(dir.exists("g/..\\evil.NEW"));
    EXPECT_FALSE(dir.exists("evil"));
    EXPECT_EQ(art_count, 2u) << "3 is still missing";
}

TEST_F(Maintenance, ValidationWithNothingToValidate) {
    dir.write("1", "p");
    answer("Press any key", "x");
    gallery_validate_uploads();
    EXPECT_EQ(line(), kSearching + "None found." + kEnd);
}

// ---------------------------------------------------------------- crashes

TEST_F(Maintenance, ACrashAtEveryStepOfARebuildLeavesACompleteDataFile) {
    std::string old_records, new_records;
    for (int k = 0; k < 6; k++) {
        std::string text = "art " + std::to_string(k + 7);
        old_records += record_bytes(std::to_string(k + 7), text);
        new_records += record_bytes(std::to_string(k + 2), text);
    }
    int crashes = 0;
    for (int step = 1; step < 20; step++) {
        SCOPED_TRACE("crash at step " + std::to_string(step));
        for (const char* f : {"ANSI.DAT", "ANSI.TMP", "ANSI.OLD"}) std::remove(dir.file(f).c_str());
        dir.write("ANSI.DAT", old_records);

        bool crashed = kill_test::ended_at_step(step, &maintenance_step_hook, [] {
            // The child writes nothing to the screen or the line, so no lock
            // the parent's threads held at the fork can stop it.
            local_display.store(0);
            remote_muted.store(1);
            editor = EditorState{};
            std::strcpy(editor.remembered, "2");
            gallery_renumber_records();
        });

        // What the next start finds: a complete ANSI.DAT, the old records or
        // the new ones, never a mixture and never none.
        std::string found = dir.read("ANSI.DAT");
        EXPECT_TRUE(found == old_records || found == new_records) << numbers_of(parse_records(found));
        if (dir.exists("ANSI.OLD")) {
            EXPECT_EQ(dir.read("ANSI.OLD"), old_records);
        }
        if (!crashed) {
            EXPECT_EQ(found, new_records);
            EXPECT_FALSE(dir.exists("ANSI.TMP"));
            break;
        }
        crashes++;

        // And the next rebuild completes over whatever the crash left.
        editor = EditorState{};
        std::strcpy(editor.remembered, "2");
        gallery_renumber_records();
        gallery_editor_close_data();
        EXPECT_EQ(dir.read("ANSI.DAT"), new_records);
        EXPECT_EQ(dir.read("ANSI.OLD"), old_records);
        EXPECT_FALSE(dir.exists("ANSI.TMP"));
    }
    EXPECT_EQ(crashes, 6) << "one crash for each step of the rebuild";
}

TEST_F(Maintenance, ARebuildWaitsForAnotherNodeHoldingTheGalleryLock) {
    const std::string old_records = records_numbered({"7", "8"});
    dir.write("ANSI.DAT", old_records);
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Another node: holds the lock until told to let go.
        gallery_lock_data();
        char c = 'L';
        if (write(from_child[1], &c, 1) != 1) _exit(2);
        if (read(to_child[0], &c, 1) != 1) _exit(3);
        gallery_unlock_data();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(from_child[0], &c, 1), 1);

    std::atomic<bool> done{false};
    std::thread rebuild([&done] {
        std::strcpy(editor.remembered, "2");
        gallery_renumber_records();
        done.store(true);
    });
    // Nothing may change while the other node holds the lock.
    for (int i = 0; i < 20 && !done.load(); i++) usleep(10000);
    EXPECT_FALSE(done.load());
    EXPECT_EQ(dir.read("ANSI.DAT"), old_records);

    ASSERT_EQ(write(to_child[1], "go", 1), 1);
    rebuild.join();
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_EQ(numbers_of(records()), "2,3");
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) close(fd);
}
