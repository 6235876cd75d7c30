// glyweb: the site a small gallery of chosen pieces becomes (every link and
// image there, every outside text escaped), its renders against the ansilove
// command's own, a run with nothing new, a changed and a deleted piece, a
// kill at every step, and the site in a real browser (headless Chromium).
#include <gd.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/kill_at_step.h"
#include "tests/tools/run_program.h"
#include "catalog/catalog.h"
#include "tools/glyweb/glyweb.h"

namespace {

namespace fs = std::filesystem;

// Gives exactly size bytes: longer text is cut, shorter text is filled up with the given byte. A
// text that fills its field gets no terminator, so the formats built on this must go by field
// width.
std::string pad(const std::string& text, size_t size, char with = ' ') {
    std::string out = text.substr(0, size);
    out.resize(size, with);
    return out;
}
// Reads in binary, so the bytes can be compared with what a test wrote. A file that cannot be
// opened reads as an empty string, which makes a search for expected text fail instead of
// crashing.
std::string slurp(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return "";
    std::string bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}
// Low byte first, as SAUCE and the gallery's records store numbers: 80 becomes 50 00 in hex, and
// 320 (0x0140) becomes 40 01.
std::string word(uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

// The defaults make a valid record for an 80-column piece dated 12 April 1996, so a test sets only
// the fields it is about. Dates are year, month and day without separators.
struct SauceOf {
    std::string title, author, group, date = "19960412", font = "IBM VGA";
    uint16_t columns = 80, rows = 0;
    uint8_t flags = 0;
};

// Ctrl-Z and the 128-byte record an editor appends.
std::string sauce_tail(const SauceOf& s, size_t art_size) {
    // The text fields are padded with blanks, but the font name further down is padded with zero
    // bytes. The widths must add up: 7 + 35 + 20 + 20 + 8 is 90, then 4 + 2 + 8 + 2 + 22 brings
    // the record to 128.
    std::string r = "SAUCE00" + pad(s.title, 35) + pad(s.author, 20) + pad(s.group, 20) + pad(s.date, 8);
    // The size is one 32-bit number, low half first. For 70000 (0x11170) the two words are 0x1170
    // and 1, giving the bytes 70 11 01 00.
    r += word(uint16_t(art_size)) + word(uint16_t(art_size >> 16));
    // Braces make a string of the listed bytes, here two of value 1. With parentheses the first
    // number would be a repeat count and the record would come out a byte short. The flags pair
    // below depends on the same rule.
    r += std::string{1, 1};  // Character / ANSi
    r += word(s.columns) + word(s.rows) + word(0) + word(0);
    r += std::string{0, char(s.flags)};
    r += pad(s.font, 22, '\0');
    return "\x1a" + r;
}

// Lines of coloured blocks, blinking ones among them (bright backgrounds in iCE).
std::string art(int rows, int width) {
    // The size of the result matters to callers: they pass it to sauce_tail, so the text must be
    // complete before the record is made.
    std::string a;
    for (int r = 0; r < rows; r++) {
        // Odd rows blink. Row 0 starts with ESC[0;40;37m and row 1 with ESC[0;5;41;36m. The two
        // colour numbers add up to 7, so they can never be equal and the letters stay visible on
        // their background.
        a += "\x1b[0;" + std::string(r % 2 ? "5;" : "") + std::to_string(40 + r % 8) + ";3" + std::to_string(7 - r % 8) + "m";
        // Every third cell, starting with the first, is a full block (DB in CP437). The rest are
        // letters that shift by one per row, so a render with a row or column out of place differs
        // in its pixels.
        for (int c = 0; c < width; c++) a += char(c % 3 == 0 ? '\xdb' : 'A' + (r + c) % 26);
        a += "\x1b[0m\r\n";
    }
    return a;
}

std::string record(uint32_t n, const std::string& description, uint16_t downloads, const std::string& uploader) {
    // One fixed-size entry of ANSI.DAT: 5 + 65 + 2 + 26 + 13 = 111 bytes, with text padded by zero
    // bytes. The file is a plain run of these without separators, so one wrong width would shift
    // all the entries after it.
    std::string r = pad(std::to_string(n), 5, '\0') + pad(description, 65, '\0') + word(downloads) +
                    pad(uploader, 26, '\0') + pad("PIECE.ANS", 13, '\0');
    return r;
}

// The bytes and texts go into the gallery; the three numbers are what the render is held against.
// Its width must be columns times bits, and it must show at least the given number of text lines.
struct Piece {
    std::string bytes;
    std::string description, uploader;
    int columns = 80, bits = 8, lines = 0;
};

// A gallery: the information picture and pieces 2 to 6.
struct Gallery {
    // Each Gallery has a directory of its own, so a test may change or delete pieces without
    // touching another test's.
    TempDir dir;
    std::vector<Piece> pieces;
    Gallery() {
        dir.write("1", "Information\r\n\x1a");
        SauceOf ice{"Ice nine", "Artie", "Blocktronics"};
        // The two bits make a flags byte of 5. The 9-pixel letters are why this piece expects 80 *
        // 9 = 720 pixels of width where the other 80-column ones expect 640.
        ice.flags = 1 | 4;  // iCE colours, 9-pixel letters
        SauceOf narrow{"Forty columns", "Topaz Fan", "Amiga Crew", "19951201", "Amiga Topaz 1+"};
        narrow.columns = 40;
        // Markup in each text field: a tag in the title, a quote in the author that would end an
        // attribute, and a bare ampersand in the group. The description and uploader given below
        // carry tags as well.
        SauceOf hostile{"<script>alert(1)</script>", "\"><b>bold</b>", "A&B", "20261221"};
        SauceOf latin{"Caf\x82 au lait", "Artie", "", "1996"};  // a date that is no date
        std::string a2 = art(6, 80), a3 = art(5, 40), a4 = art(3, 20), a5 = art(4, 60), a6 = art(2, 10);
        // Index i is picture i + 2, because picture 1 is the information picture. Tests rely on
        // this order when they name a piece by its number: the hostile one is 4, the one without
        // SAUCE is 5 and the one with CP437 texts is 6.
        pieces = {
            {a2 + sauce_tail(ice, a2.size()), "Ice", "Sysop", 80, 9, 6},
            {a3 + sauce_tail(narrow, a3.size()), "Narrow", "Sysop", 40, 8, 5},
            {a4 + sauce_tail(hostile, a4.size()), "<i>desc</i> & \"more\"", "<u>x</u>", 80, 8, 3},
            {a5, "No SAUCE at all", "Sysop", 80, 8, 4},
            {a6 + sauce_tail(latin, a6.size()), "Caf\x82", "Sysop", 80, 8, 2},
        };
        std::string dat;
        for (size_t i = 0; i < pieces.size(); i++) {
            uint32_t n = uint32_t(i + 2);
            dir.write(std::to_string(n), pieces[i].bytes);
            // The download counts run from 10 to 14. The entries are appended in the order of the
            // picture numbers.
            dat += record(n, pieces[i].description, uint16_t(10 + i), pieces[i].uploader);
        }
        dir.write("ANSI.DAT", dat);
    }
};

// The gallery is not an argument: glyweb works on the directory it is started in, so the run gets
// the gallery's path as its working directory.
ProgramResult glyweb(const Gallery& g, const std::vector<std::string>& args) {
    return run_program(std::string(GLYPHORA_BIN_DIR) + "/glyweb", args, g.dir.path);
}

std::vector<std::string> pages_of(const std::string& site) {
    std::vector<std::string> pages;
    // Only the top level is listed, not the directories below it such as thumb/ or render/. The
    // order is whatever the file system gives, so callers must not depend on it.
    for (const auto& e : fs::directory_iterator(site))
        if (e.path().extension() == ".html") pages.push_back(e.path().filename());
    return pages;
}

// Every href and src of every page names a file of the site.
void expect_every_link_resolves(const std::string& site) {
    // Only double-quoted values are matched, and each is looked up as written, relative to the
    // site. A link to another host or one with a #fragment would therefore count as missing.
    std::regex link("(?:href|src)=\"([^\"]*)\"");
    for (const std::string& page : pages_of(site)) {
        // The page must stay in a named variable while the loop runs, since the regex iterator
        // points into it and does not copy it.
        std::string html = slurp(site + "/" + page);
        for (std::sregex_iterator m(html.begin(), html.end(), link), end; m != end; ++m) {
            std::string target = (*m)[1];
            EXPECT_TRUE(fs::exists(site + "/" + target)) << page << " links to missing " << target;
        }
    }
}

// Pixels row by row from the top left, each as 0xRRGGBB. An image that could not be loaded stays 0
// by 0 without pixels, so a comparison needs a size check beside it to tell two failed loads from
// a match.
struct Image {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};
Image load_png(const std::string& path) {
    Image img;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return img;
    gdImagePtr p = gdImageCreateFromPng(f);
    std::fclose(f);
    if (!p) return img;
    img.width = gdImageSX(p);
    img.height = gdImageSY(p);
    for (int y = 0; y < img.height; y++)
        for (int x = 0; x < img.width; x++) {
            int c = gdImageGetPixel(p, x, y);
            // The channels are asked for through gd, which handles palette and true-colour images
            // alike. Two files that store the same colours differently thus compare equal.
            // Transparency is left out.
            img.rgb.push_back(uint32_t(gdImageRed(p, c)) << 16 | uint32_t(gdImageGreen(p, c)) << 8 | gdImageBlue(p, c));
        }
    gdImageDestroy(p);
    return img;
}

TEST(Glyweb, TheSiteHoldsEveryPieceAndEveryLinkResolves) {
    Gallery g;
    TempDir out;
    std::string site = out.file("site");
    ProgramResult r = glyweb(g, {"--title", "Demo <gallery> & co", site});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("5 pieces: 5 rendered, 0 unchanged, 0 failed."), std::string::npos) << r.out;
    for (int n = 2; n <= 6; n++) {
        std::string num = std::to_string(n);
        EXPECT_TRUE(fs::exists(site + "/piece-" + num + ".html")) << n;
        EXPECT_TRUE(fs::exists(site + "/thumb/" + num + ".png")) << n;
        EXPECT_EQ(slurp(site + "/file/" + num + ".ans"), g.pieces[size_t(n - 2)].bytes)
            << "the original file, SAUCE included";
    }
    for (const char* page : {"index.html", "pieces.html", "artists.html", "groups.html", "years.html", "style.css"})
        EXPECT_TRUE(fs::exists(site + "/" + page)) << page;
    expect_every_link_resolves(site);

    // Valid HTML5 as tidy reads it: no error, no warning.
    for (const std::string& page : pages_of(site)) {
        // tidy exits with 1 for warnings and 2 for errors, so asking for 0 rules out both.
        ProgramResult tidy = run_program("/usr/bin/tidy", {"-q", "-e", site + "/" + page}, "");
        EXPECT_EQ(tidy.status, 0) << page << ": " << tidy.err;
    }
    std::string all;
    for (const std::string& page : pages_of(site)) all += slurp(site + "/" + page);
    EXPECT_EQ(all.find("<script"), std::string::npos) << "no script, and no title becomes one";
    EXPECT_EQ(all.find("<b>bold"), std::string::npos);
    EXPECT_EQ(all.find("<i>desc"), std::string::npos);
    std::string hostile = slurp(site + "/piece-4.html");
    EXPECT_NE(hostile.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(hostile.find("&quot;&gt;&lt;b&gt;bold&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(hostile.find("&lt;i&gt;desc&lt;/i&gt; &amp; &quot;more&quot;"), std::string::npos);
    EXPECT_NE(hostile.find("A&amp;B"), std::string::npos);
    EXPECT_NE(slurp(site + "/index.html").find("Demo &lt;gallery&gt; &amp; co"), std::string::npos);
    std::string latin = slurp(site + "/piece-6.html");
    EXPECT_NE(latin.find("Caf\xc3\xa9 au lait"), std::string::npos) << "CP437 texts become UTF-8";
    EXPECT_EQ(latin.find("<th>Date</th>"), std::string::npos) << "a date that is no date is left out";
    // The lists: two pieces by Artie, one year each of 1995, 1996 and 2026.
    std::string artists = slurp(site + "/artists.html");
    // Artie is the author of pieces 2 and 6, so the count shows that equal names are gathered into
    // one entry.
    EXPECT_NE(artists.find("Artie (2)"), std::string::npos) << artists;
    std::string years = slurp(site + "/years.html");
    // Piece 6 has only "1996" in its date field. Were that taken for a date, 1996 would count two
    // pieces, since piece 2 already falls in that year.
    for (const char* y : {"1995 (1)", "1996 (1)", "2026 (1)"}) EXPECT_NE(years.find(y), std::string::npos) << y;
}

TEST(Glyweb, RendersAreTheAnsiloveCommandsPixelsAtTheSaucesSize) {
    Gallery g;
    TempDir out;
    std::string site = out.file("site");
    ASSERT_EQ(glyweb(g, {site}).status, 0);
    for (size_t i = 0; i < g.pieces.size(); i++) {
        std::string num = std::to_string(i + 2);
        SCOPED_TRACE("piece " + num);
        ProgramResult a = run_program("/usr/bin/ansilove", {"-S", "-q", "-t", "ans", "-o", out.file(num + ".png"),
                                                            g.dir.file(num)}, "");
        ASSERT_EQ(a.status, 0) << a.err;
        Image theirs = load_png(out.file(num + ".png")), ours = load_png(site + "/render/" + num + ".png");
        const Piece& p = g.pieces[i];
        // This expectation comes from the test's own numbers, 720 for piece 2 and 320 for piece 3,
        // so it also catches a render that failed to load. The comparison with ansilove's image
        // follows.
        EXPECT_EQ(ours.width, p.columns * p.bits);
        EXPECT_EQ(ours.height % 16, 0);
        EXPECT_GE(ours.height / 16, p.lines);
        EXPECT_EQ(ours.width, theirs.width);
        EXPECT_EQ(ours.height, theirs.height);
        // Compared as a plain truth value so that a failure prints one line and not a list of
        // pixel values.
        EXPECT_TRUE(ours.rgb == theirs.rgb) << "the pixels differ";
    }
}

// Tells whether a path still names the same file or directory: one that was written anew and moved
// into place has another inode. A missing path gives 0.
ino_t inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Glyweb, OnlyWhatChangedIsRenderedAgain) {
    Gallery g;
    TempDir out;
    std::string site = out.file("site");
    ASSERT_EQ(glyweb(g, {site}).status, 0);
    ino_t site_before = inode(site), render2 = inode(site + "/render/2.png");

    ProgramResult again = glyweb(g, {site});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.out.find("Nothing new: 5 pieces"), std::string::npos) << again.out;
    EXPECT_EQ(inode(site), site_before) << "a run with nothing new writes nothing";

    // The new bytes carry no SAUCE record, unlike the old ones. Seven rows at 16 pixels each give
    // the height of 112 checked below.
    g.dir.write("3", art(7, 40));
    ProgramResult changed = glyweb(g, {site});
    EXPECT_EQ(changed.status, 0);
    EXPECT_NE(changed.out.find("5 pieces: 1 rendered, 4 unchanged, 0 failed."), std::string::npos) << changed.out;
    // The site around it was published again, yet the inode is the same, so the file itself was
    // carried over and neither rendered nor copied.
    EXPECT_EQ(inode(site + "/render/2.png"), render2) << "an unchanged render is the old one";
    EXPECT_EQ(load_png(site + "/render/3.png").height, 7 * 16);

    // The editor deleting the last piece: its file and record go.
    ASSERT_EQ(unlink(g.dir.file("6").c_str()), 0);
    // The test removes only the picture file and leaves ANSI.DAT as it was, so the missing file
    // alone must make the piece disappear.
    ProgramResult deleted = glyweb(g, {site});
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    EXPECT_FALSE(fs::exists(site + "/piece-6.html"));
    EXPECT_FALSE(fs::exists(site + "/render/6.png"));
    // Piece 5 did not change, but its page must still be brought up to date when its neighbour
    // goes.
    EXPECT_EQ(slurp(site + "/piece-5.html").find("piece-6.html"), std::string::npos);
    expect_every_link_resolves(site);
    EXPECT_FALSE(fs::exists(site + ".glyweb-new")) << "nothing left beside the site";

    // The new title would change the pages, so an index without it shows that the dry run kept its
    // hands off the site.
    ProgramResult dry = glyweb(g, {"--dry-run", "--title", "Other", site});
    EXPECT_EQ(dry.status, 0);
    EXPECT_NE(dry.out.find("4 pieces: 0 to render, 4 unchanged.  Nothing was written."), std::string::npos) << dry.out;
    EXPECT_EQ(slurp(site + "/index.html").find("Other"), std::string::npos);
}

TEST(Glyweb, PacksComeFromTheGallerysIndex) {
    Gallery g;
    TempDir out;
    ASSERT_EQ(glyweb(g, {out.file("before")}).status, 0);
    EXPECT_NE(slurp(out.file("before/packs.html")).find("None yet."), std::string::npos) << "no index, no packs";

    // glyimport records a piece's pack in the index.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The catalog calls take no path and work on the current directory, so the test process itself
    // has to move into the gallery for them.
    ASSERT_EQ(chdir(g.dir.path.c_str()), 0);
    std::string notice;
    bool recorded = catalog_open(&notice) && catalog_set_pack(3, "acid-<95>");
    catalog_close();
    // Goes back before the result is checked: a failed ASSERT leaves the test at once, and later
    // tests would otherwise run from a directory that is about to be removed.
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(recorded) << notice;

    std::string site = out.file("site");
    ASSERT_EQ(glyweb(g, {site}).status, 0);
    // The angle brackets in the pack's name make this a test of escaping as well as of the count.
    EXPECT_NE(slurp(site + "/packs.html").find("acid-&lt;95&gt; (1)"), std::string::npos) << slurp(site + "/packs.html");
    EXPECT_NE(slurp(site + "/piece-3.html").find("<th>Pack</th><td>acid-&lt;95&gt;</td>"), std::string::npos);
    expect_every_link_resolves(site);
}

TEST(Glyweb, PendingPiecesOnlyWhenAsked) {
    Gallery g;
    // Number 7 follows the last piece and has no entry in ANSI.DAT. Its page takes the file name
    // in lower case with a dash for the dot.
    g.dir.write("7.NEW", art(2, 10));
    TempDir out;
    ASSERT_EQ(glyweb(g, {out.file("a")}).status, 0);
    EXPECT_FALSE(fs::exists(out.file("a/piece-7-new.html")));
    ASSERT_EQ(glyweb(g, {"--pending", out.file("b")}).status, 0);
    EXPECT_TRUE(fs::exists(out.file("b/piece-7-new.html")));
    EXPECT_NE(slurp(out.file("b/piece-7-new.html")).find("awaiting validation"), std::string::npos);
}

TEST(Glyweb, UsageAndRefusals) {
    Gallery g;
    TempDir empty, out;
    struct Case {
        std::vector<std::string> args;
        bool in_gallery;
        int status;
        const char* says;
    } cases[] = {
        {{}, true, 2, "no OUTDIR"},
        {{"--bogus", "x"}, true, 2, "unknown option --bogus"},
        {{"a", "b"}, true, 2, "one site at a time: b"},
        {{"--help"}, true, 0, "Publishes the gallery"},
        {{out.file("site")}, false, 1, "no picture 1 here"},
    };
    // Status 2 stands for a command line that is wrong, 1 for a proper one that cannot be carried
    // out. Both output streams are searched, because --help and the complaints need not use the
    // same one.
    for (const Case& c : cases) {
        ProgramResult r = run_program(std::string(GLYPHORA_BIN_DIR) + "/glyweb", c.args,
                                      c.in_gallery ? g.dir.path : empty.path);
        EXPECT_EQ(r.status, c.status) << c.says;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
    // A site that is a symbolic link is not written through.
    ASSERT_EQ(symlink(empty.path.c_str(), out.file("link").c_str()), 0);
    ProgramResult r = glyweb(g, {out.file("link")});
    EXPECT_EQ(r.status, 1);
    // The link leads to the empty directory, so anything written through it would show up here.
    EXPECT_TRUE(fs::is_empty(empty.path));
}

TEST(Glyweb, AKillAtEveryStepLeavesTheOldSiteOrTheNew) {
    Gallery g;
    TempDir out;
    std::string site = out.file("site");
    ASSERT_EQ(glyweb(g, {"--title", "Old title", site}).status, 0);
    // Together with the new title this gives the first run a piece to render as well as pages to
    // write.
    g.dir.write("2", art(3, 80));
    int ended = 0;
    for (int step = 1; step < 100; step++) {
        // glyweb_main is called directly because the step hook is a variable linked into this
        // test; the separate glyweb program has its own.
        bool stopped = kill_test::ended_at_step(step, &glyweb_step_hook, [&] {
            if (chdir(g.dir.path.c_str()) != 0) _exit(2);
            std::vector<std::string> args = {"glyweb", "--title", "New title", site};
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            glyweb_main(int(argv.size()), argv.data());
        });
        std::string index = slurp(site + "/index.html");
        bool old_site = index.find("Old title") != std::string::npos;
        bool new_site = index.find("New title") != std::string::npos;
        // Exactly one title must be found. A missing or half-written index with neither title
        // fails just as a mixture of both would.
        EXPECT_TRUE(old_site != new_site) << "step " << step << ": a whole site, the old or the new";
        expect_every_link_resolves(site);
        // A run that was not stopped has passed its last step, so there is nothing further to
        // kill. The limit of 100 only keeps the loop finite.
        if (!stopped) break;
        ended++;
        // Back to the old site for the next step.
        ASSERT_EQ(glyweb(g, {"--title", "Old title", site}).status, 0);
        EXPECT_FALSE(fs::exists(site + ".glyweb-new")) << "a killed run's leftovers are removed";
    }
    // Guards against a hook that is never reached: the first run would then finish, the loop would
    // end at once, and the checks above would have proved nothing about kills.
    EXPECT_GT(ended, 5);
    EXPECT_NE(slurp(site + "/index.html").find("New title"), std::string::npos);
}

// ---------------------------------------------------------------- a real browser

std::string chromium() {
    // The first path that can be executed wins. An empty result means no browser, and the test
    // then fails instead of being skipped.
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

ProgramResult browse(const TempDir& profile, const std::vector<std::string>& what) {
    // Chromium does not start as root with its sandbox on. The profile lives in a temporary
    // directory, so no user's own profile is read or changed.
    std::vector<std::string> args = {"--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                                     "--user-data-dir=" + profile.file("profile")};
    args.insert(args.end(), what.begin(), what.end());
    return run_program(chromium(), args, profile.path);
}

TEST(Glyweb, InARealBrowser) {
    ASSERT_FALSE(chromium().empty()) << "Debian's chromium package is needed (run-tests installs it)";
    Gallery g;
    TempDir out, profile;
    std::string site = out.file("site");
    ASSERT_EQ(glyweb(g, {"--title", "Browser test", site}).status, 0);

    // What the browser made of the hostile piece: its title as text, no element from it.
    ProgramResult dom = browse(profile, {"--dump-dom", "file://" + site + "/piece-4.html"});
    ASSERT_EQ(dom.status, 0) << dom.err;
    // The dump is the page after parsing, written out as HTML again. Text keeps its &lt; there,
    // while a tag that had become an element would appear as a real <script.
    EXPECT_NE(dom.out.find("<h1>&lt;script&gt;alert(1)&lt;/script&gt;</h1>"), std::string::npos) << dom.out;
    EXPECT_EQ(dom.out.find("<script"), std::string::npos);
    EXPECT_EQ(dom.out.find("<b>"), std::string::npos);

    for (const char* page : {"index.html", "piece-2.html"}) {
        for (const char* size : {"1024,768", "390,844"}) {  // a desktop's window and a phone's
            std::string shot = out.file(std::string(page) + size + ".png");
            ProgramResult r = browse(profile, {"--window-size=" + std::string(size), "--screenshot=" + shot,
                                               "file://" + site + "/" + page});
            ASSERT_EQ(r.status, 0) << r.err;
            Image img = load_png(shot);
            // Compares the picture's size, written as "1024,768", with the window that was asked
            // for, so a phone-sized shot cannot silently be a desktop one.
            EXPECT_EQ(std::to_string(img.width) + "," + std::to_string(img.height), size) << page;
            std::set<uint32_t> colours(img.rgb.begin(), img.rgb.end());
            EXPECT_GT(colours.size(), 8u) << page << " at " << size << " looks blank";
        }
    }
    // The piece page's render is in its page at full size on a desktop.
    Image shot = load_png(out.file("piece-2.html1024,768.png"));
    Image render = load_png(site + "/render/2.png");
    // The 720 pixels fit into the 1024-pixel window without scaling. This must be an ASSERT: a
    // render that failed to load has no colours, and the loop below would pass without checking
    // one.
    ASSERT_EQ(render.width, 80 * 9);
    std::set<uint32_t> render_colours(render.rgb.begin(), render.rgb.end()), seen(shot.rgb.begin(), shot.rgb.end());
    // Only the presence of each colour is checked, not its place, so the layout of the page may
    // change without breaking the test.
    for (uint32_t c : render_colours) EXPECT_TRUE(seen.count(c)) << std::hex << c << " of the render is not on the page";
}

}  // namespace
