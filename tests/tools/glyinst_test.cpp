// glyinst, the setup tool: the 245-byte block it writes, what it shows, and
// the directories it refuses (the door empties the work directory at every
// start, so a wrong one would cost the sysop files).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// A byte that makes a terminal act: a C0 control other than the line end,
// DEL, or a C1 control, raw or in its UTF-8 form (C2 80..C2 9F).
bool has_raw_control(const std::string& text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\n') || (c >= 0x7f && c <= 0x9f)) return true;
    return false;
}

std::string shipped_screen(const std::string& name) {
    std::ifstream f(std::string(GLYPHORA_SOURCE_DIR) + "/share/glyphora/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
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

TEST(Glyinst, ASettingsFileThatIsALinkIsNeitherShownNorWritten) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--show"}, {"--uploads-live", "yes"}}) {
        SCOPED_TRACE(args[0]);
        Site site;
        const std::string outside = block(site.bin_dir, site.work, 0, site.bin_dir);
        site.root.write("outside.cfg", outside);
        ASSERT_EQ(symlink(site.root.file("outside.cfg").c_str(), site.cfg().c_str()), 0);
        ProgramResult r = glyinst(site, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("glyphora.cfg is a symbolic link, which is not followed; nothing was written"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(site.root.read("outside.cfg"), outside);
        struct stat st;
        EXPECT_TRUE(lstat(site.cfg().c_str(), &st) == 0 && S_ISLNK(st.st_mode));
    }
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
    // Without a file: which directory was looked in.
    unlink(site.cfg().c_str());
    ProgramResult r = glyinst(site, {"--show"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no glyphora.cfg in " + site.gallery + ":"), std::string::npos) << r.err;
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

    // UTF-8 letters are no control characters, though their second bytes
    // lie where C1 controls do.
    std::string letters = site.root.file("\xc3\x89t\xc3\xa9-\xe2\x82\xac");
    mkdir(letters.c_str(), 0755);
    r = glyinst(site, {"--work-dir", letters});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Glyinst, AsksWhenNoSettingIsGiven) {
    Site site;
    // Enter keeps the offered protocol directory (glyinst's own); a refused
    // work directory (one that cannot be made: its parent is missing too)
    // and a refused answer are asked again.
    std::string input = "\n/nonexistent/deeper\nwork\nmaybe\ny\n" + site.bin_dir + "\n";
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

TEST(Glyinst, ANewGalleryGetsItsWorkDirectoryAndTheDefaultScreens) {
    TempDir root;
    std::string gallery = root.file("new");
    mkdir(gallery.c_str(), 0755);
    auto run = [&](std::vector<std::string> args) { return run_program(bin("glyinst"), args, gallery); };

    // Without --create-work-dir a missing work directory is refused, with
    // the option that would make it; nothing is written.
    ProgramResult r = run({"--work-dir", "work", "--uploads-live", "no"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("does not exist: " + gallery + "/work (--create-work-dir makes it)"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(root.exists("new/glyphora.cfg"));
    EXPECT_FALSE(root.exists("new/1"));

    // Settings refused after the work directory was made leave nothing.
    r = run({"--work-dir", "work", "--create-work-dir", "--protocol-dir", root.file("missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(root.exists("new/work"));
    EXPECT_FALSE(root.exists("new/glyphora.cfg"));

    r = run({"--work-dir", "work", "--create-work-dir", "--uploads-live", "no"});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st {};
    EXPECT_TRUE(stat((gallery + "/work").c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    EXPECT_NE(r.out.find("Put in picture 1 (the gallery's information picture) from "), std::string::npos)
        << r.out;
    const std::pair<const char*, const char*> screens[] = {{"1", "INFO.ANS"},
                                                           {"PROTOCOL.ANS", "PROTOCOL.ANS"},
                                                           {"PROT2.ANS", "PROT2.ANS"},
                                                           {"PROT3.ANS", "PROT3.ANS"}};
    for (const auto& [target, source] : screens) {
        std::string shipped = shipped_screen(source);
        ASSERT_FALSE(shipped.empty()) << source;
        EXPECT_EQ(shipped.back(), '\x1a') << source << " ends in Ctrl-Z";
        EXPECT_EQ(root.read(std::string("new/") + target), shipped) << target;
    }

    // A sysop's own screens stay, whatever the case of their names; only the
    // missing one is put in.
    TempDir own;
    own.write("work/.keep", "");
    own.write("1", "my own picture 1");
    own.write("prot2.ans", "my batch menu");
    own.write("Protocol.Ans", "my upload menu");
    r = run_program(bin("glyinst"), {"--work-dir", "work", "--uploads-live", "yes"}, own.path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(own.read("1"), "my own picture 1");
    EXPECT_EQ(own.read("prot2.ans"), "my batch menu");
    EXPECT_EQ(own.read("Protocol.Ans"), "my upload menu");
    EXPECT_FALSE(own.exists("PROT2.ANS"));
    EXPECT_EQ(own.read("PROT3.ANS"), shipped_screen("PROT3.ANS"));
    EXPECT_EQ(r.out.find("Put in picture 1"), std::string::npos) << r.out;
}

TEST(Glyinst, TheQuestionsOfferToMakeTheWorkDirectory) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        bool made;
    } cases[] = {
        // Enter keeps glyinst's own protocol directory, the offered
        // work directory (work/ in the gallery) and the answers' defaults.
        {"yes by Enter", {}, "\n\n\n\n\n", true},
        // A no asks for the directory again; another that exists is taken.
        {"no, then another", {}, "\n\nno\nspare\n\n\n", false},
        {"--create-work-dir makes it without asking", {"--create-work-dir"}, "\n\n\n\n", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        dir.write("spare/.keep", "");
        ProgramResult r = run_program(bin("glyinst"), c.args, dir.path, {}, c.input);
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.out << r.err;
        EXPECT_EQ(dir.exists("work"), c.made) << c.what << ": " << r.out;
        EXPECT_EQ(dir.read("glyphora.cfg").substr(81, 81).c_str(), dir.file(c.made ? "work" : "spare"))
            << c.what;
    }
}

// A damaged glyphora.cfg (here a protocol driver directory that sets the
// terminal's title and clears it, in C0 and in C1 forms) is refused before
// any message shows the value, and every message shows it escaped.
TEST(Glyinst, ADamagedSettingsFileNeverReachesTheTerminalRaw) {
    Site site;
    const std::string owned = "/\x1b]0;OWNED\a\x1b[2J";
    struct Case {
        const char* what;
        std::string protocol_dir;
    } cases[] = {
        {"81 characters with OSC and CSI", owned + std::string(81 - owned.size(), 'x')},
        {"short, with OSC and CSI", owned},
        {"UTF-8 forms of CSI and OSC",
         "/a\xc2\x9b"
         "2J\xc2\x9d"
         "0;OWNED\xc2\x9c"},
        {"raw C1 CSI",
         "/a\x9b"
         "2J"},
        {"DEL", "/a\x7f"},
    };
    for (const Case& c : cases) {
        std::string bytes = block(c.protocol_dir, site.work, 0, site.bin_dir);
        site.root.write("gallery/glyphora.cfg", bytes);
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"--uploads-live", "yes"}, std::vector<std::string>{"--show"}}) {
            ProgramResult r = glyinst(site, args);
            EXPECT_FALSE(has_raw_control(r.out + r.err))
                << c.what << " " << args[0] << ": " << r.out << r.err;
            if (args[0] == "--show") {
                EXPECT_EQ(r.status, 0) << c.what;
            } else {
                EXPECT_EQ(r.status, 1) << c.what;
                EXPECT_NE(r.err.find("the protocol driver directory holds a control character: /"),
                          std::string::npos)
                    << c.what << ": " << r.err;
            }
        }
        // The questions show the value escaped too, and refuse it on Enter.
        ProgramResult r = glyinst(site, {}, "\n");
        EXPECT_FALSE(has_raw_control(r.out + r.err)) << c.what << ": " << r.out;
        EXPECT_EQ(site.read_cfg(), bytes) << c.what << ": the file was changed";
    }
}

// The tests run as root, as a sysop setting up a gallery often does.
TEST(Glyinst, WarnsWhenTheGallerysFilesAreNotTheDoorsUsers) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
    Site site;
    ASSERT_EQ(glyinst(site, {"--protocol-dir", site.bin_dir, "--work-dir", site.work}).status, 0);
    site.root.write("gallery/1", "picture one");

    // Root, no user named: what to do.
    ProgramResult r = glyinst(site, {"--show"});
    EXPECT_NE(r.err.find("glyinst: warning: running as root"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("chown -R USER " + site.gallery + " "), std::string::npos) << r.err;

    // The door's user named: the files that are not its own.
    r = glyinst(site, {"--show", "--door-user", "nobody"});
    EXPECT_NE(r.err.find("of the gallery's files belong to root, not to nobody, who runs the door"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("chown -R nobody " + site.gallery + "\n"), std::string::npos) << r.err;
    TempDir packs;
    packs.write("one.ans", "\x1b[1;33mone\r\n");
    r = run_program(bin("glyimport"), {"--dry-run", "--door-user=nobody", packs.file("one.ans")},
                    site.gallery);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("glyimport: warning: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("chown -R nobody " + site.gallery + "\n"), std::string::npos) << r.err;

    // Once the gallery is the door user's, no word; without the user named,
    // root still hears it.
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    for (const auto& e : std::filesystem::recursive_directory_iterator(site.gallery))
        ASSERT_EQ(lchown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0) << e.path();
    ASSERT_EQ(lchown(site.gallery.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    r = glyinst(site, {"--show", "--door-user", "nobody"});
    EXPECT_EQ(r.err, "");
    r = run_program(bin("glyimport"), {"--dry-run", "--door-user", "nobody", packs.file("one.ans")},
                    site.gallery);
    EXPECT_EQ(r.err, "");

    r = glyinst(site, {"--show", "--door-user", "no-such-user-here"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no such user: no-such-user-here"), std::string::npos) << r.err;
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
