// The index beside ANSI.DAT: what the art scene knows about each piece
// (its SAUCE facts, its pack), the packs' covers, the callers' last visits
// and marks, and the views.  One SQLite file in the gallery, GLYPHORA.IDX,
// opened by every node at once.
//
// ANSI.DAT and the art files stay the truth for everything the classic
// screens show: the index only adds to them, and is brought in line with the
// gallery at every open (cheaply: by the files' sizes and times) and after
// every change the door and the tools make.  A piece is known by its bytes'
// hash, so a delete, insert, renumber or validation that moves files keeps
// its facts and views with it.  A missing or damaged index is made anew from
// the gallery; then only the callers' marks and views are lost.
//
// Texts are CP437 bytes, as in the records.  Nothing here knows callers'
// lines or the door's screens: the door calls it, never the other way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr char kCatalogFile[] = "GLYPHORA.IDX";

struct CatalogPiece {
    uint32_t number = 0;
    bool pending = false;  // n.NEW, awaiting validation
    uint64_t hash = 0;
    std::string title, artist, group;  // from SAUCE
    std::string date;                  // CCYYMMDD from SAUCE, or empty
    std::string font;
    uint8_t flags = 0;
    uint16_t columns = 0, rows = 0;
    std::string description;  // from its ANSI.DAT record
    std::string pack;         // the pack it came in (glyimport), or empty
    // When it came into the gallery, "YYYY-MM-DD hh:mm:ss": the door's clock
    // when the index saw it come; for the pieces already there when the
    // index was made, their files' times.
    std::string added;
    uint64_t sequence = 0;    // order of arrival: what "new since" counts by
    uint32_t views = 0;
};

// An artist, group, year or pack, with how many validated pieces it has.
struct CatalogEntry {
    std::string name;
    uint32_t count = 0;
};
enum class CatalogKind : uint8_t { artist, group, year, pack };

// A caller as the drop file names them.
struct CatalogCaller {
    uint32_t user_number = 0;
    std::string name;
};

// ---------------------------------------------------------------- open and sync
// Opens (creating, migrating or making anew) the index in the current
// directory and brings it in line with the gallery.  False when no index can
// be had at all; *notice then, or when the index was made anew, holds a line
// for the sysop.
bool catalog_open(std::string* notice);
void catalog_close();
bool catalog_is_open();
// In line with the gallery again (after another program changed it).
bool catalog_sync();

// ---------------------------------------------------------------- changes
// A piece placed by glyimport: its pack (the archive's name without its
// extension, or the folder's).  The piece's own facts come from its file.
bool catalog_set_pack(uint32_t number, const std::string& pack);
// The same for many pieces of one pack: one look at the gallery, one
// transaction.
bool catalog_set_packs(const std::vector<uint32_t>& numbers, const std::string& pack);
// The pack's cover (its FILE_ID.ANS, else its FILE_ID.DIZ), CP437 bytes.
bool catalog_set_pack_cover(const std::string& pack, const std::string& cover);
// Once per caller per call: call_id tells the calls apart.
bool catalog_count_view(uint32_t number, const CatalogCaller& caller, const std::string& call_id);

// ---------------------------------------------------------------- questions
bool catalog_piece(uint32_t number, CatalogPiece* out);
// Several at once, as catalog_piece gives each (a page of a list): those
// there are, by number.
std::vector<CatalogPiece> catalog_pieces(const std::vector<uint32_t>& numbers);
std::vector<CatalogEntry> catalog_list(CatalogKind kind);  // by name, case-insensitively
// The same list a page at a time: at most `count` entries from the `first` (0-based).
std::vector<CatalogEntry> catalog_list_page(CatalogKind kind, size_t first, size_t count);
std::vector<uint32_t> catalog_pieces_of(CatalogKind kind, const std::string& name);  // by number
// A word or part of one, case-insensitively (A to Z), over titles, artists,
// groups, descriptions and packs, its bytes matched as they are (no pattern
// characters); by number.
std::vector<uint32_t> catalog_search(const std::string& text);
// The same hits a page at a time: at most `count` of them above `after`.
std::vector<uint32_t> catalog_search_page(const std::string& text, uint32_t after, size_t count);
// Every validated piece, by number.
std::vector<uint32_t> catalog_validated();
std::vector<uint32_t> catalog_most_viewed(size_t count);
std::vector<uint32_t> catalog_newest(size_t count);  // by arrival, newest first
std::string catalog_pack_cover(const std::string& pack);
// Every validated piece that came in a pack, with its pack, by number.
std::vector<std::pair<uint32_t, std::string>> catalog_packs_by_number();

// ---------------------------------------------------------------- callers
// The caller's last visit ("YYYYMMDD", empty on a first visit) and mark.
struct CatalogVisit {
    bool known = false;
    std::string last_date;
    uint64_t mark = 0;  // the highest sequence shown to the caller
};
CatalogVisit catalog_visit(const CatalogCaller& caller);
// On a first visit: the board's last-call date (DOOR.SYS), so that what came
// since counts as new; nothing is new without one.
bool catalog_start_visit(const CatalogCaller& caller, const std::string& today, const std::string& board_last_date);
// Validated pieces that arrived after the caller's mark, in arrival order.
std::vector<uint32_t> catalog_new_since(const CatalogCaller& caller);
// The mark moves on only over what was shown.
bool catalog_mark_shown(const CatalogCaller& caller, uint32_t number);

// The time it is when a piece arrives: the door sets its own clock here, so
// that a fixed clock gives exact dates; the system's clock when unset.
struct CatalogTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
extern CatalogTime (*catalog_clock)();

// Called at each step of bringing the index in line (tests end a run there).
extern void (*catalog_step_hook)(int step);
// Tests: searches go as they do where SQLite has no trigram full-text index.
extern bool catalog_without_search_index;
