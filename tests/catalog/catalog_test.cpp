// The index beside ANSI.DAT on real galleries in scratch directories: the
// lists, search and newest pieces; a search's bytes matched literally, with
// the full-text index and without it, and that index made again after a node
// without one changed pieces; facts and views that follow a piece the editor
// moves; arrivals by the door's clock, and by their files' times for what the
// index finds when it is made; new since the last call, from two nodes of one
// caller; a version-1 index brought up to date with its data; a damaged,
// truncated or deleted index made anew; a kill at every step of a sync; views
// from several processes at once; a full disk; a linked index.
#include "catalog/catalog.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/kill_at_step.h"
#include "tests/support/older_index.h"

namespace {

// Cuts as well as fills, so the result is exactly `size` bytes whatever the text's length. The
// records below are read by offset, and one field a byte off would shift all those after it.
std::string pad(const std::string& text, size_t size, char with = ' ') {
    std::string out = text.substr(0, size);
    out.resize(size, with);
    return out;
}

// A whole piece file: the body, a CR LF, the Ctrl-Z that ends the art, and a SAUCE record of 128
// bytes (7 + 35 + 20 + 20 + 8 + 4 = 94 in the first line, 34 in the second).
std::string piece(const std::string& body, const std::string& title, const std::string& artist,
                  const std::string& group, const std::string& date) {
    std::string r = "SAUCE00" + pad(title, 35) + pad(artist, 20) + pad(group, 20) + pad(date, 8) + std::string(4, '\0');
    // The braces list byte values, so std::string{1, 1} is two bytes of 1. The 16-bit numbers have
    // their low byte first: 80, 0 is 80 columns and 25, 0 is 25 rows.
    r += std::string{1, 1} + std::string{80, 0, 25, 0} + std::string(4, '\0') + std::string{0, 0} +
         pad("IBM VGA", 22, '\0');
    return body + "\r\n\x1a" + r;
}

// One ANSI.DAT record of 111 bytes (5 + 65 + 2 + 26 + 13), its number in decimal digits and its
// fields filled with NULs. Records are simply joined to make the file.
std::string record(uint32_t n, const std::string& description) {
    return pad(std::to_string(n), 5, '\0') + pad(description, 65, '\0') + std::string(2, '\0') +
           pad("Sysop", 26, '\0') + pad("X.ANS", 13, '\0');
}

// A gallery in a scratch directory, which is the current directory for the test.
class Catalog : public ::testing::Test {
protected:
    TempDir dir;
    char old_cwd[4096] = "";
    // The tests name pieces and the index by relative paths, so everything depends on the scratch
    // directory being current before the first of them is written.
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        // Number 1 is taken by the information screen, so the pieces start at 2: Sunset is 2,
        // Mountains 3 and Cottage 4 in the tests that keep this gallery.
        dir.write("1", "Information\x1a");
        write_pieces({{"Sunset", "Artie", "Blocktronics", "19960412", "Sunset at sea"},
                      {"Mountains", "Zed", "ACiD", "19951101", "Three mountains"},
                      {"Cottage", "artie", "Blocktronics", "19960101", "A cottage at night"}});
    }
    // The clock and the search switch are globals that outlive the fixture, so they are put back
    // for the next test. The index is closed while its directory is still the current one.
    void TearDown() override {
        catalog_close();
        catalog_clock = nullptr;
        catalog_without_search_index = false;
        if (chdir(old_cwd) != 0) ADD_FAILURE() << "cannot go back";
    }
    struct Made {
        std::string title, artist, group, date, description;
    };
    // Writes pieces[i] as file i + 2 and replaces ANSI.DAT as a whole. Files with higher numbers
    // from a longer gallery stay, so a test that shrinks the gallery unlinks them itself.
    void write_pieces(const std::vector<Made>& pieces) {
        std::string dat;
        for (size_t i = 0; i < pieces.size(); i++) {
            const Made& m = pieces[i];
            dir.write(std::to_string(i + 2), piece("art of " + m.title, m.title, m.artist, m.group, m.date));
            dat += record(uint32_t(i + 2), m.description);
        }
        dir.write("ANSI.DAT", dat);
    }
    // Opening also brings the index in step with the files, so tests change the gallery while it
    // is closed and then call this. A failed assertion here returns from this helper only, not
    // from the test.
    void open() {
        std::string notice;
        ASSERT_TRUE(catalog_open(&notice)) << notice;
    }
};

// Flattens each entry to its name and count, as in "Artie 2", so that one comparison covers names,
// counts and order.
std::vector<std::string> names(const std::vector<CatalogEntry>& list) {
    std::vector<std::string> out;
    for (const CatalogEntry& e : list) out.push_back(e.name + " " + std::to_string(e.count));
    return out;
}

TEST_F(Catalog, ListsSearchAndNewest) {
    open();
    EXPECT_EQ(names(catalog_list(CatalogKind::artist)), (std::vector<std::string>{"Artie 2", "Zed 1"})) << "one artist in any case";
    // Piece 2 is signed "Artie" and piece 4 "artie"; a third spelling has to find both.
    EXPECT_EQ(catalog_pieces_of(CatalogKind::artist, "ARTIE"), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(names(catalog_list(CatalogKind::group)), (std::vector<std::string>{"ACiD 1", "Blocktronics 2"}));
    EXPECT_EQ(names(catalog_list(CatalogKind::year)), (std::vector<std::string>{"1995 1", "1996 2"}));
    EXPECT_EQ(catalog_pieces_of(CatalogKind::group, "Blocktronics"), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(catalog_search("ARTIE"), (std::vector<uint32_t>{2, 4})) << "case-insensitive, on artists";
    EXPECT_EQ(catalog_search("mount"), (std::vector<uint32_t>{3})) << "part of a word";
    EXPECT_EQ(catalog_search("at night"), (std::vector<uint32_t>{4})) << "descriptions";
    EXPECT_TRUE(catalog_search("nothing like it").empty());
    ASSERT_TRUE(catalog_set_pack(3, "acid-95"));
    ASSERT_TRUE(catalog_set_pack_cover("acid-95", "\x1b[1mACiD\x1a"));
    EXPECT_EQ(names(catalog_list(CatalogKind::pack)), (std::vector<std::string>{"acid-95 1"}));
    // A piece moved to another pack leaves the first one's count, and an emptied pack its list.
    ASSERT_TRUE(catalog_set_pack(2, "ACID-95"));
    // Pack names fold case too: piece 3 went in as "acid-95" and piece 2 as "ACID-95", which makes
    // one pack of two, shown in the spelling set last.
    EXPECT_EQ(names(catalog_list(CatalogKind::pack)), (std::vector<std::string>{"ACID-95 2"}));
    ASSERT_TRUE(catalog_set_pack(2, "blocktronics-96"));
    ASSERT_TRUE(catalog_set_pack(4, "blocktronics-96"));
    EXPECT_EQ(names(catalog_list(CatalogKind::pack)),
              (std::vector<std::string>{"acid-95 1", "blocktronics-96 2"}));
    ASSERT_TRUE(catalog_set_pack(3, "blocktronics-96"));
    EXPECT_EQ(names(catalog_list(CatalogKind::pack)), (std::vector<std::string>{"blocktronics-96 3"}));
    // An empty name takes a piece out of its pack. Piece 3 then goes back to "acid-95", which had
    // been emptied above, and the cover read below must have outlasted that.
    ASSERT_TRUE(catalog_set_pack(2, ""));
    ASSERT_TRUE(catalog_set_pack(4, ""));
    ASSERT_TRUE(catalog_set_pack(3, "acid-95"));
    EXPECT_EQ(catalog_search("ACID-9"), (std::vector<uint32_t>{3})) << "packs";
    EXPECT_EQ(catalog_pack_cover("acid-95"), "\x1b[1mACiD\x1a");
    CatalogPiece p;
    ASSERT_TRUE(catalog_piece(3, &p));
    EXPECT_EQ(p.title, "Mountains");
    EXPECT_EQ(p.font, "IBM VGA");
    EXPECT_EQ(p.columns, 80);
    EXPECT_EQ(p.description, "Three mountains");
    // The newest piece comes first, and the limit of 2 leaves out piece 2.
    EXPECT_EQ(catalog_newest(2), (std::vector<uint32_t>{4, 3}));
    // A page's pieces at once: those there are, by number, each as catalog_piece gives it.
    std::vector<CatalogPiece> page = catalog_pieces({4, 9, 3});
    // Piece 9 does not exist and is skipped without an error, and 3 comes before 4 although 4 was
    // asked for first. A caller cannot match results to its request by position.
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].title, "Mountains");
    EXPECT_EQ(page[0].pack, "acid-95");
    EXPECT_EQ(page[1].number, 4u);
    EXPECT_EQ(page[1].description, "A cottage at night");

    // A piece above a gap is not in the gallery; an upload awaiting validation is not listed.
    dir.write("7", piece("x", "Beyond", "Artie", "", ""));
    dir.write("5.NEW", piece("y", "Waiting", "Artie", "", ""));
    // The files were written behind an open index, so the searches that follow prove something
    // only once a sync has looked at the directory again.
    ASSERT_TRUE(catalog_sync());
    EXPECT_EQ(catalog_search("beyond"), std::vector<uint32_t>{});
    EXPECT_EQ(catalog_search("waiting"), std::vector<uint32_t>{});
    EXPECT_EQ(names(catalog_list(CatalogKind::artist)), (std::vector<std::string>{"Artie 2", "Zed 1"}));

    // A page at a time: the same entries and hits, in the same order.
    EXPECT_EQ(names(catalog_list_page(CatalogKind::year, 1, 5)), (std::vector<std::string>{"1996 2"}));
    EXPECT_EQ(names(catalog_list_page(CatalogKind::year, 0, 1)), (std::vector<std::string>{"1995 1"}));
    EXPECT_TRUE(catalog_list_page(CatalogKind::year, 2, 5).empty());
    // Searches are paged by piece number, not by offset: the second argument is the last number
    // already shown, and hits start above it. After 2 and 3, passing 3 gives 4; an offset of 3
    // would be past all three hits.
    EXPECT_EQ(catalog_search_page("t", 0, 2), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(catalog_search_page("t", 3, 2), (std::vector<uint32_t>{4}));
    // The only hit is piece 2, so starting after 1 finds it and starting after 2 finds nothing.
    EXPECT_EQ(catalog_search_page("sunset at", 1, 5), (std::vector<uint32_t>{2}));
    EXPECT_TRUE(catalog_search_page("sunset at", 2, 5).empty());
}

// Texts with CP437 letters, quotes and LIKE's pattern characters.
const char* const kOddTexts[][5] = {
    // title, artist, group, date, description
    {"Caf\x82 100%", "Ren\x82_e", "ACiD", "19960101", "the \"best\" one"},
    {"Cafe 1000", "Renee", "\x8eRTIE", "19970101", "plain"},
    {"\xc3\xa9t\xc3\xa9", "Zed", "Fire", "19980101", "x"},
};

TEST_F(Catalog, ASearchMatchesBytesLiterallyWithOrWithoutTheFullTextIndex) {
    std::vector<Made> pieces;
    // The rows become pieces 2, 3 and 4 in order, which are the numbers in the expected hits.
    for (const auto& t : kOddTexts) pieces.push_back({t[0], t[1], t[2], t[3], t[4]});
    write_pieces(pieces);
    // The empty rows are texts that would hit if read as a pattern or a query: "e_e" and "n%e" fit
    // "Renee" under LIKE, and "best OR plain" would find pieces 2 and 3 as a full-text expression.
    // Only ASCII letters fold case, so "\x8ertie" finds "\x8eRTIE" but "\x84rtie", with the small
    // form of that CP437 letter, does not.
    struct Case {
        const char* text;
        std::vector<uint32_t> hits;
    } cases[] = {
        {"caf", {2, 3}},  {"CAF\x82", {2}},   {"\x82", {2}},    {"\x82 1", {2}},
        {"%", {2}},       {"100%", {2}},      {"0%", {2}},      {"1%", {}},
        {"_", {2}},       {"\x82_e", {2}},    {"e_e", {}},      {"n%e", {}},
        {"\x8e", {3}},    {"\x8ertie", {3}},  {"\x84rtie", {}}, {"\xa9", {4}},
        {"\xa9t", {4}},   {"\xa9t\xc3", {4}}, {"\"", {2}},      {"\"best\"", {2}},
        {"st\" o", {2}},  {"\"\"", {}},       {"100", {2, 3}},  {"1000", {3}},
        {"e", {2, 3, 4}}, {"fire", {4}},      {"*", {}},        {"best OR plain", {}},
    };
    for (bool full_text : {true, false}) {
        SCOPED_TRACE(full_text ? "with the full-text index" : "without it");
        // The switch is changed between close and open so that the new setting governs the whole
        // round. Both rounds use the same index file and must give the same hits.
        catalog_close();
        catalog_without_search_index = !full_text;
        open();
        for (const Case& c : cases) EXPECT_EQ(catalog_search(c.text), c.hits) << c.text;
    }
    // The index was there for the first round, and holds every validated piece.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(kCatalogFile, &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    // Both values come back in one row: the mark in meta as column 0 and the number of indexed
    // pieces as column 1.
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT (SELECT value FROM meta WHERE key = 'search_index'),"
                                 " (SELECT count(*) FROM search_index)",
                                 -1, &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    // The round without full-text search changed no pieces, so the mark that the index is current
    // still stands after it.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)), "1");
    EXPECT_EQ(sqlite3_column_int(q, 1), 3);
    // The statement goes first, because sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST_F(Catalog, ANodeWithoutTheFullTextIndexLeavesItToBeMadeAgain) {
    open();
    EXPECT_EQ(catalog_search("mountains"), (std::vector<uint32_t>{3}));
    catalog_close();
    // A node whose SQLite has no FTS5 changes the pieces: 3 goes, 2 changes.
    catalog_without_search_index = true;
    // This replaces piece 2 and leaves ANSI.DAT with a single record; files 3 and 4 are still
    // there and have to be unlinked.
    write_pieces({{"Sunrise", "Artie", "Blocktronics", "19960412", "Sunrise at sea"}});
    ASSERT_EQ(unlink("3"), 0);
    ASSERT_EQ(unlink("4"), 0);
    open();
    EXPECT_TRUE(catalog_search("mountains").empty());
    EXPECT_EQ(catalog_search("sunrise"), (std::vector<uint32_t>{2}));
    catalog_close();
    catalog_without_search_index = false;
    open();
    // The full-text index made by the first open still knew "mountains" and "sunset". Trusting it
    // after the other node's changes would bring back a piece that is gone and a title that was
    // replaced.
    EXPECT_TRUE(catalog_search("mountains").empty());
    EXPECT_TRUE(catalog_search("sunset").empty());
    EXPECT_EQ(catalog_search("sunrise"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(catalog_search("artie"), (std::vector<uint32_t>{2}));
}

TEST_F(Catalog, FactsAndViewsFollowAPieceTheEditorMoves) {
    open();
    CatalogCaller caller{7, "Some Caller"};
    ASSERT_TRUE(catalog_set_pack(3, "acid-95"));
    ASSERT_TRUE(catalog_count_view(3, caller, "call-1"));
    // The repeat reports success but adds nothing, so the three calls make two views, one for each
    // call name.
    ASSERT_TRUE(catalog_count_view(3, caller, "call-1"));  // once per caller per call
    ASSERT_TRUE(catalog_count_view(3, caller, "call-2"));
    CatalogPiece before;
    ASSERT_TRUE(catalog_piece(3, &before));
    EXPECT_EQ(before.views, 2u);

    // The editor deletes piece 2: 3 becomes 2 and 4 becomes 3, records too.
    ASSERT_EQ(unlink("2"), 0);
    ASSERT_EQ(rename("3", "2"), 0);
    ASSERT_EQ(rename("4", "3"), 0);
    std::string dat = dir.read("ANSI.DAT");
    dir.write("ANSI.DAT", record(2, "Three mountains") + record(3, "A cottage at night"));
    ASSERT_TRUE(catalog_sync());
    CatalogPiece moved;
    ASSERT_TRUE(catalog_piece(2, &moved));
    EXPECT_EQ(moved.title, "Mountains");
    EXPECT_EQ(moved.pack, "acid-95");
    // The file's contents are the same under its new number, so pack, views and sequence have to
    // be found by what the piece is. Kept by number, they would now belong to the cottage.
    EXPECT_EQ(moved.views, 2u);
    EXPECT_EQ(moved.sequence, before.sequence) << "still the piece that arrived then";
    EXPECT_FALSE(catalog_piece(4, &moved));
    EXPECT_EQ(catalog_most_viewed(1), std::vector<uint32_t>{2});
}

TEST_F(Catalog, NewSinceTheLastCall) {
    CatalogCaller first_timer{1, "New Caller"}, regular{2, "Regular"};
    open();
    // The two dates are the day of this call and the caller's last call; an empty last call is
    // somebody who has never been here.
    ASSERT_TRUE(catalog_start_visit(first_timer, "20261221", ""));
    EXPECT_TRUE(catalog_new_since(first_timer).empty()) << "no last-call date: nothing counts as new";
    ASSERT_TRUE(catalog_start_visit(regular, "20261221", "20200101"));
    EXPECT_EQ(catalog_new_since(regular), (std::vector<uint32_t>{2, 3, 4})) << "all arrived after 2020";

    ASSERT_TRUE(catalog_mark_shown(regular, 2));
    EXPECT_EQ(catalog_new_since(regular), (std::vector<uint32_t>{3, 4})) << "the mark moves over what was shown";
    // A second node of the same caller that showed less does not move it back.
    pid_t other = fork();
    if (other == 0) {
        catalog_close();
        std::string notice;
        // _exit leaves without running the test program's exit handlers or flushing its buffers a
        // second time. The code is 0 only if both the open and the mark succeeded.
        _exit(catalog_open(&notice) && catalog_mark_shown(regular, 3) ? 0 : 1);
    }
    int status = 0;
    waitpid(other, &status, 0);
    ASSERT_EQ(status, 0);
    // The other node has moved the mark to 3, so marking 2 again must succeed without effect,
    // leaving only piece 4 as new.
    ASSERT_TRUE(catalog_mark_shown(regular, 2));
    EXPECT_EQ(catalog_new_since(regular), (std::vector<uint32_t>{4}));
    EXPECT_TRUE(catalog_visit(regular).known);
    // The date kept is that of the visit started above, not the last-call date passed along with
    // it.
    EXPECT_EQ(catalog_visit(regular).last_date, "20261221");
}

// A fixed time, installed through catalog_clock, lets a test compare an arrival to the second.
CatalogTime door_clock() { return CatalogTime{2026, 12, 20, 22, 30, 5}; }

// Sets a file's times to noon UTC on the given day. Noon keeps the calendar day the same in time
// zones less than twelve hours away on either side, so a date can be compared without fixing the
// zone.
void written_at(const char* file, int year, int month, int day) {
    struct tm tm {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // utimensat takes the access time first and the modification time second; both get the same
    // value.
    struct timespec times[2] = {{timegm(&tm), 0}, {timegm(&tm), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file, times, 0), 0) << file;
}

// The write-ahead log and shared-memory files go with the database, as they belong to it and not
// to the one made next. Results are ignored because either may not exist.
void remove_index() {
    for (const char* tail : {"", "-wal", "-shm"}) unlink((std::string(kCatalogFile) + tail).c_str());
}

TEST_F(Catalog, PiecesArriveByTheDoorsClockAndThoseFoundWhenTheIndexIsMadeByTheirFiles) {
    written_at("2", 2019, 5, 1);
    written_at("3", 2025, 6, 1);
    written_at("4", 2021, 3, 1);
    catalog_clock = door_clock;
    // Made from the gallery, and made anew when damaged: the same arrivals.
    for (const char* how : {"made", "made anew"}) {
        SCOPED_TRACE(how);
        std::string notice;
        ASSERT_TRUE(catalog_open(&notice));
        EXPECT_NE(notice.find(how), std::string::npos) << notice;
        CatalogPiece p;
        ASSERT_TRUE(catalog_piece(3, &p));
        EXPECT_EQ(p.added.substr(0, 10), "2025-06-01");
        // File times put 3 last and 2 first, with 4 between them, so neither the numbers nor the
        // order of writing could give this result.
        EXPECT_EQ(catalog_newest(3), (std::vector<uint32_t>{3, 4, 2}))
            << "in the order their files were written";
        CatalogCaller caller{1, "Caller"};
        // This last call falls between the file times of pieces 4 and 3.
        ASSERT_TRUE(catalog_start_visit(caller, "20261220", "20240101"));
        EXPECT_EQ(catalog_new_since(caller), std::vector<uint32_t>{3})
            << "only what came after the last call";
        catalog_close();
        // A log left beside the file could supply good pages again, so it is removed before the
        // garbage is written.
        unlink((std::string(kCatalogFile) + "-wal").c_str());
        dir.write(kCatalogFile, std::string(8192, 'x'));
    }
    remove_index();
    open();
    // A piece that comes later arrives when the door's clock says, whatever its file's time.
    dir.write("5", piece("art of Later", "Later", "Zed", "", "19900101"));
    written_at("5", 2001, 1, 1);
    dir.write("ANSI.DAT", dir.read("ANSI.DAT") + record(5, "Later"));
    ASSERT_TRUE(catalog_sync());
    CatalogPiece later;
    ASSERT_TRUE(catalog_piece(5, &later));
    EXPECT_EQ(later.added, "2026-12-20 22:30:05");
    // Its file time is older than that of the other three, so it can lead only by the time it was
    // found.
    EXPECT_EQ(catalog_newest(1), std::vector<uint32_t>{5});
    CatalogCaller regular{2, "Regular"};
    ASSERT_TRUE(catalog_start_visit(regular, "20261220", "20261219"));
    EXPECT_EQ(catalog_new_since(regular), std::vector<uint32_t>{5});
}

TEST_F(Catalog, AVersion1IndexIsBroughtUpToDateWithItsData) {
    // The statements fill the old index with one of each thing that cannot be rebuilt from the
    // gallery: a caller with the mark at 2, a pack cover, a pack assignment and a view.
    ASSERT_TRUE(older_index::make_version_1(
        dir.path, "2025-01-02 03:04:05",
        {"INSERT INTO callers VALUES(7, 'Old Caller', '20250101', 2)",
         "INSERT INTO packs VALUES('acid-95', CAST('the cover' AS BLOB))",
         "UPDATE pieces SET pack = 'acid-95' WHERE number = 3",
         "UPDATE facts SET pack = 'acid-95' WHERE hash = (SELECT hash FROM pieces WHERE number = 3)",
         "INSERT INTO views SELECT hash, 7, 'Old Caller', 'call-1' FROM pieces WHERE number = 3"}));
    std::string notice;
    ASSERT_TRUE(catalog_open(&notice));
    EXPECT_EQ(notice, "") << "not made anew";
    EXPECT_EQ(names(catalog_list(CatalogKind::artist)), (std::vector<std::string>{"Artie 2", "Zed 1"}));
    EXPECT_EQ(names(catalog_list(CatalogKind::year)), (std::vector<std::string>{"1995 1", "1996 2"}));
    EXPECT_EQ(names(catalog_list(CatalogKind::pack)), (std::vector<std::string>{"acid-95 1"}));
    EXPECT_EQ(catalog_pack_cover("acid-95"), "the cover");
    EXPECT_EQ(catalog_search("ARTIE"), (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(catalog_search("at night"), (std::vector<uint32_t>{4}));
    EXPECT_EQ(catalog_search("acid-9"), (std::vector<uint32_t>{3}));
    CatalogPiece p;
    ASSERT_TRUE(catalog_piece(3, &p));
    EXPECT_EQ(p.views, 1u);
    EXPECT_EQ(p.pack, "acid-95");
    EXPECT_EQ(p.added, "2025-01-02 03:04:05");
    // Pieces 2, 3 and 4 have sequences 1, 2 and 3, so the old caller's mark of 2 covers pieces 2
    // and 3.
    EXPECT_EQ(p.sequence, 2u);
    CatalogCaller old{7, "Old Caller"};
    EXPECT_TRUE(catalog_visit(old).known);
    EXPECT_EQ(catalog_visit(old).last_date, "20250101");
    EXPECT_EQ(catalog_new_since(old), std::vector<uint32_t>{4}) << "the mark kept";
    catalog_close();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(kCatalogFile, &db), SQLITE_OK);
        sqlite3_stmt* q = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
        // The layout number is stored in the file itself, so the next open finds a current index
        // and has nothing to convert.
        EXPECT_EQ(sqlite3_column_int(q, 0), 3);
        sqlite3_finalize(q);
        sqlite3_close(db);
    }

    // Kept in step from then on: the editor deletes piece 2.
    ASSERT_EQ(unlink("2"), 0);
    ASSERT_EQ(rename("3", "2"), 0);
    ASSERT_EQ(rename("4", "3"), 0);
    dir.write("ANSI.DAT", record(2, "Three mountains") + record(3, "A cottage at night"));
    open();
    // With Sunset gone, Cottage is the artist's only piece, and the list takes over its spelling
    // "artie".
    EXPECT_EQ(names(catalog_list(CatalogKind::artist)), (std::vector<std::string>{"artie 1", "Zed 1"}));
    EXPECT_EQ(catalog_search("acid-9"), (std::vector<uint32_t>{2}));
    EXPECT_EQ(catalog_search("at night"), (std::vector<uint32_t>{3}));
    ASSERT_TRUE(catalog_piece(2, &p));
    EXPECT_EQ(p.views, 1u);
}

TEST_F(Catalog, ADamagedTruncatedOrDeletedIndexIsMadeAnew) {
    open();
    CatalogCaller caller{7, "Caller"};
    ASSERT_TRUE(catalog_count_view(2, caller, "c"));
    catalog_close();
    std::string dat = dir.read("ANSI.DAT");
    // The damage functions capture nothing, which is what lets the lambdas convert to plain
    // function pointers. Each case runs on the index that the previous one had made again.
    struct Case {
        const char* what;
        void (*damage)(const TempDir& dir);
        const char* notice;
    } cases[] = {
        {"garbage", [](const TempDir& d) { d.write(kCatalogFile, std::string(8192, 'x')); }, "made anew"},
        {"truncated", [](const TempDir& d) {
             // 100 bytes is just SQLite's file header: the file still begins like a database but
             // has no complete page.
             std::string head = d.read(kCatalogFile).substr(0, 100);
             unlink((std::string(kCatalogFile) + "-wal").c_str());
             d.write(kCatalogFile, head);
         }, "made anew"},
        {"deleted", [](const TempDir&) {
             // With nothing left there is no damaged file to replace, hence the different notice.
             unlink(kCatalogFile);
             unlink((std::string(kCatalogFile) + "-wal").c_str());
             unlink((std::string(kCatalogFile) + "-shm").c_str());
         }, "made from the gallery"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage(dir);
        std::string notice;
        ASSERT_TRUE(catalog_open(&notice));
        EXPECT_NE(notice.find(c.notice), std::string::npos) << notice;
        EXPECT_EQ(names(catalog_list(CatalogKind::group)), (std::vector<std::string>{"ACiD 1", "Blocktronics 2"}));
        EXPECT_EQ(dir.read("ANSI.DAT"), dat) << "ANSI.DAT is never touched";
        catalog_close();
    }
}

// Each round stops one sync at a later step, then opens normally and expects the complete new
// lists. Before the next round the old gallery is put back, so that every kill interrupts the same
// change from three pieces to four.
TEST_F(Catalog, AKillAtEveryStepOfASyncLeavesAnIndexThatServes) {
    open();
    catalog_close();
    write_pieces({{"A", "One", "G1", "19960101", "a"}, {"B", "Two", "G2", "19960101", "b"},
                  {"C", "Three", "G1", "19970101", "c"}, {"D", "Four", "G3", "19980101", "d"}});
    int ended = 0;
    // The loop normally ends at the break; 50 is only a bound in case the steps never run out.
    for (int step = 1; step < 50; step++) {
        bool stopped = kill_test::ended_at_step(step, &catalog_step_hook, [] {
            std::string notice;
            catalog_open(&notice);
        });
        std::string notice;
        ASSERT_TRUE(catalog_open(&notice)) << notice;
        // G1 has pieces A and C. Any group of the old gallery, or a count of 1 here, would mean
        // that a half-done sync was taken for a finished one.
        EXPECT_EQ(names(catalog_list(CatalogKind::group)), (std::vector<std::string>{"G1 2", "G2 1", "G3 1"}))
            << "step " << step;
        catalog_close();
        // A sync that was not stopped has fewer steps than `step`, so every one has been tried.
        // The check above has by then covered the undisturbed sync too.
        if (!stopped) break;
        ended++;
        // The same sync again from the old state: back to the three pieces.
        write_pieces({{"Sunset", "Artie", "Blocktronics", "19960412", "Sunset at sea"},
                      {"Mountains", "Zed", "ACiD", "19951101", "Three mountains"},
                      {"Cottage", "artie", "Blocktronics", "19960101", "A cottage at night"}});
        // The fourth piece is file 5, which writing three pieces does not remove.
        unlink("5");
        // This open takes the index back to the old pieces; without it the next round would start
        // from an index already up to date.
        ASSERT_TRUE(catalog_open(&notice));
        catalog_close();
        write_pieces({{"A", "One", "G1", "19960101", "a"}, {"B", "Two", "G2", "19960101", "b"},
                      {"C", "Three", "G1", "19970101", "c"}, {"D", "Four", "G3", "19980101", "d"}});
    }
    // Guards against a loop that passes because the hook never stopped anything.
    EXPECT_GE(ended, 3);
}

TEST_F(Catalog, ViewsFromSeveralNodesAtOnce) {
    open();
    // Closed before the forks, so that each node opens a connection of its own and none is shared.
    catalog_close();
    constexpr int kNodes = 4, kViews = 30;
    std::vector<pid_t> nodes;
    for (int n = 0; n < kNodes; n++) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string notice;
            if (!catalog_open(&notice)) _exit(2);
            // Views are spread over pieces 2, 3 and 4. Each node has its own caller number and
            // each view its own call name, so no two count as the same view and all 4 * 30 = 120
            // must be kept.
            for (int v = 0; v < kViews; v++)
                if (!catalog_count_view(2 + v % 3, CatalogCaller{uint32_t(n), "Node"}, "call-" + std::to_string(v)))
                    _exit(3);
            catalog_close();
            _exit(0);
        }
        nodes.push_back(pid);
    }
    // Every node is waited for before the totals are read; a non-zero exit code tells a failed
    // open (2) from a failed count (3).
    for (pid_t pid : nodes) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    open();
    uint32_t total = 0;
    for (uint32_t n = 2; n <= 4; n++) {
        CatalogPiece p;
        ASSERT_TRUE(catalog_piece(n, &p));
        total += p.views;
    }
    // A lower total would mean that one node's update had overwritten another's.
    EXPECT_EQ(total, uint32_t(kNodes * kViews));
}

TEST_F(Catalog, AFullDiskOrALinkedIndexNeverStopsTheGallery) {
    std::string dat = dir.read("ANSI.DAT");
    {
        // The limit is held by this object and ends with the block, so the index can be made
        // normally further down.
        FileSizeLimit full(512);
        std::string notice;
        // The open reports failure and a notice and does not end the process, which lets the door
        // go on without its index.
        EXPECT_FALSE(catalog_open(&notice));
        EXPECT_NE(notice.find("cannot be used"), std::string::npos) << notice;
    }
    EXPECT_EQ(dir.read("ANSI.DAT"), dat);
    // Whatever the failed attempt left is cleared, so the next open starts from no index at all.
    unlink(kCatalogFile);
    unlink((std::string(kCatalogFile) + "-wal").c_str());
    unlink((std::string(kCatalogFile) + "-shm").c_str());
    open();
    catalog_close();

    TempDir elsewhere;
    unlink(kCatalogFile);
    // The link points to a file that does not exist yet. An open that followed it would create
    // that file in the other directory, which the last check rules out.
    ASSERT_EQ(symlink(elsewhere.file("index").c_str(), kCatalogFile), 0);
    std::string notice;
    EXPECT_FALSE(catalog_open(&notice));
    EXPECT_NE(notice.find("symbolic link"), std::string::npos) << notice;
    EXPECT_FALSE(elsewhere.exists("index"));
}

}  // namespace
