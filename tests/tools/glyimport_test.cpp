// glyimport: SAUCE records read as editors write them, packs the test builds
// (ZIP with the real zip, 7z written by libarchive, directories, single
// files) turned into pictures with their records, what is skipped and why,
// the refusals and usage errors, two runs at once on one gallery, and a kill
// at every step of a run.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/kill_at_step.h"
#include "tests/tools/run_program.h"
#include "tools/glyimport/glyimport.h"
#include "tools/tool_text.h"

namespace {

std::string pad(const std::string& text, size_t size, char with = ' ') {
    std::string out = text.substr(0, size);
    out.resize(size, with);
    return out;
}

struct SauceFields {
    std::string title, author, group;
    uint8_t data_type = 1;
    uint8_t file_type = 1;
    std::vector<std::string> comments;
    std::string version = "00";
    char padding = ' ';
};

SauceFields fields(const std::string& title, const std::string& author, const std::string& group,
                   uint8_t data_type = 1, uint8_t file_type = 1) {
    SauceFields f;
    f.title = title;
    f.author = author;
    f.group = group;
    f.data_type = data_type;
    f.file_type = file_type;
    return f;
}

// What an editor appends to a picture: Ctrl-Z, the comment block when there
// are comments, the 128-byte record.
std::string sauce_tail(const SauceFields& f) {
    std::string comments;
    if (!f.comments.empty()) {
        comments = "COMNT";
        for (const std::string& c : f.comments) comments += pad(c, 64);
    }
    std::string r = "SAUCE" + f.version + pad(f.title, 35, f.padding) + pad(f.author, 20, f.padding) +
                    pad(f.group, 20, f.padding) + "20241221";
    r += std::string("\x64\x00\x00\x00", 4);
    r += char(f.data_type);
    r += char(f.file_type);
    r += std::string("\x50\x00\x19\x00\x00\x00\x00\x00", 8);
    r += char(f.comments.size());
    r += std::string(23, '\0');
    return "\x1a" + comments + r;
}

std::string art(const std::string& what) { return "\x1b[0;1;33m" + what + "\r\n\x1b[0m"; }

std::string titled(const std::string& what, const std::string& title, const std::string& author = "Artie",
                   const std::string& group = "Blocktronics") {
    return art(what) + sauce_tail(fields(title, author, group));
}

std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

struct Record {
    std::string number, description, uploader, upload_name;
    uint16_t downloads = 0;
};

// A gallery of pictures 1 to n with their records, and glyphora.cfg.
struct Gallery {
    TempDir dir;
    explicit Gallery(int pictures = 3, bool live = true) {
        std::string data;
        for (int i = 1; i <= pictures; i++) {
            dir.write(std::to_string(i), "picture " + std::to_string(i) + "\r\n");
            if (i >= 2) {
                GalleryRecord r{};
                std::string number = std::to_string(i);
                std::memcpy(r.number, number.data(), std::min(number.size(), sizeof r.number - 1));
                std::snprintf(r.description, sizeof r.description, "old %d", i);
                std::snprintf(r.uploader, sizeof r.uploader, "Someone");
                data.append(reinterpret_cast<const char*>(&r), sizeof r);
            }
        }
        dir.write("ANSI.DAT", data);
        dir.write("glyphora.cfg", make_config("", "", live, ""));
    }
    ProgramResult import(const std::vector<std::string>& args) const { return run_program(bin("glyimport"), args, dir.path); }
    std::vector<Record> records() const {
        std::string data = dir.read("ANSI.DAT");
        std::vector<Record> out;
        for (size_t at = 0; at + sizeof(GalleryRecord) <= data.size(); at += sizeof(GalleryRecord)) {
            GalleryRecord r;
            std::memcpy(&r, data.data() + at, sizeof r);
            out.push_back({field_text(r.number, sizeof r.number), field_text(r.description, sizeof r.description),
                           field_text(r.uploader, sizeof r.uploader), field_text(r.upload_name, sizeof r.upload_name),
                           r.downloads});
        }
        return out;
    }
    Record record(uint32_t n) const {
        std::vector<Record> all = records();
        return n >= 2 && n - 2 < all.size() ? all[n - 2] : Record{};
    }
    // Every file with its bytes, hidden ones included (the lock file aside).
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path)) {
            std::string name = e.path().filename();
            if (e.is_regular_file() && name != "GLYPHORA.LCK") out[name] = dir.read(name);
        }
        return out;
    }
    std::vector<std::string> hidden() const {
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files())
            if (name[0] == '.') out.push_back(name);
        return out;
    }
};

using Members = std::vector<std::pair<std::string, std::string>>;

// A ZIP made by Info-ZIP's zip, members in the order given.
std::string make_zip(const TempDir& where, const std::string& name, const Members& members) {
    std::string src = where.file(name + ".src");
    std::filesystem::create_directories(src);
    std::vector<std::string> args = {"-q", where.file(name)};
    for (const auto& [member, bytes] : members) {
        std::filesystem::path p = std::filesystem::path(src) / member;
        std::filesystem::create_directories(p.parent_path());
        where.write(name + ".src/" + member, bytes);
        args.push_back(member);
    }
    ProgramResult r = run_program("/usr/bin/zip", args, src);
    EXPECT_EQ(r.status, 0) << r.err;
    return where.file(name);
}

// An archive of another format, written by libarchive ("7zip", "gnutar").
std::string make_archive(const TempDir& where, const std::string& name, const char* format, const Members& members) {
    std::string path = where.file(name);
    archive* a = archive_write_new();
    EXPECT_EQ(archive_write_set_format_by_name(a, format), ARCHIVE_OK);
    EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& [member, bytes] : members) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, member.c_str());
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_entry_set_size(e, la_int64_t(bytes.size()));
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        EXPECT_EQ(archive_write_data(a, bytes.data(), bytes.size()), la_ssize_t(bytes.size()));
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    return path;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------- SAUCE

TEST(GlyimportSauce, RecordsAreReadAsEditorsWriteThem) {
    struct Case {
        const char* what;
        std::string bytes;
        bool present, damaged;
        std::string title, author, group;
    };
    SauceFields plain = fields("Sunset", "Artie", "Blocktronics");
    SauceFields commented = plain;
    commented.comments = {"first comment line", "second"};
    SauceFields nul_padded = fields("  Spaced out  ", "Xy", "");
    nul_padded.padding = '\0';
    // A real editor's record: every text blank.
    SauceFields blank = fields("", "", "");
    // Full-width texts, no padding left.
    SauceFields full = fields(std::string(35, 'T'), std::string(20, 'A'), std::string(20, 'G'));
    SauceFields version = plain;
    version.version = "01";
    SauceFields type = plain;
    type.data_type = 42;
    SauceFields control = fields("Evil\x1b[2J", "Artie", "");
    const Case cases[] = {
        {"plain", art("x") + sauce_tail(plain), true, false, "Sunset", "Artie", "Blocktronics"},
        {"after a comment block", art("x") + sauce_tail(commented), true, false, "Sunset", "Artie", "Blocktronics"},
        {"NUL padding and blanks around", art("x") + sauce_tail(nul_padded), true, false, "Spaced out", "Xy", ""},
        {"every text blank", art("x") + sauce_tail(blank), true, false, "", "", ""},
        {"full-width texts", art("x") + sauce_tail(full), true, false, std::string(35, 'T'), std::string(20, 'A'),
         std::string(20, 'G')},
        {"nothing but the record", sauce_tail(plain).substr(1), true, false, "Sunset", "Artie", "Blocktronics"},
        {"version 01", art("x") + sauce_tail(version), true, true, "", "", ""},
        {"an unknown data type", art("x") + sauce_tail(type), true, true, "", "", ""},
        {"a control byte in a text", art("x") + sauce_tail(control), true, true, "", "", ""},
        {"no record", art("just a picture"), false, false, "", "", ""},
        {"the record not at the end", art("x") + sauce_tail(plain) + "trailing", false, false, "", "", ""},
        {"shorter than a record", "SAUCE00", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Sauce s = art_read_sauce(c.bytes);
        EXPECT_EQ(s.present, c.present);
        EXPECT_EQ(s.damaged, c.damaged);
        EXPECT_EQ(s.title, c.title);
        EXPECT_EQ(s.author, c.author);
        EXPECT_EQ(s.group, c.group);
    }
}

// ---------------------------------------------------------------- packs

TEST(Glyimport, ThePackIsTheArchivesOrTheFoldersName) {
    struct Case {
        const char* path;
        bool directory;
        const char* pack;
    } const cases[] = {
        {"/srv/in/SUNSET.ZIP", false, "SUNSET"}, {"mist1096.tar.gz", false, "mist1096"},
        {"acid-50.7z", false, "acid-50"},        {"packs/blocktronics-x/", true, "blocktronics-x"},
        {"NOEXT", false, "NOEXT"},               {".", true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(glyimport_pack_name(c.path, c.directory), c.pack) << c.path;
}

TEST(Glyimport, AZipPackBecomesPicturesWithTheirRecords) {
    Gallery g(3, true);
    SauceFields xbin = fields("X", "A", "G", 6, 0);
    SauceFields rip = fields("R", "A", "G", 1, 3);
    SauceFields none = fields("Typeless", "Nobody", "", 0, 0);
    SauceFields damaged = fields("Broken", "Artie", "");
    damaged.version = "99";
    SauceFields blank = fields("", "", "");
    const std::string sunset = titled("sunset", "Sunset", "Artie", "Blocktronics");
    SauceFields long_fields = fields(std::string(35, 'T'), std::string(20, 'A'), std::string(20, 'G'));
    const Members members = {
        {"A-SUNSET.ANS", sunset},
        {"B-PLAIN.ASC", art("plain")},
        {"C-BROKEN.ANS", art("broken") + sauce_tail(damaged)},
        {"D-LONG.ICE", art("long") + sauce_tail(long_fields)},
        {"E-XBIN.ANS", "XBIN\x1a" + sauce_tail(xbin)},
        {"F-RIP.TXT", art("rip") + sauce_tail(rip)},
        {"FILE_ID.DIZ", "the pack's description"},
        {"G-EMPTY.ANS", ""},
        {"H-COPY.ANS", sunset},
        {"I-OLD.ANS", "picture 2\r\n"},
        {"J-BLANK.ANS", art("blank") + sauce_tail(blank)},
        {"K-TYPELESS.TXT", art("typeless") + sauce_tail(none)},
        {"L-TYPELESS.BIN", art("binary") + sauce_tail(none)},
        {"SETUP.EXE", "MZ\x90"},
        {"Z-BIG.ANS", std::string(2000, 'b')},
        {"sub dir/a very long name.ans", art("deep")},
        {"zz-\x1b[31m.ans", art("escape")},
    };
    TempDir packs;
    std::string zip = make_zip(packs, "pack.zip", members);
    ProgramResult r = g.import({"--max-size=1K", zip});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Off a terminal no progress bar; run as root (the tests are), only the
    // warning about the files' owner.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress bar off a terminal";
    if (geteuid() != 0) {
        EXPECT_EQ(r.err, "");
    }

    struct Added {
        const char* member;
        uint32_t number;
        std::string description, uploader, upload_name;
    };
    const Added added[] = {
        {"A-SUNSET.ANS", 4, "Sunset by Artie/Blocktronics", "Artie", "A-SUNSET.ANS"},
        {"B-PLAIN.ASC", 5, "B-PLAIN.ASC", "Imported", "B-PLAIN.ASC"},
        {"C-BROKEN.ANS", 6, "C-BROKEN.ANS", "Imported", "C-BROKEN.ANS"},
        {"D-LONG.ICE", 7, std::string(35, 'T') + " by " + std::string(20, 'A') + "/" + std::string(4, 'G'),
         std::string(20, 'A'), "D-LONG.ICE"},
        {"J-BLANK.ANS", 8, "J-BLANK.ANS", "Imported", "J-BLANK.ANS"},
        {"K-TYPELESS.TXT", 9, "Typeless by Nobody", "Nobody", "K-TYPELE.TXT"},
        {"sub dir/a very long name.ans", 10, "a very long name.ans", "Imported", "a_very_l.ans"},
        {"zz-\x1b[31m.ans", 11, "zz-_[31m.ans", "Imported", "zz-_[31m.ans"},
    };
    for (const Added& a : added) {
        SCOPED_TRACE(a.member);
        std::string bytes;
        for (const auto& [m, b] : members)
            if (m == a.member) bytes = b;
        // Stored as it came, SAUCE and all.
        EXPECT_EQ(g.dir.read(std::to_string(a.number)), bytes);
        Record rec = g.record(a.number);
        EXPECT_EQ(rec.number, std::to_string(a.number));
        EXPECT_EQ(rec.description, a.description);
        EXPECT_EQ(rec.uploader, a.uploader);
        EXPECT_EQ(rec.upload_name, a.upload_name);
        EXPECT_EQ(rec.downloads, 0);
        EXPECT_TRUE(has(r.out, "added " + std::string(a.number < 10 ? "   " : "  ") + std::to_string(a.number) + "  " +
                                   zip + ":" + glyimport_printable(a.member) + "  \"" + a.description + "\"\n"))
            << r.out;
    }
    EXPECT_EQ(g.records().size(), 10u);
    EXPECT_FALSE(g.dir.exists("12"));
    EXPECT_FALSE(has(r.out, "\x1b[31m")) << "a name's control bytes reach no terminal";
    EXPECT_TRUE(g.hidden().empty());

    const std::pair<std::string, std::string> skipped[] = {
        {"E-XBIN.ANS", "not art (SAUCE: XBin)"},
        {"F-RIP.TXT", "not art (SAUCE: Character/RIP script)"},
        {"FILE_ID.DIZ", "not art (.DIZ)"},
        {"G-EMPTY.ANS", "empty"},
        {"H-COPY.ANS", "same bytes as " + zip + ":A-SUNSET.ANS (picture 4)"},
        {"I-OLD.ANS", "same bytes as picture 2"},
        {"L-TYPELESS.BIN", "not art (.BIN)"},
        {"SETUP.EXE", "not art (.EXE)"},
        {"Z-BIG.ANS", "larger than the size limit of 1024 bytes"},
    };
    for (const auto& [member, why] : skipped)
        EXPECT_TRUE(has(r.out, "skipped   " + zip + ":" + member + ": " + why + "\n")) << member << "\n" << r.out;
    EXPECT_TRUE(has(r.out, "8 pictures added (4-11), 9 skipped, 0 failed.\n")) << r.out;
}

TEST(Glyimport, OtherArchivesDirectoriesAndSingleFiles) {
    // Uploads wait for validation here, so the default is n.NEW.
    Gallery g(3, false);
    TempDir packs;
    std::string seven = make_archive(packs, "pack.7z", "7zip",
                                     {{"inner/ONE.ANS", titled("one", "One")}, {"TWO.ANS", titled("two", "Two", "", "Grp")}});
    packs.write("dir/b.ans", art("b"));
    packs.write("dir/a.ans", art("a"));
    packs.write("dir/sub/c.ans", art("c"));
    packs.write("dir/notes.nfo", "notes");
    std::filesystem::create_symlink("/etc/passwd", packs.file("dir/link.ans"));
    packs.write("solo.ans", art("solo"));
    ProgramResult r = g.import({"--artist", "Solo Artist", seven, packs.file("dir"), packs.file("solo.ans")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    struct Expect {
        const char* file;
        std::string bytes, description, uploader;
    };
    const Expect expect[] = {
        {"4.NEW", titled("one", "One"), "One by Artie/Blocktronics", "Artie"},
        {"5.NEW", titled("two", "Two", "", "Grp"), "Two by Grp", "Solo Artist"},
        {"6.NEW", art("a"), "a.ans", "Solo Artist"},
        {"7.NEW", art("b"), "b.ans", "Solo Artist"},
        {"8.NEW", art("c"), "c.ans", "Solo Artist"},
        {"9.NEW", art("solo"), "solo.ans", "Solo Artist"},
    };
    for (size_t i = 0; i < std::size(expect); i++) {
        const Expect& e = expect[i];
        SCOPED_TRACE(e.file);
        EXPECT_EQ(g.dir.read(e.file), e.bytes);
        EXPECT_EQ(g.record(uint32_t(4 + i)).description, e.description);
        EXPECT_EQ(g.record(uint32_t(4 + i)).uploader, e.uploader);
    }
    EXPECT_TRUE(has(r.out, "skipped   " + packs.file("dir/link.ans") + ": a symbolic link, not followed\n")) << r.out;
    EXPECT_TRUE(has(r.out, "skipped   " + packs.file("dir/notes.nfo") + ": not art (.NFO)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "6 pictures added (4-9) as n.NEW, for validation, 2 skipped, 0 failed.\n")) << r.out;

    // --live overrides the setting.
    packs.write("live.ans", art("live"));
    r = g.import({"--live", packs.file("live.ans")});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(g.dir.read("10"), art("live"));
}

TEST(Glyimport, ADryRunChangesNothingAndASecondRunAddsNothing) {
    Gallery g(3, true);
    TempDir packs;
    std::string zip = make_zip(packs, "pack.zip",
                               {{"A.ANS", titled("a", "A")}, {"B.ANS", titled("b", "B")}, {"B2.ANS", titled("b", "B")}});
    std::string tar = make_archive(packs, "pack.tar", "gnutar", {{"C.ANS", titled("c", "C")}});
    const auto before = g.files();
    ProgramResult dry = g.import({"--dry-run", zip, tar});
    ASSERT_EQ(dry.status, 0) << dry.out << dry.err;
    EXPECT_EQ(g.files(), before);
    EXPECT_FALSE(g.dir.exists("GLYPHORA.LCK"));
    EXPECT_TRUE(has(dry.out, "would add    5  " + zip + ":B.ANS  \"B by Artie/Blocktronics\"\n")) << dry.out;
    EXPECT_TRUE(has(dry.out, "skipped   " + zip + ":B2.ANS: same bytes as " + zip + ":B.ANS (picture 5)\n")) << dry.out;
    EXPECT_TRUE(has(dry.out, "3 pictures would be added (4-6), 1 skipped, 0 failed.  Nothing was changed (--dry-run).\n"))
        << dry.out;

    ProgramResult first = g.import({zip, tar});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    // The plan was what happened.
    std::string planned = dry.out, done = first.out;
    for (std::string* s : {&planned, &done}) {
        std::string kept;
        size_t at = 0;
        for (size_t nl; (nl = s->find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string l = s->substr(at, nl + 1 - at);
            if (l.rfind("would add ", 0) == 0) l = "added " + l.substr(10);
            if (l.rfind("added ", 0) == 0) kept += l;
        }
        *s = kept;
    }
    EXPECT_EQ(planned, done);

    const auto after_first = g.files();
    ProgramResult second = g.import({zip, tar});
    EXPECT_EQ(second.status, 0) << second.out << second.err;
    EXPECT_EQ(g.files(), after_first);
    EXPECT_TRUE(has(second.out, "skipped   " + tar + ":C.ANS: same bytes as picture 6\n")) << second.out;
    EXPECT_TRUE(has(second.out, "0 pictures added, 4 skipped, 0 failed.\n")) << second.out;
}

// ---------------------------------------------------------------- refusals

TEST(Glyimport, RefusalsAndUsageErrors) {
    TempDir packs;
    packs.write("one.ans", art("one"));
    packs.write("two.ans", art("two"));
    packs.write("garbage.zip", "PK\x03\x04 not really");
    packs.write("pack.arj", std::string("\x60\xea", 2) + "an ARJ archive");
    const std::string one = packs.file("one.ans"), two = packs.file("two.ans");
    struct Case {
        const char* what;
        void (*prepare)(Gallery&);
        std::vector<std::string> args;
        int status;
        const char* says;  // in standard output or error
        bool changes;      // the gallery may change
    };
    const Case cases[] = {
        {"no picture 1", [](Gallery& g) { std::filesystem::remove(g.dir.file("1")); }, {one}, 1,
         "This gallery has no picture 1 (its information picture) yet.  No picture was added.", false},
        {"a full gallery",
         [](Gallery& g) {
             for (int i = 4; i <= 9999; i++) g.dir.write(std::to_string(i), "");
         },
         {one}, 1, "The gallery is full: art numbers stop at 9999.  No picture was added.", false},
        {"no glyphora.cfg", [](Gallery& g) { std::filesystem::remove(g.dir.file("glyphora.cfg")); }, {one}, 1,
         "no glyphora.cfg here", false},
        {"an archive that cannot be read", [](Gallery&) {}, {packs.file("garbage.zip"), one}, 1,
         "no archive glyimport can read", true},
        {"ARJ", [](Gallery&) {}, {packs.file("pack.arj")}, 1, "pack.arj: not art, and no archive glyimport can read",
         false},
        {"a path that does not exist", [](Gallery&) {}, {packs.file("none.zip")}, 1, "cannot be found", false},
        {"no pack", [](Gallery&) {}, {}, 2, "no pack given", false},
        {"an unknown option", [](Gallery&) {}, {"--bogus", one}, 2, "unknown option --bogus", false},
        {"--pending and --live", [](Gallery&) {}, {"--pending", "--live", one}, 2, "exclude each other", false},
        {"a size that is none", [](Gallery&) {}, {"--max-size=big", one}, 2, "not a size: big", false},
        {"a size without a value", [](Gallery&) {}, {"--max-size"}, 2, "--max-size needs a size", false},
        {"an empty artist", [](Gallery&) {}, {"--artist=", one}, 2, "--artist needs a name", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gallery g(3, true);
        c.prepare(g);
        const auto before = g.files();
        ProgramResult r = g.import(c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(has(r.out + r.err, c.says)) << r.out << r.err;
        if (!c.changes) {
            EXPECT_EQ(g.files(), before);
        }
    }

    // The gallery fills up during a run: the member that finds it full
    // fails, and nothing more is read.
    Gallery g(3, true);
    for (int i = 4; i <= 9998; i++) g.dir.write(std::to_string(i), "");
    ProgramResult r = g.import({one, two, packs.file("garbage.zip")});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(g.dir.read("9999"), art("one"));
    EXPECT_EQ(g.record(9999).description, "one.ans");
    EXPECT_FALSE(g.dir.exists("10000"));
    EXPECT_TRUE(has(r.out, "failed    " + two + ": not added: the gallery is full (art numbers stop at 9999)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "Stopped there: no further member was read.\n")) << r.out;
    EXPECT_FALSE(has(r.out, "garbage.zip")) << r.out;
    EXPECT_TRUE(g.hidden().empty());

    ProgramResult help = g.import({"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char* option : {"--dry-run", "--pending", "--live", "--max-size", "--artist", "Exit status"})
        EXPECT_TRUE(has(help.out, option)) << option;
}

// ---------------------------------------------------------------- hostile packs and galleries

// A tar written by libarchive with entries of any kind: a type other than a
// file takes `link` as its target (links) or nothing (devices, FIFOs).
struct TarEntry {
    std::string name;
    mode_t type = AE_IFREG;
    std::string bytes;
    std::string link;
    bool hard = false;
};
std::string make_tar(const TempDir& where, const std::string& name, const std::vector<TarEntry>& entries,
                     size_t cut_to = 0) {
    std::string path = where.file(name);
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    EXPECT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const TarEntry& t : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname_utf8(e, t.name.c_str());
        archive_entry_set_filetype(e, t.type);
        archive_entry_set_perm(e, 0644);
        if (t.hard) archive_entry_set_hardlink(e, t.link.c_str());
        else if (t.type == AE_IFLNK) archive_entry_set_symlink(e, t.link.c_str());
        if (t.type == AE_IFCHR) archive_entry_set_rdev(e, makedev(1, 3));
        archive_entry_set_size(e, la_int64_t(t.bytes.size()));
        EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
        if (!t.bytes.empty()) archive_write_data(a, t.bytes.data(), t.bytes.size());
        archive_entry_free(e);
    }
    archive_write_close(a);
    archive_write_free(a);
    if (cut_to > 0) std::filesystem::resize_file(path, cut_to);
    return path;
}

// A control a terminal would obey: C0 (line ends aside), DEL, and C1 as a
// byte of its own or in UTF-8 (C2 80 .. C2 9F).  Empty when there is none.
std::string terminal_control_in(const std::string& text) {
    int continuation = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (continuation > 0 && (b & 0xC0) == 0x80) {
            continuation--;
            continue;
        }
        continuation = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC3 ? 1 : 0;
        bool c1_utf8 = b == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (b == 0xC2 && !c1_utf8) continuation = 1;
        if ((b < 0x20 && b != '\n') || b == 0x7F || (b >= 0x80 && b <= 0x9F) || c1_utf8)
            return "byte " + std::to_string(b) + " at " + std::to_string(i) + " of: " + text;
    }
    return std::string();
}

// A path made one step at a time below dir (each name alone fits; the whole
// does not fit PATH_MAX), with an art file at its end.
void make_too_deep(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string step(200, 'd');
    for (int i = 0; i < 24; i++) {
        ASSERT_EQ(mkdirat(fd, step.c_str(), 0755), 0);
        int next = openat(fd, step.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = openat(fd, "deep.ans", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "deep\r\n", 6), 6);
    close(file);
    close(fd);
}

TEST(ToolText, ControlsBecomeUnderscoresAndEveryOtherCharacterStays) {
    struct Case {
        const char* what;
        std::string in, out;
    };
    const Case cases[] = {
        {"C0, ESC and DEL", "a\x1b[2J\x07\x7f\tb", "a_[2J___b"},
        {"C1 in UTF-8, first and last", "\xc2\x80x\xc2\x9f", "_x_"},
        {"CSI and OSC in UTF-8", "\xc2\x9b" "2J\xc2\x9d" "0;t", "_2J_0;t"},
        {"C1 as single bytes", "\x85\x9b" "2J", "__2J"},
        {"NBSP and Latin letters stay", "\xc2\xa0" "caf\xc3\xa9", "\xc2\xa0" "caf\xc3\xa9"},
        {"continuation bytes 80h-9Fh inside characters stay", "\xe2\x82\xac \xe2\x94\x80 \xf0\x9f\x8e\xa8",
         "\xe2\x82\xac \xe2\x94\x80 \xf0\x9f\x8e\xa8"},
        {"an overlong form is no character", "\xc1\x9b", "\xc1_"},
        {"a cut character at the end", "ab\xe2\x82", "ab\xe2_"},
        {"CP437 glyph bytes above 9Fh stay", "\xb0\xdb\xfe", "\xb0\xdb\xfe"},
    };
    for (const Case& c : cases) EXPECT_EQ(tool_printable(c.in), c.out) << c.what;
}

TEST(Glyimport, HostilePacksAndGalleriesEndInTheSummaryAndWriteNothingOutside) {
    struct Case {
        const char* what;
        // Builds the packs (in packs) and changes the gallery; returns the arguments.
        std::vector<std::string> (*prepare)(Gallery& g, const TempDir& packs);
        int status;
        std::vector<std::string> says;  // each in standard output, "PACKS" for the pack directory
        const char* err;                // in standard error
        std::vector<std::string> pictures;  // what the gallery holds after: 4, 5, ...
    };
    const Case cases[] = {
        {"a tar with links and devices",
         [](Gallery&, const TempDir& p) {
             return std::vector<std::string>{make_tar(p, "links.tar",
                                                      {{"passwd.ans", AE_IFLNK, "", "/etc/passwd", false},
                                                       {"hard.ans", AE_IFREG, "", "/etc/passwd", true},
                                                       {"null.ans", AE_IFCHR, "", "", false},
                                                       {"fifo.ans", AE_IFIFO, "", "", false},
                                                       {"real.ans", AE_IFREG, art("real"), "", false}})};
         },
         0,
         {"skipped   PACKS/links.tar:passwd.ans: a link, not followed\n",
          "skipped   PACKS/links.tar:hard.ans: a link, not followed\n",
          "skipped   PACKS/links.tar:null.ans: not an ordinary file\n",
          "skipped   PACKS/links.tar:fifo.ans: not an ordinary file\n", "1 picture added (4), 4 skipped, 0 failed.\n"},
         "",
         {art("real")}},
        {"a ZIP with UTF-8 and C1 names, and a SAUCE title with CSI",
         [](Gallery&, const TempDir& p) {
             return std::vector<std::string>{make_zip(p, "names.zip",
                                                      {{"caf\xc3\xa9.ans", art("cafe")},
                                                       {"x\xc2\x9b" "2J\xc2\x9d" "0;t.ans", art("c1")},
                                                       {"title.ans", titled("t", "\xc2\x9b" "2JTitle", "", "")}})};
         },
         0,
         {"added    4  PACKS/names.zip:caf\xc3\xa9.ans  \"caf\xc3\xa9.ans\"\n",
          "added    5  PACKS/names.zip:x_2J_0;t.ans  \"x_2J_0;t.ans\"\n",
          // The record holds CP437 bytes C2 9B; the summary shows their glyphs.
          "added    6  PACKS/names.zip:title.ans  \"\xe2\x94\xac\xc2\xa2" "2JTitle\"\n", "3 pictures added (4-6)"},
         "",
         {art("cafe"), art("c1"), titled("t", "\xc2\x9b" "2JTitle", "", "")}},
        {"a ZIP from DOS with a CP437 name (9Bh, a C1 byte to a terminal)",
         [](Gallery&, const TempDir& p) {
             return std::vector<std::string>{make_zip(p, "dos.zip", {{"\x9b" "2J.ans", art("cent")}})};
         },
         0, {"added    4  PACKS/dos.zip:_2J.ans  \"\xc2\xa2" "2J.ans\"\n"}, "", {art("cent")}},
        {"an empty file named .zip", [](Gallery&, const TempDir& p) {
             p.write("never.zip", "");
             return std::vector<std::string>{p.file("never.zip")};
         },
         1, {"failed    PACKS/never.zip: ", "0 pictures added, 0 skipped, 1 failed.\n"}, "", {}},
        {"an empty directory", [](Gallery&, const TempDir& p) {
             std::filesystem::create_directory(p.file("nothing"));
             return std::vector<std::string>{p.file("nothing")};
         },
         1, {"failed    PACKS/nothing: empty: no file in this directory\n"}, "", {}},
        {"a folder deeper than PATH_MAX", [](Gallery&, const TempDir& p) {
             std::filesystem::create_directory(p.file("deep"));
             p.write("deep/a.ans", art("shallow"));
             make_too_deep(p.file("deep"));
             return std::vector<std::string>{p.file("deep")};
         },
         1, {"File name too long\n", "1 picture added (4), 0 skipped, 1 failed.\n"}, "", {art("shallow")}},
        {"a tar cut at a member boundary", [](Gallery&, const TempDir& p) {
             // Each member is one header block and one data block.
             return std::vector<std::string>{
                 make_tar(p, "cut.tar", {{"one.ans", AE_IFREG, art("one"), "", false}, {"two.ans", AE_IFREG, art("two"), "", false}},
                          2048)};
         },
         1, {"failed    PACKS/cut.tar: cut short: the archive ends without its end block", "2 pictures added (4-5)"}, "",
         {art("one"), art("two")}},
        {"a ZIP cut after its first member", [](Gallery&, const TempDir& p) {
             std::string zip = make_zip(p, "cut.zip", {{"one.ans", art("one")}, {"two.ans", art("two")}});
             std::string bytes = p.read("cut.zip");
             std::filesystem::resize_file(zip, bytes.find("PK\x03\x04", 4));
             return std::vector<std::string>{zip};
         },
         1, {"failed    PACKS/cut.zip: the rest of the archive cannot be read: damaged or cut short\n"}, "",
         {art("one")}},
        {"a lock that is a directory", [](Gallery& g, const TempDir& p) {
             std::filesystem::create_directory(g.dir.file("GLYPHORA.LCK"));
             p.write("a.ans", art("a"));
             return std::vector<std::string>{p.file("a.ans")};
         },
         1, {}, "glyimport: the gallery lock GLYPHORA.LCK cannot be taken (Is a directory); nothing was changed.\n", {}},
        {"ANSI.DAT as a link", [](Gallery& g, const TempDir& p) {
             p.write("outside.dat", "outside");
             std::filesystem::remove(g.dir.file("ANSI.DAT"));
             std::filesystem::create_symlink(p.file("outside.dat"), g.dir.file("ANSI.DAT"));
             p.write("a.ans", art("a"));
             return std::vector<std::string>{p.file("a.ans")};
         },
         1, {}, "glyimport: ANSI.DAT is a symbolic link; glyimport does not follow it.  No picture was added.\n", {}},
        {"ANSI.DAT as a dangling link", [](Gallery& g, const TempDir& p) {
             std::filesystem::remove(g.dir.file("ANSI.DAT"));
             std::filesystem::create_symlink(p.file("made.dat"), g.dir.file("ANSI.DAT"));
             p.write("a.ans", art("a"));
             return std::vector<std::string>{p.file("a.ans")};
         },
         1, {}, "glyimport: ANSI.DAT is a symbolic link", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gallery g(3, true);
        TempDir packs;
        std::vector<std::string> args = c.prepare(g, packs);
        std::set<std::string> packs_before;
        for (const auto& e : std::filesystem::directory_iterator(packs.path)) packs_before.insert(e.path().filename());
        ProgramResult r = g.import(args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        for (std::string line : c.says) {
            for (size_t at; (at = line.find("PACKS")) != std::string::npos;) line.replace(at, 5, packs.path);
            EXPECT_TRUE(has(r.out, line)) << line << "\n" << r.out;
        }
        EXPECT_TRUE(has(r.err, c.err)) << r.err;
        EXPECT_EQ(terminal_control_in(r.out), "");
        EXPECT_EQ(terminal_control_in(r.err), "");
        for (size_t i = 0; i < c.pictures.size(); i++) EXPECT_EQ(g.dir.read(std::to_string(4 + i)), c.pictures[i]);
        EXPECT_FALSE(g.dir.exists(std::to_string(4 + c.pictures.size())));
        EXPECT_TRUE(g.hidden().empty());
        // Nothing appeared beside the packs, and a link's target is as it was.
        std::set<std::string> packs_after;
        for (const auto& e : std::filesystem::directory_iterator(packs.path)) packs_after.insert(e.path().filename());
        EXPECT_EQ(packs_after, packs_before);
        if (packs.exists("outside.dat")) {
            EXPECT_EQ(packs.read("outside.dat"), "outside");
        }
    }

    // The UTF-8 name is kept in the record as the door shows it: CP437.
    Gallery g(3, true);
    TempDir packs;
    ProgramResult r = g.import({make_zip(packs, "cafe.zip", {{"caf\xc3\xa9.ans", art("cafe")}})});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(g.record(4).upload_name, "caf\x82.ans");
    EXPECT_EQ(g.record(4).description, "caf\x82.ans");
}

rlim_t file_size_limit = 0;
void limit_file_size() {
    struct rlimit limit = {file_size_limit, file_size_limit};
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST(Glyimport, AFullDiskLeavesNoPartOfAPicture) {
    struct Case {
        const char* what;
        rlim_t limit;
        const char* says;
        bool small_added;
    };
    const Case cases[] = {
        {"the copy does not fit", 1000, "could not be written into the gallery", true},
        {"the picture's placeholder does not fit in ANSI.DAT", 300,
         "not added: ANSI.DAT could not be written (is the disk full?)", false},
    };
    TempDir packs;
    packs.write("a-small.ans", art("small"));
    packs.write("b-big.ans", std::string(2000, 'b'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Gallery g(3, true);
        file_size_limit = c.limit;
        ProgramResult r = run_program(bin("glyimport"), {packs.file("a-small.ans"), packs.file("b-big.ans")},
                                      g.dir.path, {}, {}, limit_file_size);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.says)) << r.out;
        EXPECT_EQ(g.dir.exists("4"), c.small_added);
        EXPECT_FALSE(g.dir.exists("5"));
        EXPECT_EQ(g.records().size(), c.small_added ? 3u : 2u);
        EXPECT_EQ(g.dir.read("ANSI.DAT").size() % sizeof(GalleryRecord), 0u);
        EXPECT_TRUE(g.hidden().empty());
    }
}

// ---------------------------------------------------------------- several at once

// Starts glyimport in the gallery without waiting for it.
pid_t start_glyimport(const std::string& gallery, const std::vector<std::string>& args) {
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(gallery.c_str()) != 0) _exit(126);
        std::string program = bin("glyimport");
        std::vector<char*> argv{program.data()};
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

// Every record has its picture, and the pictures from 2 on have distinct bytes.
void expect_consistent(const Gallery& g, uint32_t highest) {
    std::set<std::string> seen;
    for (uint32_t n = 2; n <= highest; n++) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(g.dir.exists(std::to_string(n)));
        EXPECT_TRUE(seen.insert(g.dir.read(std::to_string(n))).second) << "a picture twice";
        EXPECT_EQ(g.record(n).number, std::to_string(n));
    }
    EXPECT_FALSE(g.dir.exists(std::to_string(highest + 1)));
    EXPECT_EQ(g.records().size(), highest - 1);
}

TEST(Glyimport, TwoRunsAtOnceAddEachPictureOnce) {
    Gallery g(3, true);
    TempDir packs;
    Members first, second;
    for (char c = 'a'; c <= 'f'; c++) first.push_back({std::string(1, c) + ".ans", titled(std::string(1, c), std::string(1, c))});
    for (char c = 'd'; c <= 'i'; c++) second.push_back({std::string(1, c) + ".ans", titled(std::string(1, c), std::string(1, c))});
    std::string one = make_zip(packs, "one.zip", first), two = make_zip(packs, "two.zip", second);
    pid_t a = start_glyimport(g.dir.path, {one, two});
    pid_t b = start_glyimport(g.dir.path, {two, one});
    for (pid_t pid : {a, b}) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Nine distinct pictures after the three of the gallery, each once,
    // each record describing its own picture.
    expect_consistent(g, 12);
    for (uint32_t n = 4; n <= 12; n++) {
        std::string bytes = g.dir.read(std::to_string(n));
        std::string letter = g.record(n).description.substr(0, 1);
        EXPECT_EQ(bytes, titled(letter, letter)) << n;
    }
    EXPECT_TRUE(g.hidden().empty());
}

// ---------------------------------------------------------------- kills

TEST(Glyimport, AKillAtEveryStepLeavesAGalleryTheDoorServesAndARerunCompletesIt) {
    TempDir packs;
    const Members members = {{"A.ANS", titled("a", "Alpha")}, {"B.TXT", "a text picture\r\n"},
                             {"C.ANS", titled("c", "Gamma")}, {"D.DIZ", "about"}, {"E.ANS", titled("e", "Epsilon")}};
    std::string zip = make_zip(packs, "pack.zip", members);
    const std::vector<std::string> art_bytes = {members[0].second, members[1].second, members[2].second,
                                                members[4].second};

    // What an undisturbed run leaves.
    Gallery reference(3, true);
    ASSERT_EQ(reference.import({zip}).status, 0);
    const auto wanted = reference.files();

    char home[4096];
    ASSERT_NE(getcwd(home, sizeof home), nullptr);
    int kills = 0;
    for (int step = 1; step < 40; step++) {
        SCOPED_TRACE("kill at step " + std::to_string(step));
        Gallery g(3, true);
        bool killed = kill_test::ended_at_step(step, &placement_step_hook, [&] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(g.dir.path.c_str()) != 0) _exit(2);
            std::string program = "glyimport", path = zip;
            char* argv[] = {program.data(), path.data(), nullptr};
            glyimport_main(2, argv);
        });

        // What the door finds: ANSI.DAT whole, every record's picture there,
        // every picture whole, and (once a start has swept) nothing hidden.
        EXPECT_EQ(g.dir.read("ANSI.DAT").size() % sizeof(GalleryRecord), 0u);
        uint32_t highest = 3;
        while (g.dir.exists(std::to_string(highest + 1))) highest++;
        for (const Record& rec : g.records()) EXPECT_TRUE(g.dir.exists(rec.number)) << rec.number;
        for (uint32_t n = 4; n <= highest; n++) {
            std::string bytes = g.dir.read(std::to_string(n));
            EXPECT_NE(std::find(art_bytes.begin(), art_bytes.end(), bytes), art_bytes.end()) << n;
        }
        ASSERT_EQ(chdir(g.dir.path.c_str()), 0);
        gallery_remove_stale_copies();
        ASSERT_EQ(chdir(home), 0);
        EXPECT_TRUE(g.hidden().empty());
        if (!killed) {
            EXPECT_EQ(g.files(), wanted);
            break;
        }
        kills++;

        // Running it again completes the work, records included.
        ProgramResult again = g.import({zip});
        EXPECT_EQ(again.status, 0) << again.out;
        EXPECT_EQ(g.files(), wanted) << again.out;
    }
    EXPECT_EQ(kills, 4 * 4) << "four steps for each of the four pictures";
}

// ---------------------------------------------------------------- the progress bar

TEST(Glyimport, TheProgressBarIsDrawnOnlyOnATerminal) {
    Gallery g(3, true);
    TempDir packs;
    packs.write("pic.ans", art("pic"));
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(slave, 2);
        if (chdir(g.dir.path.c_str()) != 0) _exit(126);
        std::string program = bin("glyimport"), path = packs.file("pic.ans");
        char* argv[] = {program.data(), path.data(), nullptr};
        execv(program.c_str(), argv);
        _exit(127);
    }
    close(slave);
    close(out[1]);
    std::string summary, bar;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) summary.append(buf, size_t(n));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) bar.append(buf, size_t(n));
    close(master);
    close(out[0]);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(has(bar, "\r[" + std::string(30, '#') + "] 100%  1 added")) << bar;
    EXPECT_FALSE(has(summary, "[")) << summary;
    EXPECT_TRUE(has(summary, "1 picture added (4)")) << summary;
}

}  // namespace
