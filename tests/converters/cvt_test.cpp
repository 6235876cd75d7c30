// The two data-file converters, run as the sysop runs them: in a scratch
// gallery directory, checking the files they leave byte for byte and the
// lines they print.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/support/door_harness.h"
#include "tests/tools/run_program.h"

namespace {

// A field of width bytes holding text, zero-filled after it.
std::string field(const std::string& text, size_t width) {
    // Text longer than width is cut, and text of exactly width bytes gets no terminating zero. The
    // full-width cases further down depend on that.
    std::string f = text.substr(0, width);
    f.resize(width, '\0');
    return f;
}

// Low byte first, whatever the byte order of the host: 0xfffe becomes the bytes fe ff.
std::string u16(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }

// A 3.10 record is 70 bytes with no separators: the number at offset 0, the description at offset
// 5.
std::string record310(const std::string& number, const std::string& description) {
    return field(number, 5) + field(description, 65);
}

// uploader_field: the 51 raw bytes (tests put junk after the terminator).
std::string record31b(const std::string& number, const std::string& description, uint16_t downloads,
                      const std::string& uploader) {
    // 5 + 65 + 2 + 51 makes 123 bytes, with the download count at offset 70 and the uploader at
    // 72. Tests below patch and cut records at such offsets by literal number, so a changed width
    // here must be followed there.
    return field(number, 5) + field(description, 65) + u16(downloads) + field(uploader, 51);
}

std::string record320(const std::string& number, const std::string& description, uint16_t downloads,
                      const std::string& uploader, const std::string& upload_name) {
    // This layout takes 111 bytes. field() would let 26 uploader characters fill their field
    // without a terminator, so a test expecting a cut name must pass the 25 characters itself.
    return field(number, 5) + field(description, 65) + u16(downloads) + field(uploader, 26) +
           field(upload_name, 13);
}

// The complete expected output of a successful run, compared for equality, so an added or reworded
// line fails the test.
const char kLines310[] =
    "Converting Glyphora 3.10 ANSI.DAT.\n"
    "Renaming ANSI.DAT to ANSI310.OLD.\n"
    "Writing file to ANSI.DAT....\n"
    "Done!  Your Glyphora 3.10 files have been converted.\n"
    "Your old data file is now called ANSI310.OLD.\n";

const char kLines31b[] =
    "Converting Glyphora 3.1b ANSI.DAT.\n"
    "Renaming ANSI.DAT to ANSI31B.OLD.\n"
    "Writing file to ANSI.DAT....\n"
    "Done!  Your Glyphora 3.1b files have been converted.\n"
    "Your old data file is now called ANSI31B.OLD.\n";

// The converters get no path to the data. They work on the ANSI.DAT of their working directory, so
// the scratch directory has to be handed on as that.
ProgramResult run_in(const TempDir& dir, const char* program, std::vector<std::string> args = {}) {
    return run_program(bin(program), args, dir.path);
}

TEST(Cvt310, ConvertsRecordsByteExact) {
    TempDir dir;
    // Junk after a terminator must not reach the new file; trailing white
    // space of every kind goes, inner blanks stay.
    std::string junk_after_nul = record310("3", "");
    // Offset 5 is the start of the description. The explicit length 12 carries the embedded zero
    // along: ten characters of text, the zero, then X as junk. Twelve bytes replace twelve, so the
    // record stays 70 bytes long and the next one stays aligned.
    junk_after_nul.replace(5, 12, std::string("Two  words\0XY", 12));
    std::string input = record310("2", "Nice dragon   \t\r\n\v\f") + junk_after_nul + record310("4", "     ");
    dir.write("ANSI.DAT", input);
    // Named like the number of the first record, so a converter that touched a picture file would
    // show up in the last check.
    dir.write("2", "art stays");

    ProgramResult r = run_in(dir, "cvt310");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kLines310);
    EXPECT_EQ(r.err, "");
    // The 3.10 layout has neither a download count nor an uploader, so the new records start with
    // 0 and SysOp.
    std::string expect = record31b("2", "Nice dragon", 0, "SysOp") +
                         record31b("3", "Two  words", 0, "SysOp") + record31b("4", "", 0, "SysOp");
    EXPECT_EQ(dir.read("ANSI.DAT"), expect);
    EXPECT_EQ(dir.read("ANSI310.OLD"), input);
    EXPECT_EQ(dir.read("2"), "art stays");
}

TEST(Cvt31b, ConvertsRecordsByteExact) {
    TempDir dir;
    // Uploader of 30 characters with junk after its terminator: cut to 25,
    // nothing after the terminator read.
    std::string long_uploader = record31b("12", "Castle at night  ", 7, "");
    // Offset 72 is the uploader field. The 34 bytes are 30 name characters, the zero and three
    // bytes of junk, all inside the field's 51, so the record keeps its length.
    long_uploader.replace(72, 34, std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZabcd\0JUNK", 34));
    std::string input = long_uploader + record31b("13", "", 0xfffe, "Sam Sysop");
    dir.write("ANSI.DAT", input);

    ProgramResult r = run_in(dir, "cvt31b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kLines31b);
    // The two trailing blanks stay, since this step copies the description without the trimming
    // cvt310 does. The name ends at Y, the 25th letter, leaving the 26th byte for the terminator,
    // and the upload name is filled from the record's number.
    std::string expect = record320("12", "Castle at night  ", 7, "ABCDEFGHIJKLMNOPQRSTUVWXY", "12") +
                         record320("13", "", 0xfffe, "Sam Sysop", "13");
    EXPECT_EQ(dir.read("ANSI.DAT"), expect);
    EXPECT_EQ(dir.read("ANSI31B.OLD"), input);
}

TEST(Converters, ChainFrom310ToCurrent) {
    TempDir dir;
    dir.write("ANSI.DAT", record310("2", "Old picture  ") + record310("9999", "Last one"));
    ASSERT_EQ(run_in(dir, "cvt310").status, 0);
    // Two records of 123 bytes, 246 in all, show that the first step left the layout the second
    // one reads.
    ASSERT_EQ(dir.read("ANSI.DAT").size(), 2u * 123);
    ProgramResult r = run_in(dir, "cvt31b");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("ANSI.DAT"), record320("2", "Old picture", 0, "SysOp", "2") +
                                        record320("9999", "Last one", 0, "SysOp", "9999"));
    EXPECT_TRUE(dir.exists("ANSI310.OLD"));
    EXPECT_TRUE(dir.exists("ANSI31B.OLD"));
}

TEST(Converters, TrailingPartialRecordAndFullWidthFields) {
    // A full-width field without terminator is copied whole and read no
    // further; a cut-off last record gets zeros for its missing bytes.
    std::string full_number = "12345";
    std::string full_description(65, 'D');
    // Each input isolates one boundary. The 8-byte tail "12", three zeros, "Par" is a whole number
    // field plus three description bytes. Cutting a record at 71 bytes keeps only the low byte of
    // the count, 3; with a zero high byte it still reads as 3. An uploader of 51 U without a
    // terminator comes out as 25.
    struct Case {
        const char* program;
        std::string input;
        std::string expect;
    } cases[] = {
        {"cvt310", record310("2", "A") + std::string("12\0\0\0Par", 8),
         record31b("2", "A", 0, "SysOp") + record31b("12", "Par", 0, "SysOp")},
        {"cvt310", full_number + full_description, record31b(full_number, full_description, 0, "SysOp")},
        {"cvt31b", record31b("2", "A", 1, "Me") + std::string("7\0\0\0\0Tail", 9),
         record320("2", "A", 1, "Me", "2") + record320("7", "Tail", 0, "", "7")},
        {"cvt31b", record31b("5", "B", 3, "Me").substr(0, 71),  // half a download count
         record320("5", "B", 3, "", "5")},
        {"cvt31b", full_number + full_description + u16(2) + std::string(51, 'U'),
         record320(full_number, full_description, 2, std::string(25, 'U'), full_number)},
        {"cvt310", "", ""},
    };
    for (const Case& c : cases) {
        // A fresh directory for each case, because a backup left by the case before would make the
        // converter refuse to run.
        TempDir dir;
        dir.write("ANSI.DAT", c.input);
        ProgramResult r = run_in(dir, c.program);
        EXPECT_EQ(r.status, 0) << c.program << " input of " << c.input.size() << " bytes: " << r.err;
        EXPECT_EQ(dir.read("ANSI.DAT"), c.expect) << c.program << " input of " << c.input.size() << " bytes";
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address.
        EXPECT_EQ(dir.read(std::string(c.program) == "cvt310" ? "ANSI310.OLD" : "ANSI31B.OLD"), c.input);
    }
}

TEST(Converters, FindsLowerCaseDataFile) {
    TempDir dir;
    dir.write("ansi.dat", record310("2", "From a DOS copy"));
    ProgramResult r = run_in(dir, "cvt310");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(dir.read("ANSI.DAT"), record31b("2", "From a DOS copy", 0, "SysOp"));
    EXPECT_EQ(dir.read("ANSI310.OLD"), record310("2", "From a DOS copy"));
    // The old spelling must be gone, not left beside the new file. This needs a file system that
    // tells upper from lower case.
    EXPECT_FALSE(dir.exists("ansi.dat"));
}

TEST(Converters, RefusalsChangeNoFile) {
    struct Case {
        const char* what;
        const char* program;
        const char* data;  // ANSI.DAT content, nullptr: none
        const char* backup_name;
        const char* backup;  // backup content, nullptr: none
        const char* err_has;
    } cases[] = {
        {"no data file, no backup", "cvt310", nullptr, "ANSI310.OLD", nullptr, "no ANSI.DAT"},
        {"no data file, backup kept", "cvt310", nullptr, "ANSI310.OLD", "older data", "no ANSI.DAT"},
        {"no data file, backup kept", "cvt31b", nullptr, "ANSI31B.OLD", "older data", "no ANSI.DAT"},
        {"second run", "cvt310", "converted", "ANSI310.OLD", "original", "already exists"},
        {"second run", "cvt31b", "converted", "ANSI31B.OLD", "original", "already exists"},
        {"second run, backup in lower case", "cvt31b", "converted", "ansi31b.old", "original",
         "already exists"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // A null pointer means the file is not created at all, which differs from a file without
        // content.
        if (c.data) dir.write("ANSI.DAT", c.data);
        if (c.backup) dir.write(c.backup_name, c.backup);
        ProgramResult r = run_in(dir, c.program);
        EXPECT_EQ(r.status, 1) << c.what << " (" << c.program << ")";
        EXPECT_EQ(r.out, "") << c.what << " (" << c.program << ")";
        EXPECT_NE(r.err.find(c.err_has), std::string::npos) << c.what << " (" << c.program << "): " << r.err;
        // Existence is checked in both directions, so a refused run that creates a data file or a
        // backup fails as well.
        EXPECT_EQ(dir.exists("ANSI.DAT"), c.data != nullptr) << c.what;
        if (c.data) {
            EXPECT_EQ(dir.read("ANSI.DAT"), c.data) << c.what;
        }
        EXPECT_EQ(dir.exists(c.backup_name), c.backup != nullptr) << c.what;
        if (c.backup) {
            EXPECT_EQ(dir.read(c.backup_name), c.backup) << c.what;
        }
    }
}

TEST(Converters, ADataFileThatIsALinkIsRefusedAndItsTargetKept) {
    for (const char* program : {"cvt310", "cvt31b"}) {
        SCOPED_TRACE(program);
        // The link's target lies in a second directory, so a change made through the link can be
        // told from one made in the gallery.
        TempDir dir, outside;
        const std::string data = record310("2", "outside the gallery");
        outside.write("data", data);
        std::filesystem::create_symlink(outside.file("data"), dir.file("ANSI.DAT"));
        ProgramResult r = run_in(dir, program);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("ANSI.DAT is a symbolic link, which is not followed; nothing was changed"),
                  std::string::npos)
            << r.err;
        // is_symlink looks at the entry itself. A link replaced by a regular file of the same
        // content would pass a check by reading but fails here.
        EXPECT_TRUE(std::filesystem::is_symlink(dir.file("ANSI.DAT")));
        EXPECT_EQ(outside.read("data"), data);
        EXPECT_FALSE(dir.exists("ANSI310.OLD") || dir.exists("ANSI31B.OLD"));
    }
}

TEST(Converters, FailedWritePutsDataBack) {
    // A full disk, made by a file-size limit the new ANSI.DAT cannot fit in
    // (with SIGXFSZ ignored, the write fails with EFBIG as on a full disk).
    TempDir dir;
    std::string input;
    // Numbers 2 to 399 give 398 records: 27860 bytes as 3.10 data, 48954 once converted. The limit
    // of 30000 lies between the two, so the old data would fit and the new file cannot.
    for (int n = 2; n < 400; n++) input += record310(std::to_string(n), "picture");
    dir.write("ANSI.DAT", input);
    auto limit_file_size = [] {
        // An ignored signal stays ignored across exec, whereas a handler would be reset. At its
        // default action SIGXFSZ would kill the converter before it could restore the data.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit rl {};
        rl.rlim_cur = rl.rlim_max = 30000;
        setrlimit(RLIMIT_FSIZE, &rl);
    };
    ProgramResult r = run_program(bin("cvt310"), {}, dir.path, {}, {}, limit_file_size);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("nothing was changed"), std::string::npos) << r.err;
    // Progress lines may already have been printed when the write fails, so only the success
    // message is ruled out.
    EXPECT_EQ(r.out.find("Done!"), std::string::npos);
    EXPECT_EQ(dir.read("ANSI.DAT"), input);
    EXPECT_FALSE(dir.exists("ANSI310.OLD"));
}

TEST(Converters, CommandLine) {
    TempDir dir;
    // One directory serves all the cases, so a change made by any of them is caught by its own
    // check.
    dir.write("ANSI.DAT", "untouched");
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* out_has;
    } cases[] = {
        {"cvt310", {"--help"}, 0, "ANSI310.OLD"},
        {"cvt31b", {"--help"}, 0, "ANSI31B.OLD"},
        {"cvt310", {"ANSI.DAT"}, 2, ""},
        {"cvt31b", {"-x", "y"}, 2, ""},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_in(dir, c.program, c.args);
        // The messages use args[0], so every case needs at least one argument.
        EXPECT_EQ(r.status, c.status) << c.program << " " << c.args[0];
        EXPECT_NE(r.out.find(c.out_has), std::string::npos) << c.program << " " << c.args[0];
        EXPECT_EQ(dir.read("ANSI.DAT"), "untouched") << c.program << " " << c.args[0];
    }
    // The help states the safety rules the sysop can rely on.
    for (const char* program : {"cvt310", "cvt31b"}) {
        std::string help = run_in(dir, program, {"--help"}).out;
        for (const char* rule : {"nothing is renamed", "second run", "partial record"})
            EXPECT_NE(help.find(rule), std::string::npos) << program << " help lacks: " << rule;
    }
}

}  // namespace
