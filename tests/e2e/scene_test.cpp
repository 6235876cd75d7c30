// The scene's screens on the real glyphdoor with the extras on: pieces with
// chosen SAUCE records imported by glyimport, a pack and its cover set in the
// index, then browsed, searched and viewed through the caller's socket; the
// question about what is new since the last call, with drop files of chosen
// dates and user numbers; lists and searches longer than a page; an index
// left by the first version of the door, brought up to date, with a piece
// arriving by the door's clock; --random and --daily; and with the extras
// off, nothing of it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/older_index.h"
#include "tests/tools/run_program.h"

namespace {

const char kWhite[] = "\x1b[1;37m", kYellow[] = "\x1b[1;33m", kBlue[] = "\x1b[1;34m", kCyan[] = "\x1b[1;36m";
const char kClock[] = "2026-12-20 22:30:00";
const char kPagePrompt[] = "\x1b[1mQuit\x1b[0;34m: ";

std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

std::string with_sauce(const std::string& picture, const std::string& title, const std::string& author,
                       const std::string& group, const std::string& date) {
    std::string record = "SAUCE00" + pad(title, 35) + pad(author, 20) + pad(group, 20) + date;
    record += std::string("\x00\x01\x00\x00\x01\x01", 6);
    record += std::string(8, '\0') + '\x01' + std::string(23, '\0');
    return picture + "\x1a" + record;
}

struct Piece {
    const char* file;
    const char* picture;
    const char* title;
    const char* artist;
    const char* group;
    const char* date;
};
// Imported as 6, 7 and 8 (the demo gallery has 1 to 5, without SAUCE); the
// pack's FILE_ID.ANS, its cover, becomes 9 as any art member does.
const Piece kPieces[] = {
    {"HARBOUR.ANS", "\x1b[0;1;36mA harbour at dawn\r\n", "Harbour", "Artie", "Blocktronics", "20241221"},
    {"COMET.ANS", "\x1b[0;1;35mComet over the hills\r\n", "Comet", "Zed", "Mistigris", "20230105"},
    {"DUSK.ANS", "\x1b[0;1;33mDusk on the \x1b[31mroofs\r\n", "Dusk", "artie", "Blocktronics", "19960412"},
};

// The cover: 30 numbered lines, of which the screen has room for 22.
std::string cover_text() {
    std::string c;
    for (int i = 1; i <= 30; i++) c += "cover line " + std::to_string(i) + "\r\n";
    return c;
}

// A gallery: the demo's pictures, its index, and then the three pieces
// imported by glyimport from SUNSET.ZIP with its FILE_ID.ANS (the pack and
// its cover go into the index as they come).
void make_gallery(const TempDir& dir) {
    copy_demo_gallery(dir);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string notice;
    EXPECT_TRUE(catalog_open(&notice)) << notice;
    catalog_close();
    ASSERT_EQ(chdir(here), 0);

    TempDir src;
    std::vector<std::string> args = {"-q", src.file("SUNSET.ZIP")};
    for (const Piece& p : kPieces) {
        src.write(p.file, with_sauce(p.picture, p.title, p.artist, p.group, p.date));
        args.push_back(p.file);
    }
    src.write("FILE_ID.ANS", cover_text());
    args.push_back("FILE_ID.ANS");
    ASSERT_EQ(run_program("/usr/bin/zip", args, src.path).status, 0);
    ProgramResult r = run_program(bin("glyimport"), {"--live", src.file("SUNSET.ZIP")}, dir.path);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// The door at its main menu (after the new-since question, when one is expected).
void start_door(DoorProcess& door, const TempDir& dir, const DoorSysCaller& who, const std::string& extras,
                std::vector<std::string> extra_args = {}) {
    dir.write("DOOR.SYS", drop_door_sys(who));
    DoorOptions o;
    o.args = extra_args;
    o.args.push_back(dir.file("DOOR.SYS"));
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_CLOCK", kClock}, {"GLYPHDOOR_TICK_MS", "5"}, {"GLYPHDOOR_EXTRAS", extras}};
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
}

// A caller whose board says the last call was long after every piece came:
// nothing counts as new.
DoorSysCaller caller_without_news(int user = 5) {
    DoorSysCaller c;
    c.changes = {{17, "12/31/69"}, {26, std::to_string(user)}};
    return c;
}

// The number in front of a line, as "%5u   " writes it.
std::string line_number(int n) { return pad("", 5 - std::to_string(n).size()) + std::to_string(n) + "   "; }

std::string piece_line(int n, const std::string& title, const std::string& artist, const std::string& year) {
    return std::string(kWhite) + line_number(n) + kYellow + pad(title, 34) + " " + kCyan + pad(artist, 20) +
           " " + kBlue + year + "\r\n";
}

std::string entry_line(int n, const std::string& name, int count) {
    return std::string(kWhite) + line_number(n) + kYellow + name + kBlue + " (" + std::to_string(count) +
           ")\r\n";
}

// Sends `keys`, then reads up to `until`; what came in between is returned.
std::string step(DoorProcess& door, const std::string& keys, const std::string& until) {
    door.clear_received();
    EXPECT_TRUE(door.send(keys));
    EXPECT_TRUE(door.read_until(until)) << "after " << keys << ":\n" << door.received();
    return door.received();
}

TEST(Scene, BrowseSearchAndViewThroughTheLine) {
    TempDir dir;
    make_gallery(dir);
    DoorProcess door;
    start_door(door, dir, caller_without_news(), "1");
    ASSERT_TRUE(door.read_until("Browse the Scene")) << door.received();
    EXPECT_NE(door.received().find("\x1b[4;4H\x1b[0;36m[B]\x1b[1;36m Browse the Scene"), std::string::npos)
        << door.received();

    // Artists: one entry for "Artie" and "artie", by name, with their counts.
    std::string screen = step(door, "b", "Back to the Main Menu");
    screen = step(door, "a", kPagePrompt);
    EXPECT_NE(screen.find(entry_line(1, "Artie", 2) + entry_line(2, "Zed", 1) + "\x1b[23;1H"), std::string::npos)
        << screen;
    // Artie's pieces: number, title, artist, year.
    screen = step(door, "1\r", kPagePrompt);
    EXPECT_NE(screen.find(piece_line(6, "Harbour", "Artie", "2024") + piece_line(8, "Dusk", "artie", "1996")),
              std::string::npos)
        << screen;
    // A piece goes to the viewer's display, a key back to the list.
    screen = step(door, "8\r", "roofs\r\n");
    EXPECT_NE(screen.find("\x1b[0;1;33mDusk on the \x1b[31mroofs\r\n"), std::string::npos)
        << screen;
    ASSERT_TRUE(door.send_key_until("k", kPagePrompt)) << door.received();
    step(door, "q\r", kPagePrompt);  // back to the artists

    // Years and groups, by name.
    screen = step(door, "q\r", "Back to the Main Menu");
    screen = step(door, "y", kPagePrompt);
    EXPECT_NE(screen.find(entry_line(1, "1996", 1) + entry_line(2, "2023", 1) + entry_line(3, "2024", 1)),
              std::string::npos)
        << screen;
    step(door, "q\r", "Back to the Main Menu");
    screen = step(door, "g", kPagePrompt);
    EXPECT_NE(screen.find(entry_line(1, "Blocktronics", 2) + entry_line(2, "Mistigris", 1)), std::string::npos)
        << screen;
    step(door, "q\r", "Back to the Main Menu");

    // The pack: its cover cut to 22 rows, then its pieces.
    step(door, "p", kPagePrompt);
    screen = step(door, "1\r", "Press any key to continue");
    EXPECT_NE(screen.find("cover line 21\r\ncover line 22\r\x1b[23;1H"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("cover line 23"), std::string::npos) << screen;
    screen = step(door, "x", kPagePrompt);
    EXPECT_NE(screen.find(piece_line(6, "Harbour", "Artie", "2024") + piece_line(7, "Comet", "Zed", "2023") +
                          piece_line(8, "Dusk", "artie", "1996")),
              std::string::npos)
        << screen;
    step(door, "q\r", kPagePrompt);
    step(door, "q\r", "Back to the Main Menu");

    // Search: part of a word, any case, over titles, artists, groups and packs.
    struct Case {
        const char* text;
        std::vector<int> hits;
    };
    const Case kSearches[] = {{"OME", {7}}, {"mistig", {7}}, {"ARTIE", {6, 8}}, {"sunset", {6, 7, 8}}, {"nowhere", {}}};
    for (const Case& c : kSearches) {
        SCOPED_TRACE(c.text);
        step(door, "s", "Search for: ");
        screen = step(door, std::string(c.text) + "\r", c.hits.empty() ? "Nothing here yet." : kPagePrompt);
        for (int n : {6, 7, 8}) {
            bool hit = std::find(c.hits.begin(), c.hits.end(), n) != c.hits.end();
            EXPECT_EQ(screen.find(std::string(kWhite) + "    " + std::to_string(n) + "   ") != std::string::npos, hit)
                << n << "\n" << screen;
        }
        step(door, c.hits.empty() ? "x" : "q\r", "Back to the Main Menu");
    }

    // Most viewed: 8 (seen once) comes first; newest: the last imported first.
    screen = step(door, "m", kPagePrompt);
    EXPECT_NE(screen.find(std::string(kWhite) + "    8   "), std::string::npos);
    EXPECT_LT(screen.find(std::string(kWhite) + "    8   "), screen.find(std::string(kWhite) + "    2   ")) << screen;
    step(door, "q\r", "Back to the Main Menu");
    screen = step(door, "n", kPagePrompt);
    EXPECT_LT(screen.find(std::string(kWhite) + "    8   "), screen.find(std::string(kWhite) + "    6   ")) << screen;
    step(door, "q\r", "Back to the Main Menu");
    step(door, "q", kMenuMark);

    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
}

TEST(Scene, ViewsCountOncePerCallerPerCall) {
    TempDir dir;
    make_gallery(dir);
    for (int call = 0; call < 2; call++) {
        DoorProcess door;
        start_door(door, dir, caller_without_news(), "1");
        ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
        for (int twice = 0; twice < 2; twice++) {
            step(door, "v", kViewQuestion);
            step(door, "7\r", "Comet over the hills");
            ASSERT_TRUE(door.send_key_until("k", "\x1b[24;25H")) << door.received();
            step(door, "q\r", kMenuMark);
        }
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
    }
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string notice;
    ASSERT_TRUE(catalog_open(&notice)) << notice;
    CatalogPiece p;
    ASSERT_TRUE(catalog_piece(7, &p));
    EXPECT_EQ(p.views, 2u);
    catalog_close();
    ASSERT_EQ(chdir(here), 0);
}

TEST(Scene, NewSinceTheLastCallMovesOnlyOverWhatWasShown) {
    TempDir dir;
    make_gallery(dir);
    DoorSysCaller caller;
    caller.changes = {{17, "01/01/20"}, {26, "5"}};

    // First visit: the board's last call (2020) makes every piece new, in the
    // order they came: 2 to 9.  Two are shown, then Q.
    DoorProcess first;
    start_door(first, dir, caller, "1");
    ASSERT_TRUE(first.read_until("8 new pieces since 01/01/20 - view them? [Y/n] ")) << first.received();
    step(first, "\r", "New piece 1 of 8");
    EXPECT_NE(first.received().find("Yes!"), std::string::npos);
    step(first, "\r", "New piece 2 of 8");
    step(first, "q", kMenuMark);
    first.hang_up();
    EXPECT_EQ(first.wait_exit(), 0) << first.stderr_text();

    // The next call: the six not shown, since the day of the first call; N
    // leaves them for the call after.
    DoorProcess second;
    start_door(second, dir, caller, "1");
    ASSERT_TRUE(second.read_until("6 new pieces since 12/20/26 - view them? [Y/n] ")) << second.received();
    step(second, "n", kMenuMark);
    second.hang_up();
    EXPECT_EQ(second.wait_exit(), 0);

    // The third: all six once more; seen to the end, nothing is left.
    DoorProcess third;
    start_door(third, dir, caller, "1");
    ASSERT_TRUE(third.read_until("6 new pieces since 12/20/26")) << third.received();
    step(third, "y", "New piece 1 of 6");
    for (int i = 2; i <= 6; i++) step(third, "\r", "New piece " + std::to_string(i) + " of 6");
    step(third, "\r", kMenuMark);
    third.hang_up();
    EXPECT_EQ(third.wait_exit(), 0);

    // Another user number is another caller: a board date after every piece
    // gives nothing new, and so does a drop file without one.
    for (const char* date : {"12/31/69", ""}) {
        SCOPED_TRACE(date);
        DoorSysCaller other;
        other.changes = {{17, date}, {43, ""}, {26, "9"}};
        DoorProcess door;
        start_door(door, dir, other, "1");
        ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
        EXPECT_EQ(door.received().find("new piece"), std::string::npos) << door.received();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0);
    }
    DoorProcess again;
    start_door(again, dir, caller, "1");
    ASSERT_TRUE(again.read_until(kMenuMark)) << again.received();
    EXPECT_EQ(again.received().find("new piece"), std::string::npos) << again.received();
    again.hang_up();
    EXPECT_EQ(again.wait_exit(), 0);
}

std::string record(int n, const std::string& description) {
    std::string r(111, '\0');
    std::string number = std::to_string(n);
    r.replace(0, number.size(), number);
    r.replace(5, description.size(), description);
    return r;
}

const char kMore[] = "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mMore ";
const char kBack[] = "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mBack ";

// 45 pieces after the demo's, 6 to 50, each by an artist of its own
// ("Artist 01" to "Artist 45") and titled "Zork" and its number: two pages
// and a bit of artists and of hits.
TEST(Scene, ListsAndSearchesLongerThanAPagePageOnAndChooseFromAnyPage) {
    TempDir dir;
    copy_demo_gallery(dir);
    std::string dat = dir.read("ANSI.DAT");
    auto artist = [](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "Artist %02d", n - 5);
        return std::string(name);
    };
    for (int n = 6; n <= 50; n++) {
        dir.write(std::to_string(n), with_sauce("\x1b[0mpiece " + std::to_string(n) + "\r\n",
                                                "Zork " + std::to_string(n), artist(n), "Group", "19960101"));
        dat += record(n, "Piece number " + std::to_string(n));
    }
    dir.write("ANSI.DAT", dat);
    DoorProcess door;
    start_door(door, dir, caller_without_news(), "1");
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    step(door, "b", "Back to the Main Menu");

    struct Page {
        int first, last;
        bool more;
    };
    const Page kPages[] = {{1, 19, true}, {20, 38, true}, {39, 45, false}};
    std::string screen = step(door, "a", kPagePrompt);
    for (const Page& page : kPages) {
        SCOPED_TRACE(page.first);
        EXPECT_NE(screen.find(entry_line(page.first, artist(page.first + 5), 1)), std::string::npos)
            << screen;
        EXPECT_NE(screen.find(entry_line(page.last, artist(page.last + 5), 1) + "\x1b[23;1H"),
                  std::string::npos)
            << screen;
        EXPECT_EQ(screen.find(entry_line(page.last + 1, artist(page.last + 6), 1)), std::string::npos)
            << screen;
        EXPECT_NE(screen.find(page.more ? kMore : kBack), std::string::npos) << screen;
        if (page.more) screen = step(door, "\r", kPagePrompt);
    }
    // A line of a page not shown yet, typed on the first: that artist's piece.
    step(door, "\r", "Back to the Main Menu");
    step(door, "a", kPagePrompt);
    screen = step(door, "44\r", kPagePrompt);
    EXPECT_NE(screen.find("Artists: Artist 44"), std::string::npos) << screen;
    EXPECT_NE(screen.find(piece_line(49, "Zork 49", "Artist 44", "1996") + "\x1b[23;1H"), std::string::npos)
        << screen;
    step(door, "q\r", kPagePrompt);
    step(door, "q\r", "Back to the Main Menu");

    // The hits likewise, by number; one from the last page chosen on the first.
    const Page kHits[] = {{6, 24, true}, {25, 43, true}, {44, 50, false}};
    step(door, "s", "Search for: ");
    screen = step(door, "zork\r", kPagePrompt);
    screen = step(door, "47\r", "piece 47\r\n");
    ASSERT_TRUE(door.send_key_until("k", kPagePrompt)) << door.received();
    screen = door.received();
    for (const Page& page : kHits) {
        SCOPED_TRACE(page.first);
        EXPECT_NE(screen.find(piece_line(page.first, "Zork " + std::to_string(page.first), artist(page.first),
                                         "1996")),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find(
                      piece_line(page.last, "Zork " + std::to_string(page.last), artist(page.last), "1996") +
                      "\x1b[23;1H"),
                  std::string::npos)
            << screen;
        EXPECT_NE(screen.find(page.more ? kMore : kBack), std::string::npos) << screen;
        screen = step(door, "\r", page.more ? kPagePrompt : "Back to the Main Menu");
    }
    step(door, "q", kMenuMark);
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
}

// The gallery's index as the door's first version left it: the door brings
// it up to date and serves from it, the caller's mark and views kept; a
// piece that came since arrives by the door's clock.
TEST(Scene, AnIndexOfTheFirstVersionServesWithItsData) {
    TempDir dir;
    make_gallery(dir);
    for (const char* tail : {"", "-wal", "-shm"}) unlink(dir.file(std::string(kCatalogFile) + tail).c_str());
    ASSERT_TRUE(older_index::make_version_1(
        dir.path, "2026-12-01 10:00:00",
        {"UPDATE pieces SET pack = 'SUNSET' WHERE number >= 6",
         "UPDATE facts SET pack = 'SUNSET' WHERE hash IN (SELECT hash FROM pieces WHERE number >= 6)",
         "INSERT INTO packs VALUES('SUNSET', CAST('the old cover' AS BLOB))",
         "INSERT INTO callers VALUES(5, 'JOHN SMITH', '20261201', 5)",
         "INSERT INTO views SELECT hash, 5, 'JOHN SMITH', 'an old call' FROM pieces WHERE number = 7"}));
    std::string dat = dir.read("ANSI.DAT");
    dat.resize(8 * 111);
    dir.write("ANSI.DAT", dat + record(10, "Came later"));
    dir.write("10", with_sauce("\x1b[0mlater\r\n", "Later", "Zed", "Mistigris", "20261220"));

    DoorSysCaller caller;
    caller.changes = {{17, "12/01/26"}, {26, "5"}};
    DoorProcess door;
    start_door(door, dir, caller, "1");
    // Marked up to the first version's 5th arrival (piece 6): 7, 8 and 9, and 10.
    ASSERT_TRUE(door.read_until("4 new pieces since 12/01/26 - view them? [Y/n] ")) << door.received();
    step(door, "n", kMenuMark);
    step(door, "b", "Back to the Main Menu");
    std::string screen = step(door, "a", kPagePrompt);
    EXPECT_NE(screen.find(entry_line(1, "Artie", 2) + entry_line(2, "Zed", 2) + "\x1b[23;1H"),
              std::string::npos)
        << screen;
    step(door, "q\r", "Back to the Main Menu");
    screen = step(door, "p", kPagePrompt);
    EXPECT_NE(screen.find(entry_line(1, "SUNSET", 4) + "\x1b[23;1H"), std::string::npos) << screen;
    screen = step(door, "1\r", "Press any key to continue");
    EXPECT_NE(screen.find("the old cover"), std::string::npos) << screen;
    step(door, "x", kPagePrompt);
    step(door, "q\r", kPagePrompt);
    step(door, "q\r", "Back to the Main Menu");
    step(door, "s", "Search for: ");
    screen = step(door, "mistig\r", kPagePrompt);
    EXPECT_NE(screen.find(piece_line(7, "Comet", "Zed", "2023") + piece_line(10, "Later", "Zed", "2026") +
                          "\x1b[23;1H"),
              std::string::npos)
        << screen;
    step(door, "q\r", "Back to the Main Menu");
    screen = step(door, "m", kPagePrompt);
    EXPECT_NE(screen.find(std::string(kWhite) + "    7   "), std::string::npos);
    EXPECT_LT(screen.find(std::string(kWhite) + "    7   "), screen.find(std::string(kWhite) + "    2   "))
        << screen;
    step(door, "q\r", "Back to the Main Menu");
    step(door, "q", kMenuMark);
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();

    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string notice;
    ASSERT_TRUE(catalog_open(&notice)) << notice;
    CatalogPiece p;
    ASSERT_TRUE(catalog_piece(10, &p));
    EXPECT_EQ(p.added.substr(0, 15), "2026-12-20 22:3") << "the door's clock, " << kClock;
    ASSERT_TRUE(catalog_piece(7, &p));
    EXPECT_EQ(p.added, "2026-12-01 10:00:00");
    EXPECT_EQ(p.views, 1u);
    catalog_close();
    ASSERT_EQ(chdir(here), 0);
}

TEST(Scene, ExtrasOffShowsNothingAndOpensNoIndex) {
    TempDir dir;
    copy_demo_gallery(dir);
    DoorSysCaller caller;
    caller.changes = {{17, "01/01/20"}};
    DoorProcess door;
    start_door(door, dir, caller, "0");
    ASSERT_TRUE(door.read_until(std::string(kMenuMark))) << door.received();
    ASSERT_TRUE(door.read_until("\x1b[5;4H[S]")) << door.received();
    EXPECT_EQ(door.received().find("Browse"), std::string::npos);
    EXPECT_EQ(door.received().find("new piece"), std::string::npos);
    // B is no command: the menu stays as it is.
    door.clear_received();
    ASSERT_TRUE(door.send("b"));
    door.drain_for(300);
    EXPECT_EQ(door.received(), "");
    door.hang_up();
    EXPECT_EQ(door.wait_exit(), 0);
    EXPECT_FALSE(dir.exists(kCatalogFile));
}

// --daily and --random: the door's start, one piece with its caption, the end.
TEST(Scene, LogonPieceOfTheDayIsTheSameOnEveryNode) {
    TempDir dir;
    make_gallery(dir);
    std::string shown[2];
    for (int node = 0; node < 2; node++) {
        DoorSysCaller c = caller_without_news();
        c.changes[4] = std::to_string(node + 1);
        DoorProcess door;
        start_door(door, dir, c, "0", {"--daily"});
        ASSERT_TRUE(door.read_until("Press any key")) << door.received();
        size_t caption = door.received().find("\x1b[24;1H");
        ASSERT_NE(caption, std::string::npos) << door.received();
        shown[node] = door.received().substr(caption);
        ASSERT_TRUE(door.send("x"));
        EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
        EXPECT_NE(door.received().find("Please wait, Returning to System..."), std::string::npos);
    }
    EXPECT_EQ(shown[0], shown[1]);
    // A caption: the title (or, for the demo's pictures without SAUCE, the
    // description) in bright green.
    EXPECT_EQ(shown[0].rfind("\x1b[24;1H\x1b[0;1;32m", 0), 0u) << shown[0];
}

TEST(Scene, LogonPieceEndsAsTheDoorDoes) {
    TempDir dir;
    make_gallery(dir);
    {
        // --no-wait: no key asked for.
        dir.write("DOOR.SYS", drop_door_sys(caller_without_news()));
        DoorProcess door;
        DoorOptions o;
        o.args = {"--random", dir.file("DOOR.SYS"), "--no-wait"};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", kClock}, {"GLYPHDOOR_TICK_MS", "5"}};
        ASSERT_TRUE(door.start(o));
        ASSERT_TRUE(answer_ansi_probe(door));
        EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
        EXPECT_NE(door.received().find("\x1b[24;1H\x1b[0;1;32m"), std::string::npos) << door.received();
        EXPECT_EQ(door.received().find("Press any key"), std::string::npos);
    }
    {
        // A hang-up while the piece waits for its key.
        DoorProcess door;
        start_door(door, dir, caller_without_news(), "0", {"--random"});
        ASSERT_TRUE(door.read_until("Press any key")) << door.received();
        door.hang_up();
        EXPECT_EQ(door.wait_exit(), 0) << door.stderr_text();
    }
    {
        // Without a drop file: the usage, status 2.
        DoorProcess door;
        ASSERT_TRUE(start_command(door, dir.path, {"--daily"}, LineKind::socket_pair));
        EXPECT_EQ(door.wait_exit(), 2);
        EXPECT_NE(door.stderr_text().find("Usage: glyphdoor --random|--daily"), std::string::npos);
    }
}

}  // namespace
