// glyphora.ini: what the reader takes and what it complains about, the
// writer keeping the sysop's own lines, and GLYPHDOOR_EXTRAS over the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "gallery/settings.h"
#include "tests/support/door_harness.h"

namespace {

// Puts each line on a row of its own in one string, so that a single comparison checks the text,
// number and order of the complaints together, and a failure prints the whole list.
std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(GallerySettings, ReadsKeysAndComplainsAboutTheRest) {
    struct Case {
        const char* what;
        const char* file;  // nullptr: no file at all
        bool escape_controls;
        bool extras;
        std::vector<std::string> complaints;  // after "PATH line N: "
    };
    // Complaints number lines from 1. In the last case the key holds ESC and BEL; each comes back
    // as "?" in the complaint, so "\x1b]0;x\x07" is quoted as "?]0;x?" and no control byte gets
    // into the message.
    const Case cases[] = {
        {"no file: the defaults", nullptr, false, false, {}},
        {"both keys, comments, blanks and CR LF", "# the gallery\r\n\r\n  escape_controls = yes \r\nEXTRAS=On\r\n",
         true, true, {}},
        {"other spellings of no", "escape_controls = off\nextras = 0\n", false, false, {}},
        {"the last line of a key wins", "extras = yes\nextras = no\n", false, false, {}},
        {"an unknown key and a bad value are ignored",
         "colour = blue\nescape_controls = maybe\nextras = true\n",
         false,
         true,
         {"line 1: unknown setting \"colour\"; ignored",
          "line 2: escape_controls takes yes or no, not \"maybe\"; ignored"}},
        {"no key, control bytes in a key", "= yes\n\x1b]0;x\x07 = yes\n", false, false,
         {"line 1: no key before '='; ignored", "line 2: unknown setting \"?]0;x?\"; ignored"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case, so a case whose file is nullptr finds none left by an
        // earlier one.
        TempDir dir;
        if (c.file != nullptr) dir.write("glyphora.ini", c.file);
        GallerySettings s;
        // Both start as true, the opposite of the defaults, so a case that expects false without
        // naming the key passes only if the read itself resets it.
        s.escape_controls = s.extras = true;  // the defaults come first
        std::vector<std::string> complaints;
        std::string path = gallery_settings_path(dir.path);
        gallery_settings_read(path, &s, &complaints);
        EXPECT_EQ(s.escape_controls, c.escape_controls);
        EXPECT_EQ(s.extras, c.extras);
        std::vector<std::string> expected;
        // The table's texts already begin with "line N:", so only the path and a space go in
        // front.
        for (const std::string& e : c.complaints) expected.push_back(path + " " + e);
        EXPECT_EQ(joined(complaints), joined(expected));
    }
}

TEST(GallerySettings, FoundWithoutRegardToCase) {
    TempDir dir;
    dir.write("GLYPHORA.INI", "extras = yes\n");
    std::string path = gallery_settings_path(dir.path);
    // The path comes back spelled as the file is on disk, in capitals here, so that it can be
    // opened where case matters.
    EXPECT_EQ(path, dir.file("GLYPHORA.INI"));
    GallerySettings s;
    std::vector<std::string> complaints;
    gallery_settings_read(path, &s, &complaints);
    EXPECT_TRUE(s.extras);
    // Without any file the plain name is the one to create.
    TempDir empty;
    EXPECT_EQ(gallery_settings_path(empty.path), empty.file("glyphora.ini"));
}

TEST(GallerySettings, WriterKeepsTheSysopsLines) {
    TempDir dir;
    // The key extras stands here twice and escape_controls not at all, to show what the writer
    // does with a repeated and a missing key.
    dir.write("glyphora.ini", "# my board\r\ncolour = blue\r\nextras = yes\r\n# end\r\nextras = yes\r\n");
    GallerySettings s;
    s.escape_controls = true;
    s.extras = false;
    std::string error;
    ASSERT_TRUE(gallery_settings_write(dir.file("glyphora.ini"), s, &error)) << error;
    // The first extras line takes the new value in its place. The second is commented out, because
    // the last line of a key wins and its "yes" would undo the "no". The missing key is added at
    // the end, with the CR LF the file uses.
    EXPECT_EQ(dir.read("glyphora.ini"),
              "# my board\r\ncolour = blue\r\nextras = no\r\n# end\r\n# extras = yes\r\nescape_controls = yes\r\n");
    GallerySettings back;
    std::vector<std::string> complaints;
    gallery_settings_read(dir.file("glyphora.ini"), &back, &complaints);
    EXPECT_TRUE(back.escape_controls);
    EXPECT_FALSE(back.extras);

    // With no file to keep lines from, the writer makes one holding both keys, with plain LF line
    // ends.
    TempDir fresh;
    ASSERT_TRUE(gallery_settings_write(fresh.file("glyphora.ini"), GallerySettings{}, &error)) << error;
    EXPECT_EQ(fresh.read("glyphora.ini"), "escape_controls = no\nextras = no\n");
}

TEST(GallerySettings, TheEnvironmentDecidesTheExtras) {
    TempDir dir;
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // gallery_settings_load is given no path, so the test moves to the directory where it writes
    // glyphora.ini.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    struct Case {
        const char* file;
        const char* variable;  // nullptr: unset
        bool extras;
        size_t complaints;
    };
    // "0" and "1" override the file either way. "yes" is not accepted as a value of the variable:
    // it draws one complaint, and extras is true as in the file.
    const Case cases[] = {
        {"extras = yes\n", nullptr, true, 0}, {"extras = yes\n", "0", false, 0}, {"extras = no\n", "1", true, 0},
        {"", "1", true, 0},                   {"extras = yes\n", "yes", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " GLYPHDOOR_EXTRAS=" + (c.variable ? c.variable : "(unset)"));
        dir.write("glyphora.ini", c.file);
        if (c.variable != nullptr)
            setenv("GLYPHDOOR_EXTRAS", c.variable, 1);
        else
            unsetenv("GLYPHDOOR_EXTRAS");
        std::vector<std::string> complaints = gallery_settings_load();
        EXPECT_EQ(gallery_settings.extras, c.extras);
        EXPECT_EQ(complaints.size(), c.complaints) << joined(complaints);
    }
    // The variable, gallery_settings and the working directory belong to the whole process, so
    // they are put back for tests that run after this one.
    unsetenv("GLYPHDOOR_EXTRAS");
    gallery_settings = GallerySettings{};
    ASSERT_EQ(chdir(here), 0);
}

}  // namespace
