// glyinst, the setup tool: the 245-byte block it writes, what it shows, and
// the directories it refuses (the door empties the work directory at every
// start, so a wrong one would cost the sysop files).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/tools/run_program.h"

namespace {

std::string block(const std::string& protocol, const std::string& work, uint16_t live,
                  const std::string& packer) {
    auto field = [](const std::string& s) {
        std::string f = s;
        f.resize(81, '\0');
        return f;
    };
    return field(protocol) + field(work) + std::string{char(live & 0xff), char(live >> 8)} + field(packer);
}

// A gallery directory with the usual neighbours: gallery/work and bin/.
struct Site {
    TempDir root;
    std::string gallery = root.file("gallery");
    std::string work = root.file("gallery/work");
    std::string bin_dir = root.file("bin");
    Site() {
        mkdir(gallery.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        mkdir(bin_dir.c_str(), 0755);
    }
    std::string cfg() const { return gallery + "/glyphora.cfg"; }
    std::string read_cfg() const { return root.read("gallery/glyphora.cfg"); }
};

ProgramResult glyinst(const Site& site, std::vector<std::string> args, const std::string& input = {}) {
    return run_program(bin("glyinst"), args, site.gallery, {}, input);
}

TEST(Glyinst, WritesTheBlockFromOptions) {
    Site site;
    ProgramResult r = glyinst(site, {"--protocol-dir", site.bin_dir, "--work-dir", "work", "--uploads-live",
                                     "yes", "--packer-dir=" + site.bin_dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // The relative work directory is stored absolute: the door changes into
    // it and uses the other paths from there.
    EXPECT_EQ(site.read_cfg(), block(site.bin_dir, site.work, 1, site.bin_dir));
    EXPECT_NE(r.out.find("Wrote " + site.cfg() + " (245 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Work directory:            " + site.work), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Uploads go live at once:   yes"), std::string::npos) << r.out;

    // A later run changes only what it is given.
    r = glyinst(site, {"--uploads-live", "no"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(site.read_cfg(), block(site.bin_dir, site.work, 0, site.bin_dir));
}

TEST(Glyinst, ShowsExistingFiles) {
    Site site;
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> shown;
    } cases[] = {
        {"whole block",
         block("/opt/bbs/bin", "/opt/bbs/work", 1, "/usr/local/bin"),
         {"(245 bytes)", "Protocol driver directory: /opt/bbs/bin",
          "Work directory:            /opt/bbs/work", "Uploads go live at once:   yes",
          "Packer directory:          /usr/local/bin"}},
        {"164 bytes: no packer directory",
         block("/a", "/b", 0, "").substr(0, 164),
         {"(164 bytes)", "Packer directory:          (empty)", "Uploads go live at once:   no",
          "shorter than 245 bytes"}},
        {"odd flag value, escape bytes",
         block("/a\x1b[2J", "/b", 0x0102, "/c"),
         {"yes (flag 258)", "/a\\x1b[2J"}},
        {"path without terminator",
         std::string(81, 'p') + block("", "/w", 0, "").substr(81),
         {std::string(81, 'p')}},
    };
    for (const Case& c : cases) {
        site.root.write("gallery/glyphora.cfg", c.bytes);
        ProgramResult r = glyinst(site, {"--show"});
        EXPECT_EQ(r.status, 0) << c.what;
        for (const std::string& text : c.shown)
            EXPECT_NE(r.out.find(text), std::string::npos) << c.what << ": " << r.out;
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << c.what;
        EXPECT_EQ(site.read_cfg(), c.bytes) << c.what << ": --show changed the file";
    }
    unlink(site.cfg().c_str());
    EXPECT_EQ(glyinst(site, {"--show"}).status, 1);
}

TEST(Glyinst, RefusesBadDirectories) {
    Site site;
    std::string old = block(site.bin_dir, site.work, 0, site.bin_dir);
    // A directory whose absolute path is 81 characters; one of 80 is fine.
    auto dir_of_length = [&](size_t length) {
        std::string base = site.root.path + "/";
        std::string path = base + std::string(length - base.size(), 'd');
        mkdir(path.c_str(), 0755);
        return path;
    };
    std::string long_dir = dir_of_length(81);
    std::string fits_dir = dir_of_length(80);
    site.root.write("plain-file", "x");
    std::string link = site.root.file("worklink");
    ASSERT_EQ(symlink(site.work.c_str(), link.c_str()), 0);
    std::string blank = site.root.file("with blank");
    mkdir(blank.c_str(), 0755);
    std::string holds_bin = site.root.file("bin/inner");
    mkdir(holds_bin.c_str(), 0755);

    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* complaint;
    } cases[] = {
        {"path of 81 characters", {"--protocol-dir", long_dir}, "at most 80"},
        {"missing directory", {"--packer-dir", site.root.file("nope")}, "does not exist"},
        {"file, not directory", {"--work-dir", site.root.file("plain-file")}, "not a directory"},
        {"work is the gallery", {"--work-dir", "."}, "not the gallery directory"},
        {"work is the root", {"--work-dir", "/"}, "root"},
        {"work is a parent of the gallery", {"--work-dir", site.root.path}, "parent of the gallery"},
        {"work is a symbolic link", {"--work-dir", link}, "symbolic link"},
        {"work holds a blank", {"--work-dir", blank}, "blank"},
        {"work holds the protocol driver", {"--work-dir", site.bin_dir}, "protocol driver directory"},
        {"work holds the packer",
         {"--work-dir", site.root.path + "/bin/../bin", "--protocol-dir", holds_bin},
         "cannot hold"},
        {"backslash in a path", {"--protocol-dir", site.bin_dir + "\\x"}, "backslash"},
        {"bad flag", {"--uploads-live", "perhaps"}, "yes or no"},
        {"unknown option", {"--speed", "9600"}, "unknown option"},
        {"missing value", {"--work-dir"}, "needs a value"},
        {"show with settings", {"--show", "--work-dir", site.work}, "takes no settings"},
    };
    for (const Case& c : cases) {
        site.root.write("gallery/glyphora.cfg", old);
        ProgramResult r = glyinst(site, c.args);
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(c.complaint), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(site.read_cfg(), old) << c.what << ": the file was changed";
    }

    // Without a file, the work directory has no default to fall back on.
    unlink(site.cfg().c_str());
    ProgramResult r = glyinst(site, {"--uploads-live", "no"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("work directory is not set"), std::string::npos) << r.err;
    EXPECT_FALSE(site.root.exists("gallery/glyphora.cfg"));

    r = glyinst(site, {"--work-dir", fits_dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(site.read_cfg().substr(81, 81), fits_dir + '\0');
}

TEST(Glyinst, AsksWhenNoSettingIsGiven) {
    Site site;
    // Enter keeps the offered protocol directory (glyinst's own); a refused
    // work directory and a refused answer are asked again.
    std::string input = "\n/nonexistent\nwork\nmaybe\ny\n" + site.bin_dir + "\n";
    ProgramResult r = glyinst(site, {}, input);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    std::string own_dir = std::string(GLYPHORA_BIN_DIR);
    EXPECT_EQ(site.read_cfg(), block(own_dir, site.work, 1, site.bin_dir));
    EXPECT_NE(r.out.find("Sorry: the work directory does not exist"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Sorry: please answer yes or no"), std::string::npos) << r.out;

    // The work directory checks come after all questions and start them over.
    unlink(site.cfg().c_str());
    r = glyinst(site, {},
                "\n.\n\n\n"
                "\nwork\n\n\n");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("not the gallery directory.  Once more"), std::string::npos) << r.out;
    EXPECT_EQ(site.read_cfg(), block(own_dir, site.work, 0, own_dir));

    // Input that ends early writes nothing.
    unlink(site.cfg().c_str());
    r = glyinst(site, {}, "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(site.root.exists("gallery/glyphora.cfg"));
}

TEST(Glyinst, ReplacesTheFileUnderItsDosName) {
    Site site;
    site.root.write("gallery/GLYPHORA.CFG", block(site.bin_dir, site.work, 0, site.bin_dir));
    ProgramResult r = glyinst(site, {"--uploads-live", "yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(site.root.exists("gallery/glyphora.cfg"));
    EXPECT_EQ(site.root.read("gallery/GLYPHORA.CFG"), block(site.bin_dir, site.work, 1, site.bin_dir));
}

}  // namespace

// The gallery-wide settings go to glyphora.ini beside glyphora.cfg: given
// alone they leave the block as it was; --show prints both.
TEST(Glyinst, WritesAndShowsTheGallerySettings) {
    Site site;
    ProgramResult r = glyinst(site, {"--protocol-dir", site.bin_dir, "--work-dir", "work", "--packer-dir",
                                     site.bin_dir});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string cfg = site.read_cfg();
    site.root.write("gallery/glyphora.ini", "# the sysop's note\nextras = yes\n");

    r = glyinst(site, {"--escape-controls", "yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(site.read_cfg(), cfg);
    EXPECT_EQ(site.root.read("gallery/glyphora.ini"), "# the sysop's note\nextras = yes\nescape_controls = yes\n");

    r = glyinst(site, {"--extras=no", "--uploads-live", "yes"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(site.read_cfg(), block(site.bin_dir, site.work, 1, site.bin_dir));
    EXPECT_EQ(site.root.read("gallery/glyphora.ini"), "# the sysop's note\nextras = no\nescape_controls = yes\n");

    r = glyinst(site, {"--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(site.gallery + "/glyphora.ini:\n  Escape control bytes:      yes\n"
                         "  Extras:                    no\n"),
              std::string::npos)
        << r.out;

    r = glyinst(site, {"--escape-controls", "perhaps"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--escape-controls takes yes or no"), std::string::npos) << r.err;
    EXPECT_EQ(site.root.read("gallery/glyphora.ini"), "# the sysop's note\nextras = no\nescape_controls = yes\n");
}
