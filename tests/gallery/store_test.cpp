// The gallery store on real files: art count, first free number, placeholder
// records, glyphora.cfg and the guarded emptying of the work directory.  Each
// test runs inside a scratch gallery directory of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/support/file_size_limit.h"

namespace {

// Runs the test inside a scratch directory and puts the old one back.
struct InGallery {
    // The destructor body runs before the members are destroyed, so the process has already left
    // this directory when the TempDir itself goes.
    TempDir dir;
    std::string old;
    // EXPECT is used because a constructor cannot contain ASSERT, which returns from the function.
    // A failed chdir is therefore reported while the test body still runs.
    InGallery() {
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(dir.path.c_str()), 0);
        // Both are process-wide globals. Resetting them keeps one case's setting or count from
        // reaching the next, and a test that needs the real count must call gallery_count_art
        // itself.
        gallery_config = GalleryConfig{};
        art_count = 1;
    }
    ~InGallery() { EXPECT_EQ(chdir(old.c_str()), 0); }
};

// Builds the raw bytes of one record as they stand in ANSI.DAT. Each text is cut to its field, so
// "12345" fills the five number bytes and leaves no terminator, while "7" is followed by four zero
// bytes.
std::string record_bytes(const char* number, const char* description = "d", uint16_t downloads = 0,
                         const char* uploader = "u", const char* upload_name = "u.ans") {
    // The zero start matters because the tests compare whole records byte for byte; whatever a
    // text does not cover must be zero.
    GalleryRecord r{};
    auto put = [](char* field, size_t size, const char* text) {
        std::memcpy(field, text, std::min(size, std::strlen(text)));
    };
    put(r.number, sizeof r.number, number);
    put(r.description, sizeof r.description, description);
    r.downloads = downloads;
    put(r.uploader, sizeof r.uploader, uploader);
    put(r.upload_name, sizeof r.upload_name, upload_name);
    // The length is passed explicitly because the record holds zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// Takes the expected bytes from the gallery's own filler, which works through the global
// current_record and so overwrites it. PlaceholderIsZeroFilledWithItsTexts checks that filler
// against literal bytes, so the other tests can lean on it.
std::string placeholder_bytes(unsigned n) {
    gallery_fill_placeholder(n);
    return std::string(reinterpret_cast<const char*>(&current_record), sizeof current_record);
}

// The index counts from 0, and picture 1 has no record, so index 0 belongs to picture 2. The data
// must hold at least index + 1 whole records. The strnlen bound of 5 copes with a number that
// fills its field.
std::string record_number_at(const std::string& data, size_t index) {
    const char* p = data.data() + index * sizeof(GalleryRecord);
    return std::string(p, strnlen(p, 5));
}

}  // namespace

// Pins the record layout by literal offsets: number at 0 (5 bytes), description at 5 (65),
// downloads at 70 (2), uploader at 72 (26), upload name at 98 (13), together 111 bytes. A changed
// field size would make existing ANSI.DAT files unreadable.
TEST(GalleryRecord, PlaceholderIsZeroFilledWithItsTexts) {
    std::string b = placeholder_bytes(42);
    ASSERT_EQ(b.size(), 111u);
    // Each replace swaps a stretch for a text of the same length, so the string stays 111 bytes
    // long and the gaps between the texts, the download count included, remain zero.
    std::string expect(111, '\0');
    expect.replace(0, 2, "42");
    expect.replace(5, 28, "[ No Description Available ]");
    expect.replace(72, 16, "Uploader Unknown");
    expect.replace(98, 2, "42");
    EXPECT_EQ(b, expect);
}

// Runs counting, numbering and padding over one directory per case. In these cases the next number
// equals count + extra + 1: with 1 to 4 and 5.NEW that is 4 + 1 + 1 = 6. Padding then brings the
// records up to count + extra, here 5.
TEST(GalleryStore, ArtCountFirstFreeNumberAndPadding) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::string data;  // ANSI.DAT before; "-" for none
        uint32_t count;
        // Numbers in use beyond the counted pictures, such as a waiting n.NEW. It is -1 when even
        // picture 1 is absent, because the count is still reported as 1 and the next number must
        // come out as 1.
        int16_t extra;
        uint32_t next;
        std::vector<unsigned> padded;  // numbers of the records appended
    };
    // In the first case the gap at 4 stops the count at 3, so file 5 is not counted and 4 is the
    // next number. In the garbage case "x9" is the second record, whose position stands for
    // picture 3, so padding goes on with 4. With "12345" in the first place, position gives 2 and
    // padding goes on with 3.
    const Case cases[] = {
        {"1,2,3,5", {"1", "2", "3", "5"}, "-", 3, 0, 4, {2, 3}},
        {"1-4 and 5.NEW", {"1", "2", "3", "4", "5.NEW"}, "", 4, 1, 6, {2, 3, 4, 5}},
        {"only 1", {"1"}, "", 1, 0, 2, {}},
        {"no art file", {}, "-", 1, -1, 1, {}},
        {"empty ANSI.DAT, 1-3", {"1", "2", "3"}, "", 3, 0, 4, {2, 3}},
        {"lower-case new file", {"1", "2", "3.new"}, "", 2, 1, 4, {2, 3}},
        {"records already there", {"1", "2", "3", "4"}, record_bytes("2") + record_bytes("3"), 4, 0, 5, {4}},
        // The last record's number text is trusted over its position.
        {"renumbered last record", {"1", "2", "3", "4", "5", "6"}, record_bytes("2") + record_bytes("5"), 6, 0, 7,
         {6}},
        {"trusted number past the end", {"1", "2", "3"}, record_bytes("7"), 3, 0, 4, {}},
        // A last record whose number text is no number continues by position.
        {"garbage number text", {"1", "2", "3", "4"}, record_bytes("2") + record_bytes("x9"), 4, 0, 5, {4}},
        {"negative number text", {"1", "2", "3"}, record_bytes("-5"), 3, 0, 4, {3}},
        {"unterminated number", {"1", "2", "3"}, record_bytes("12345"), 3, 0, 4, {3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Constructed inside the loop so that each case starts in an empty directory with
        // art_count back at 1.
        InGallery g;
        for (const char* f : c.files) g.dir.write(f, "\x1b[0mart");
        if (c.data != "-") g.dir.write("ANSI.DAT", c.data);
        // The count is returned and also left in art_count, which the calls below work from. It
        // therefore has to run before them.
        EXPECT_EQ(gallery_count_art(), uint16_t(c.count));
        EXPECT_EQ(art_count, c.count);
        EXPECT_EQ(gallery_extra_numbers(), c.extra);
        EXPECT_EQ(gallery_next_art_number(), c.next);
        // Holds for the empty gallery too: this question is about room in the number range and
        // does not ask whether picture 1 exists.
        EXPECT_TRUE(gallery_can_add_art());
        gallery_pad_records();
        // Padding may only append here. The bytes that were there must come first and unchanged,
        // even where the last record's number text is garbage.
        std::string before = c.data == "-" ? "" : c.data;
        std::string expect = before;
        // placeholder_bytes overwrites current_record, which does no harm at this point because
        // the padding has already run.
        for (unsigned n : c.padded) expect += placeholder_bytes(n);
        // The file must exist even where no record was due, as in the case without art files or
        // ANSI.DAT: padding creates it empty.
        EXPECT_TRUE(g.dir.exists("ANSI.DAT"));
        EXPECT_EQ(g.dir.read("ANSI.DAT"), expect);
    }
}

// A fragment must not push later records off their places. Since a record is found by its offset,
// the placeholder for 3 has to begin at byte 111, over the 40 leftover bytes, and not at byte 151.
TEST(GalleryStore, PaddingCompletesAFragmentAtTheEnd) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "4"}) g.dir.write(f, "art");
    // Record 2 whole, then 40 bytes of an interrupted record 3.
    std::string data = record_bytes("2") + record_bytes("3").substr(0, 40);
    g.dir.write("ANSI.DAT", data);
    // InGallery left art_count at 1, with which no record would be missing. Counting first raises
    // it to 4, so the padding knows that records 3 and 4 are due.
    gallery_count_art();
    gallery_pad_records();
    std::string after = g.dir.read("ANSI.DAT");
    // Records 2, 3 and 4 make 333 bytes. A fragment that was kept and appended to would give a
    // different size.
    ASSERT_EQ(after.size(), 3 * 111u);
    EXPECT_EQ(after.substr(0, 111), record_bytes("2"));
    EXPECT_EQ(after.substr(111), placeholder_bytes(3) + placeholder_bytes(4));
}

// The disk fills in the middle of the padding: ANSI.DAT ends at the last
// placeholder that went through whole, never in a piece of one.
TEST(GalleryStore, PaddingOnAFullDiskEndsAtAWholeRecord) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "4", "5"}) g.dir.write(f, "art");
    std::string data = record_bytes("2") + record_bytes("3").substr(0, 40);
    g.dir.write("ANSI.DAT", data);
    gallery_count_art();
    // Starts as true so that the false expected below can come only from the call.
    bool padded = true;
    {
        // The limit is 272 bytes. Record 3 ends at 222 and fits; record 4 would end at 333 and
        // breaks off after 50 bytes. The inner block lifts the limit before the results are
        // checked.
        FileSizeLimit full(2 * 111 + 50);  // room for record 3, half of record 4
        padded = gallery_pad_records();
    }
    EXPECT_FALSE(padded);
    // The 40-byte fragment has given way to a whole placeholder for 3, and the 50 bytes of record
    // 4 that did fit have been taken off again.
    EXPECT_EQ(g.dir.read("ANSI.DAT"), record_bytes("2") + placeholder_bytes(3));
}

// Both writers of ANSI.DAT, the padding and the storing of one record, must refuse when the lock
// cannot be taken or the data file is a link. They return false, name the cause on standard error
// and leave the gallery and the link's target as they were.
TEST(GalleryStore, AnUnusableLockOrALinkedDataFileChangesNothingAndIsNamed) {
    struct Case {
        const char* what;
        void (*prepare)(const TempDir& gallery, const TempDir& outside);
        const char* told;  // on standard error
    };
    const Case cases[] = {
        {"GLYPHORA.LCK a directory",
         [](const TempDir& g, const TempDir&) { std::filesystem::create_directory(g.file("GLYPHORA.LCK")); },
         "the gallery lock GLYPHORA.LCK cannot be taken (Is a directory); nothing was changed."},
        {"GLYPHORA.LCK a link",
         [](const TempDir& g, const TempDir& o) {
             // The target has known contents, so a write that went through the link would show up
             // in the final comparison.
             o.write("target", "outside");
             std::filesystem::create_symlink(o.file("target"), g.file("GLYPHORA.LCK"));
         },
         "the gallery lock GLYPHORA.LCK cannot be taken (it is a symbolic link)"},
        {"ANSI.DAT a link",
         [](const TempDir& g, const TempDir& o) {
             o.write("target", "outside");
             // The regular ANSI.DAT written by the loop has to go first, because create_symlink
             // fails when the name is already taken.
             std::filesystem::remove(g.file("ANSI.DAT"));
             std::filesystem::create_symlink(o.file("target"), g.file("ANSI.DAT"));
         },
         "ANSI.DAT is a symbolic link; it is not followed."},
        {"ANSI.DAT a dangling link",
         [](const TempDir& g, const TempDir& o) {
             std::filesystem::remove(g.file("ANSI.DAT"));
             // Nothing named "made" exists outside. Opening the link with permission to create
             // would bring it into being there, which the directory listing at the end of the loop
             // would reveal.
             std::filesystem::create_symlink(o.file("made"), g.file("ANSI.DAT"));
         },
         "ANSI.DAT is a symbolic link; it is not followed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InGallery g;
        TempDir outside;
        for (const char* f : {"1", "2", "3", "4"}) g.dir.write(f, "art");
        g.dir.write("ANSI.DAT", record_bytes("2"));
        // Comes after the files are written, since two of the preparations replace the ANSI.DAT
        // that must already be there.
        c.prepare(g.dir, outside);
        gallery_count_art();
        // Capturing starts after the count, so the text examined comes from the two refused
        // writes.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(gallery_pad_records());
        GalleryRecord r{};
        // One byte is enough: the record is zero-filled, so the number reads as "4" with its
        // terminator.
        std::memcpy(r.number, "4", 1);
        EXPECT_FALSE(gallery_store_record(4, r));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.told), std::string::npos) << err;
        // Where ANSI.DAT is a link there are no gallery bytes to compare, and reading would follow
        // it. In the lock cases the one record must be untouched.
        if (!std::filesystem::is_symlink(g.dir.file("ANSI.DAT"))) {
            EXPECT_EQ(g.dir.read("ANSI.DAT"), record_bytes("2"));
        }
        std::vector<std::string> left;
        for (const auto& e : std::filesystem::directory_iterator(outside.path)) left.push_back(e.path().filename());
        // The expected list is one "target" or empty. In the dangling case it is empty, so a file
        // created through the link would appear as an extra name and fail here.
        EXPECT_EQ(left, std::vector<std::string>(outside.exists("target") ? 1 : 0, "target"));
        if (outside.exists("target")) {
            EXPECT_EQ(outside.read("target"), "outside");
        }
    }
}

// With picture 1 alone no record is due, and padding then leaves the file's end as it is. A
// fragment is replaced only when a record has to be written in its place.
TEST(GalleryStore, FragmentAloneIsLeftWhenNothingIsMissing) {
    InGallery g;
    g.dir.write("1", "art");
    g.dir.write("ANSI.DAT", std::string(50, 'x'));
    gallery_count_art();
    gallery_pad_records();
    EXPECT_EQ(g.dir.read("ANSI.DAT"), std::string(50, 'x'));
}

TEST(GalleryStore, LowerCaseDataFileFromDosIsUsed) {
    InGallery g;
    for (const char* f : {"1", "2", "3"}) g.dir.write(f, "art");
    g.dir.write("ansi.dat", record_bytes("2"));
    gallery_count_art();
    gallery_pad_records();
    // On a file system that ignores case both names lead to the same file, so finding both is
    // acceptable as long as the contents agree. What must not happen is a second, differing
    // ANSI.DAT beside the lower-case one.
    EXPECT_FALSE(g.dir.exists("ANSI.DAT") && g.dir.exists("ansi.dat") &&
                 g.dir.read("ANSI.DAT") != g.dir.read("ansi.dat"));
    EXPECT_EQ(g.dir.read("ansi.dat"), record_bytes("2") + placeholder_bytes(3));
}

// The number field has five bytes, yet numbering stops at 9999. The next number may still be
// reported as 10000 or 10001, so callers must ask gallery_can_add_art before they use it.
TEST(GalleryStore, NineThousandNineHundredNinetyNineIsTheLastArtNumber) {
    struct Case {
        const char* name;
        uint32_t count;                 // the run-wide art count, as counted
        std::vector<const char*> files;  // the files at and above it
        uint32_t next;
        bool can_add;
        const char* last_record;         // number text of the last record padded
    };
    const Case cases[] = {
        {"room for 9999", 9998, {"9998"}, 9999, true, "9998"},
        {"9999 taken", 9999, {"9999"}, 10000, false, "9999"},
        {"unvalidated 10000", 9999, {"9999", "10000.NEW"}, 10001, false, "9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InGallery g;
        for (const char* f : c.files) g.dir.write(f, "art");
        // Set by hand because the directory holds only the topmost files. A real count would find
        // no picture 1 and stop there.
        art_count = c.count;
        EXPECT_EQ(gallery_next_art_number(), c.next);
        EXPECT_EQ(gallery_can_add_art(), c.can_add);
        // Padding never writes a record whose number does not fit its text.
        gallery_pad_records();
        std::string data = g.dir.read("ANSI.DAT");
        // Records begin with picture 2, so a file ending at 9998 holds 9997 of them, 1109667
        // bytes. In the last case 10000.NEW is in use, but the padding must still end at 9999.
        ASSERT_EQ(data.size(), (std::stoul(c.last_record) - 1) * 111);
        EXPECT_EQ(record_number_at(data, data.size() / 111 - 1), c.last_record);
    }
}

// Numbers are compared as text, not by value: "07" finds its own record and "007" finds none.
// "1234" must not match as the beginning of "12345", and an empty text matches nothing.
TEST(GalleryStore, SearchMatchesNumberTextExactly) {
    InGallery g;
    std::string data = record_bytes("2") + record_bytes("7") + record_bytes("07") + record_bytes("12345");
    // The four extra bytes are an incomplete fifth record that the search must pass over. No count
    // is taken, so art_count stays at 1 and the search evidently does not stop there.
    g.dir.write("ANSI.DAT", data + "tail");
    struct Case {
        const char* text;
        long index;
    };
    const Case cases[] = {{"7", 1}, {"07", 2}, {"007", -1}, {" 7", -1}, {"12345", 3}, {"1234", -1}, {"", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gallery_find_record(c.text), c.index);
    }
}

// Filling the whole record with one letter removes the terminators, so an unbounded copy of the
// number would run on into the description.
TEST(GalleryRecord, TextsWithoutTerminatorStayInTheirField) {
    GalleryRecord r;
    std::memset(&r, 'A', sizeof r);
    // Room for the longest field used here, 65 characters, plus the terminator that the copy adds.
    char out[66];
    gallery_record_text(out, r.description, sizeof r.description);
    EXPECT_EQ(std::string(out), std::string(65, 'A'));
    gallery_record_text(out, r.number, sizeof r.number);
    EXPECT_EQ(std::string(out), "AAAAA");
    EXPECT_TRUE(gallery_record_number_is(r, "AAAAA"));
    // Four letters are a mere beginning of the five in the field, and a beginning must not count
    // as a match.
    EXPECT_FALSE(gallery_record_number_is(r, "AAAA"));
}

// A short file fills the settings as far as it reaches and leaves the rest empty or zero; surplus
// bytes are ignored. The 164-byte cut still holds both paths and the live flag but not the packer
// path, and 161 bytes end before the flag.
TEST(GalleryConfigFile, ShortLongAndUnterminatedFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* protocol;
        const char* work;
        uint16_t live;
        const char* packer;
    };
    std::string full = make_config("/opt/dsz", "w", true, "/opt/zip");
    // With the letter p throughout, the flag's two bytes are 0x70 each and read as 0x7070, and
    // none of the paths contains a terminator.
    std::string unterminated(245, 'p');
    const Case cases[] = {
        {"245 bytes", full, "/opt/dsz", "w", 1, "/opt/zip"},
        {"164 bytes", full.substr(0, 164), "/opt/dsz", "w", 1, ""},
        {"161 bytes", full.substr(0, 161), "/opt/dsz", "w", 0, ""},
        {"empty", "", "", "", 0, ""},
        {"oversized", full + std::string(500, 'z'), "/opt/dsz", "w", 1, "/opt/zip"},
        {"no terminators", unterminated, "", "", 0x7070, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InGallery g;
        g.dir.write("glyphora.cfg", c.bytes);
        gallery_read_config();
        // The paths are checked separately here: each must come out as 80 letters, which shows
        // that a terminator was put after the field's last usable character. The empty texts in
        // this case's row are not looked at.
        if (std::string(c.name) == "no terminators") {
            EXPECT_EQ(std::string(gallery_config.protocol_dir), std::string(80, 'p'));
            EXPECT_EQ(std::string(gallery_config.work_dir), std::string(80, 'p'));
            EXPECT_EQ(std::string(gallery_config.packer_dir), std::string(80, 'p'));
        } else {
            EXPECT_STREQ(gallery_config.protocol_dir, c.protocol);
            EXPECT_STREQ(gallery_config.work_dir, c.work);
            EXPECT_STREQ(gallery_config.packer_dir, c.packer);
        }
        EXPECT_EQ(gallery_config.uploads_live, c.live);
    }
}

// The door cannot run there: a board that looks at the status learns it, and
// the sysop learns where the door looked.
TEST(GalleryConfigFileDeathTest, MissingFileEndsTheDoorWithStatusOne) {
    // The scratch directory holds no glyphora.cfg. EXPECT_EXIT runs the call in a child process,
    // so its exit does not end the test program, and matches the text against the child's standard
    // error.
    InGallery g;
    EXPECT_EXIT(gallery_read_config(), testing::ExitedWithCode(1), "glyphdoor: no glyphora.cfg in /");
}

// Each case builds the same tree, names a work directory and checks what went. Settings that lead
// to the gallery or above it must empty nothing. "work\\.." is such a setting: it begins with a
// real subdirectory, so comparing the text alone would not recognise it.
TEST(GalleryWorkdir, EmptiedOnlyWhenItIsASeparateDirectory) {
    struct Case {
        const char* name;
        const char* setting;  // relative to the gallery, "@" = the gallery's absolute path
        bool emptied;
    };
    const Case cases[] = {
        {"separate directory", "work", true},
        {"DOS path with backslashes", "nest\\work", true},
        {"case differs from disk", "WORK", true},
        {"empty setting", "", false},
        {"the gallery itself", ".", false},
        {"the gallery by absolute path", "@", false},
        {"the gallery through its work dir", "work\\..", false},
        {"a parent of the gallery", "..", false},
        {"a plain file", "plain", false},
        {"missing directory", "nowhere", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir outer;
        // The gallery lies one level down so that its parent also belongs to the test, and the
        // ".." case can be checked on outside.txt.
        std::string gallery = outer.path + "/gallery";
        outer.write("outside.txt", "keep");
        outer.write("gallery/1", "art");
        outer.write("gallery/ANSI.DAT", "");
        outer.write("gallery/plain", "a file named like a directory");
        outer.write("gallery/work/node0/a.ans", "staged");
        outer.write("gallery/work/node0/B.ZIP", "staged");
        outer.write("gallery/work/node0/sub/deep.txt", "kept: only ordinary files of the directory go");
        outer.write("gallery/work/loose.ans", "kept: not in this node's directory");
        outer.write("gallery/work/node2/d.ans", "kept: another node's");
        outer.write("gallery/nest/work/node0/c.ans", "staged");
        char buf[4096];
        std::string old = getcwd(buf, sizeof buf) ? buf : "/";
        ASSERT_EQ(chdir(gallery.c_str()), 0);
        gallery_config = GalleryConfig{};
        // Node text "0" leads to node0, the directory in which the staged files were placed.
        std::strcpy(caller.node_name, "0");
        std::string setting = std::string(c.setting) == "@" ? gallery : c.setting;
        // The copy stops one byte short of the field, and the reset above left that byte zero, so
        // the setting is terminated whatever its length.
        std::strncpy(gallery_config.work_dir, setting.c_str(), sizeof gallery_config.work_dir - 1);
        gallery_clear_workdir();
        char after[4096];
        // Emptying may change directory on the way, but the door opens its files by relative names
        // and must find itself back in the gallery.
        ASSERT_TRUE(getcwd(after, sizeof after));
        EXPECT_EQ(std::string(after), gallery) << "the door's directory changed";
        ASSERT_EQ(chdir(old.c_str()), 0);

        EXPECT_TRUE(outer.exists("outside.txt"));
        EXPECT_TRUE(outer.exists("gallery/1"));
        EXPECT_TRUE(outer.exists("gallery/ANSI.DAT"));
        EXPECT_TRUE(outer.exists("gallery/plain"));
        EXPECT_TRUE(outer.exists("gallery/work/node0/sub/deep.txt"));
        EXPECT_TRUE(outer.exists("gallery/work/loose.ans"));
        EXPECT_TRUE(outer.exists("gallery/work/node2/d.ans"));
        // Two work directories hold staged files, and the setting decides which one is meant. The
        // comparisons below work both ways: the chosen directory is emptied, and the other keeps
        // its files.
        bool is_nest = std::string(c.setting) == "nest\\work";
        EXPECT_EQ(!outer.exists("gallery/nest/work/node0/c.ans"), c.emptied && is_nest);
        EXPECT_EQ(!outer.exists("gallery/work/node0/a.ans"), c.emptied && !is_nest);
        EXPECT_EQ(!outer.exists("gallery/work/node0/B.ZIP"), c.emptied && !is_nest);
    }
}

// Linux allows backslashes in a file name. Read as a DOS path from node0, the three ".." steps
// would pass work and gallery and arrive at victim in the outer directory, which must survive.
TEST(GalleryWorkdir, NamesThatWouldLeaveTheDirectoryAreLeftAlone) {
    TempDir outer;
    outer.write("gallery/1", "art");
    outer.write("victim", "outside the work directory");
    outer.write("gallery/work/node0/..\\..\\..\\victim", "a Linux name with backslashes");
    outer.write("gallery/work/node0/ok.ans", "staged");
    char buf[4096];
    std::string old = getcwd(buf, sizeof buf) ? buf : "/";
    ASSERT_EQ(chdir((outer.path + "/gallery").c_str()), 0);
    gallery_config = GalleryConfig{};
    std::strcpy(gallery_config.work_dir, "work");
    std::strcpy(caller.node_name, "0");
    gallery_clear_workdir();
    ASSERT_EQ(chdir(old.c_str()), 0);
    EXPECT_TRUE(outer.exists("victim"));
    // The ordinary file beside the odd name still goes, so one unusable name does not stop the
    // emptying.
    EXPECT_FALSE(outer.exists("gallery/work/node0/ok.ans"));
}

// ---------------------------------------------------------------- each node's own work directory

TEST(GalleryWorkdir, NodeDirectoryNames) {
    struct Case {
        const char* node_text;
        const char* name;
    };
    // The last text is written as two literals because "\xb31" would be read as a single, longer
    // hex escape.
    const Case cases[] = {
        {"1", "node1"},
        {" 1", "node1"},
        {"1 ", "node1"},
        {"\t7\t", "node7"},
        {"12", "node12"},
        {"01", "node01"},
        {"0", "node0"},
        {"A", "nodea"},
        {"b2", "nodeb2"},
        {"12345678", "node12345678"},
        {"123456789", "node0"},  // longer than a name can hold
        {"", "node0"},
        {"  ", "node0"},
        {"1 2", "node0"},
        {"..", "node0"},
        {"-1", "node0"},
        {"1/", "node0"},
        {"\\1", "node0"},
        {"*", "node0"},
        {"\xb3" "1", "node0"},  // a CP437 letter is no ASCII letter
    };
    for (const Case& c : cases) {
        // Holds the longest name, "node12345678", with its terminator: 12 + 1 bytes. The preset
        // text would expose a call that writes nothing.
        char name[13] = "unchanged";
        gallery_node_dir_name(c.node_text, name);
        EXPECT_STREQ(name, c.name) << "node text '" << c.node_text << "'";
    }
}

// Every node's log and queue list sit side by side in the gallery
// directory: two nodes must never get one name, and a node text that is no
// usable name must not reach the file name.
TEST(GalleryStore, NodeFileNames) {
    struct Case {
        const char* node_text;
        const char* file;
        const char* name;
    };
    const Case cases[] = {
        {"1", "DSZLOG.TXT", "DSZLOG-node1.TXT"},
        {"2", "DSZLOG.TXT", "DSZLOG-node2.TXT"},
        {"1", "ANSITAG.LST", "ANSITAG-node1.LST"},
        {" 12 ", "ANSITAG.LST", "ANSITAG-node12.LST"},
        {"B", "DSZLOG.TXT", "DSZLOG-nodeb.TXT"},
        {"12345678", "ANSITAG.LST", "ANSITAG-node12345678.LST"},  // the longest name still fits
        {"", "DSZLOG.TXT", "DSZLOG-node0.TXT"},
        {"..\\x", "DSZLOG.TXT", "DSZLOG-node0.TXT"},
        {"1", "NOEXT", "NOEXT-node1"},
        {"1", "A.B.C", "A.B-node1.C"},  // the extension is what follows the last dot
    };
    for (const Case& c : cases) {
        // The longest name in the table, "ANSITAG-node12345678.LST", takes 24 characters and a
        // terminator.
        char name[32] = "unchanged";
        gallery_node_file_name(c.node_text, c.file, name);
        EXPECT_STREQ(name, c.name) << "node text '" << c.node_text << "', file " << c.file;
    }
}

namespace {

// A gallery with a work directory, entered for the test's lifetime.
struct SharedGallery {
    // Holds the gallery one level down, leaving room beside it for directories that must stay
    // untouched.
    TempDir outer;
    std::string gallery;
    std::string old;
    SharedGallery() {
        gallery = outer.path + "/gallery";
        outer.write("gallery/1", "art");
        outer.write("gallery/ANSI.DAT", "");
        // Creates the work directory without a node directory in it, so a test can see one being
        // made.
        outer.write("gallery/work/.keep", "");
        char buf[4096];
        old = getcwd(buf, sizeof buf) ? buf : "/";
        EXPECT_EQ(chdir(gallery.c_str()), 0);
        gallery_config = GalleryConfig{};
        std::strcpy(gallery_config.work_dir, "work");
    }
    ~SharedGallery() {
        EXPECT_EQ(chdir(old.c_str()), 0);
        // InGallery does not set the node text, so it is put back here for the tests that follow.
        std::strcpy(caller.node_name, "0");
    }
};

}  // namespace

TEST(GalleryWorkdir, EachNodeClearsOnlyItsOwnDirectory) {
    SharedGallery g;
    g.outer.write("gallery/work/node1/UPLOAD.ANS", "node 1's upload in flight");
    std::strcpy(caller.node_name, "2");
    // Asking for the path also creates the directory, and the answer is in DOS form, with a
    // backslash.
    EXPECT_EQ(std::string(gallery_work_dir()), "work\\node2");
    EXPECT_TRUE(std::filesystem::is_directory(g.gallery + "/work/node2")) << "created when missing";
    g.outer.write("gallery/work/node2/STAGED.ANS", "node 2's own");
    gallery_clear_workdir();
    EXPECT_FALSE(g.outer.exists("gallery/work/node2/STAGED.ANS"));
    EXPECT_EQ(g.outer.read("gallery/work/node1/UPLOAD.ANS"), "node 1's upload in flight");
    EXPECT_TRUE(g.outer.exists("gallery/work/.keep"));

    // A directory already there in another case is the node's own.
    std::strcpy(caller.node_name, "b");
    // The node text "b" gives the name nodeb, while the disk has NODEB. The existing directory
    // must be found and used; a second one in lower case would leave the staged file behind.
    g.outer.write("gallery/work/NODEB/X.ANS", "staged");
    gallery_clear_workdir();
    EXPECT_FALSE(g.outer.exists("gallery/work/NODEB/X.ANS"));
    EXPECT_FALSE(g.outer.exists("gallery/work/nodeb"));
}

// A link in place of the node's directory could turn the emptying loose on another place. Whatever
// it points to, an entry that is not a real directory gives an empty work path, and clearing then
// deletes nothing.
TEST(GalleryWorkdir, NodeEntryThatIsNoRealDirectoryIsRefused) {
    struct Case {
        const char* what;
        const char* link_to;  // relative to the work directory; nullptr: a plain file
    };
    const Case cases[] = {
        {"a link to the gallery", ".."},
        {"a link to another node's directory", "node2"},
        {"a link to a directory outside", "../../outside"},
        {"a link to nowhere", "missing"},
        {"a link to itself", "node1"},
        {"a plain file", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedGallery g;
        // Seen from the work directory this is "../../outside", the target of the third case.
        g.outer.write("outside/keep.txt", "the sysop's");
        g.outer.write("gallery/work/node2/THEIRS.ANS", "node 2's");
        std::string entry = g.gallery + "/work/node1";
        if (c.link_to != nullptr)
            ASSERT_EQ(symlink(c.link_to, entry.c_str()), 0);
        else
            g.outer.write("gallery/work/node1", "not a directory");
        std::strcpy(caller.node_name, "1");
        // The empty text is the refusal; a usable directory would have given "work\\node1".
        EXPECT_EQ(std::string(gallery_work_dir()), "");
        gallery_clear_workdir();
        char here[4096];
        ASSERT_TRUE(getcwd(here, sizeof here));
        EXPECT_EQ(std::string(here), g.gallery) << "the door's directory changed";
        EXPECT_TRUE(g.outer.exists("gallery/1"));
        EXPECT_TRUE(g.outer.exists("gallery/ANSI.DAT"));
        EXPECT_TRUE(g.outer.exists("gallery/work/node2/THEIRS.ANS"));
        EXPECT_TRUE(g.outer.exists("outside/keep.txt"));
        // is_symlink looks at the entry itself, so the links to nowhere and to themselves are
        // recognised as still in place.
        EXPECT_TRUE(std::filesystem::is_symlink(entry) || std::filesystem::is_regular_file(entry))
            << "the entry is left as it was";
    }
}

// The result is longer than the setting it is built from: 80 characters plus "\\node12" make 87. A
// buffer of the setting's size would cut the path and lead to a different directory.
TEST(GalleryWorkdir, LongestSettingIsNotCut) {
    SharedGallery g;
    // 80 characters: the most the setting holds; the node's path is longer.
    std::string setting = "work\\" + std::string(75, 'w');
    ASSERT_EQ(setting.size(), 80u);
    g.outer.write("gallery/work/" + std::string(75, 'w') + "/node12/A.ANS", "staged");
    // With its terminator the text takes 81 bytes, so the field must be at least that large.
    std::strcpy(gallery_config.work_dir, setting.c_str());
    std::strcpy(caller.node_name, "12");
    EXPECT_EQ(std::string(gallery_work_dir()), setting + "\\node12");
    gallery_clear_workdir();
    EXPECT_FALSE(g.outer.exists("gallery/work/" + std::string(75, 'w') + "/node12/A.ANS"));
}
