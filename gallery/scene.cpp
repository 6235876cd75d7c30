// The gallery as the art scene organises it, on the index beside ANSI.DAT
// (catalog/): the main menu's B (browse by artist, group, year and pack,
// search, most viewed, newest), the question on entry about what is new since
// the caller's last call, and the index's upkeep for the door (opened at
// start, brought in line after the door's own changes, views counted).
//
// All of it exists only with the extras switch on: with it off the index is
// never opened, and every gallery_scene_ call does nothing, so the classic
// screens send exactly what they always sent.
//
// Conventions: rows and columns are 1-based; colours are numbers of the
// kit's colour table; texts are CP437 bytes.  Texts that come from pieces
// (SAUCE titles, names) reach the caller with control bytes made '_', so a
// record can never move the caller's cursor or change the colours.  The door
// ends through std::exit(0), which runs the gallery's exit handler.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "gallery/gallery.h"

namespace {

// --- the scene's state (run-wide)
struct SceneState {
    CatalogCaller me;
    std::string call_id;             // tells this call's views from the caller's other calls
    std::vector<CatalogPiece> page;  // the pieces of the page being drawn, read at once
};
SceneState scene;

// --- texts
const char kMenuLetter[] = "[B]";
const char kMenuText[] = " Browse the Scene";
const char kTitle[] = "Browse the Scene";
struct SceneItem {
    char letter;
    const char* text;
};
const SceneItem kItems[] = {
    {.letter = 'A', .text = " Artists"},
    {.letter = 'G', .text = " Groups"},
    {.letter = 'Y', .text = " Years"},
    {.letter = 'P', .text = " Packs"},
    {.letter = 'S', .text = " Search"},
    {.letter = 'M', .text = " Most Viewed"},
    {.letter = 'N', .text = " Newest"},
    {.letter = 'Q', .text = " Back to the Main Menu"},
};
const char* const kKindTitles[] = {"Artists", "Groups", "Years", "Packs"};  // by CatalogKind
const char kMostViewedTitle[] = "Most Viewed";
const char kNewestTitle[] = "Newest";
const char kSearchQuestion[] = "Search for: ";
const char kSearchTitle[] = "Search: %s";
const char kNothing[] = "Nothing here yet.";
const char kChoose[] = "\x1b[0;34m[\x1b[1;37m#\x1b[0;34m] \x1b[1mChoose ";
const char kMore[] = "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mMore ";
const char kBack[] = "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mBack ";
const char kQuit[] = "\x1b[0;34m[\x1b[1;37mQ\x1b[0;34m] \x1b[1mQuit\x1b[0;34m: ";
const char kNewQuestion[] = "%u new %s since %s - view them? [Y/n] ";
const char kScanNext[] =
    "\x1b[0;1;32mNew piece %u of %u \x1b[0;32m[\x1b[1mCR\x1b[0;32m=next,\x1b[1mQ\x1b[0;32m=quit] ";
const char kScanLast[] = "\x1b[0;1;32mNew piece %u of %u \x1b[0;32m[\x1b[1mCR\x1b[0;32m=menu] ";

constexpr int kLinesPerPage = 19;
constexpr int kFirstLineRow = 3;
constexpr int kPromptRow = 23;
constexpr int kCoverRows = 22;
constexpr int kScreenColumns = 80;
constexpr int kEntryLength = 5;
constexpr int kSearchLength = 20;
constexpr size_t kNameWidth = 40, kTitleWidth = 34, kArtistWidth = 20;
constexpr size_t kTopCount = 100;  // the most viewed and newest lists

bool leaving() { return door_leaving.load() != 0; }

std::string shown(const std::string& text, size_t width) { return gallery_shown_text(text, width); }

// The entry's value: digits only, else 0.
uint32_t entry_number(const char* text) {
    uint32_t v = 0;
    if (*text == 0) return 0;
    for (; *text; text++) {
        if (*text < '0' || *text > '9') return 0;
        v = v * 10 + uint32_t(*text - '0');
    }
    return v;
}

// "MM/DD/YY" of a CCYYMMDD date.
std::string date_shown(const std::string& date) {
    return date.substr(4, 2) + "/" + date.substr(6, 2) + "/" + date.substr(2, 2);
}

}  // namespace

std::string gallery_today_text() {
    DosDateTime t = platform_now();
    char text[16];
    std::snprintf(text, sizeof text, "%04u%02u%02u", unsigned(t.year % 10000), unsigned(t.month % 100),
                  unsigned(t.day % 100));
    return text;
}

namespace {

// Row 1: a blue line with the screen's title in yellow over it.
void draw_title(const std::string& title) {
    door_cls();
    door_goto(1, 1);
    door_color(9);
    door_puts(std::string(size_t(kScreenColumns), '\xc4').c_str());
    door_goto(1, 4);
    door_color(14);
    gallery_printf(" %s ", title.c_str());
}

// ---------------------------------------------------------------- paged lists

// A list the caller pages through and chooses from by the number in front
// of each line.  A list may come a page at a time (names, a search's hits): lines
// are asked for only up to the page shown and one more, which tells "More"
// from "Back".
struct SceneList {
    std::string title;
    size_t (*lines)(void* data, size_t wanted) = nullptr;   // how many of the first `wanted` lines there are
    uint32_t (*number_of)(void* data, size_t i) = nullptr;  // the line's number
    void (*print)(void* data, size_t i) = nullptr;          // the rest of the line
    long (*find)(void* data, uint32_t number) = nullptr;    // the line with that number, or -1
    void* data = nullptr;
    bool pieces = false;  // the lines' numbers are pieces, read a page at a time
};

// Pages through the list from *first on; the index of the chosen line, or
// -1 when the caller leaves it.  *first keeps the page for the next call.
long scene_choose(const SceneList& list, size_t* first) {
    for (;;) {
        if (leaving()) return -1;
        draw_title(list.title);
        door_goto(kFirstLineRow, 1);
        if (list.lines(list.data, 1) == 0) {
            door_color(14);
            door_puts(kNothing);
            door_newline();
            gallery_pause();
            return -1;
        }
        if (list.lines(list.data, *first + 1) <= *first) *first = 0;
        size_t end = list.lines(list.data, *first + kLinesPerPage);
        bool more = list.lines(list.data, end + 1) > end;
        scene.page.clear();
        if (list.pieces) {
            std::vector<uint32_t> numbers;
            for (size_t i = *first; i < end; i++) numbers.push_back(list.number_of(list.data, i));
            scene.page = catalog_pieces(numbers);
        }
        for (size_t i = *first; i < end; i++) {
            door_color(15);
            gallery_printf("%5u   ", unsigned(list.number_of(list.data, i)));
            list.print(list.data, i);
            door_newline();
        }
        door_goto(kPromptRow, 1);
        door_puts_ansi(kChoose);
        door_puts_ansi(more ? kMore : kBack);
        door_puts_ansi(kQuit);
        door_color(15);
        char entry[kEntryLength + 1] = "";
        door_input(entry, kEntryLength);
        if (leaving() || std::strcmp(entry, "Q") == 0 || std::strcmp(entry, "q") == 0) return -1;
        if (entry[0] == 0) {
            if (!more) return -1;
            *first = end;
            continue;
        }
        uint32_t wanted = entry_number(entry);
        long chosen = wanted != 0 ? list.find(list.data, wanted) : -1;
        if (chosen >= 0) return chosen;
        // Anything else shows the same page again.
    }
}

// --- a browse list's names, chosen by line number, fetched a page at a time
struct NamePages {
    CatalogKind kind{};
    std::vector<CatalogEntry> entries;  // the names so far, in the list's order
    bool complete = false;
};

size_t entry_lines(void* data, size_t wanted) {
    NamePages& n = *static_cast<NamePages*>(data);
    while (!n.complete && n.entries.size() < wanted) {
        size_t ask = std::max(wanted - n.entries.size(), size_t(kLinesPerPage) + 1);
        std::vector<CatalogEntry> page = catalog_list_page(n.kind, n.entries.size(), ask);
        n.complete = page.size() < ask;
        n.entries.insert(n.entries.end(), page.begin(), page.end());
    }
    return std::min(wanted, n.entries.size());
}

uint32_t line_number(void*, size_t i) { return uint32_t(i + 1); }

long find_line(void* data, uint32_t number) {
    return entry_lines(data, number) == number ? long(number) - 1 : -1;
}

// --- lists held whole: pieces
size_t piece_lines(void* data, size_t wanted) {
    return std::min(wanted, static_cast<const std::vector<uint32_t>*>(data)->size());
}

uint32_t piece_number(void* data, size_t i) { return (*static_cast<const std::vector<uint32_t>*>(data))[i]; }

long find_piece(void* data, uint32_t number) {
    const std::vector<uint32_t>& pieces = *static_cast<const std::vector<uint32_t>*>(data);
    auto at = std::find(pieces.begin(), pieces.end(), number);
    return at == pieces.end() ? -1 : long(at - pieces.begin());
}

// --- a search's hits, fetched a page at a time as the caller pages on
struct SearchHits {
    std::string text;
    std::vector<uint32_t> pieces;  // the hits so far, by number
    bool complete = false;
};

size_t hit_lines(void* data, size_t wanted) {
    SearchHits& h = *static_cast<SearchHits*>(data);
    while (!h.complete && h.pieces.size() < wanted) {
        size_t ask = std::max(wanted - h.pieces.size(), size_t(kLinesPerPage) + 1);
        std::vector<uint32_t> page = catalog_search_page(h.text, h.pieces.empty() ? 0 : h.pieces.back(), ask);
        h.complete = page.size() < ask;
        h.pieces.insert(h.pieces.end(), page.begin(), page.end());
    }
    return std::min(wanted, h.pieces.size());
}

uint32_t hit_number(void* data, size_t i) { return static_cast<SearchHits*>(data)->pieces[i]; }

long find_hit(void* data, uint32_t number) {
    SearchHits& h = *static_cast<SearchHits*>(data);
    // A hit beyond the pages seen: the hits up to it are fetched too, so it has its place.
    if (!h.complete && (h.pieces.empty() || number > h.pieces.back()) &&
        catalog_search_page(h.text, number - 1, 1) == std::vector<uint32_t>{number})
        while (!h.complete && (h.pieces.empty() || h.pieces.back() < number))
            hit_lines(data, h.pieces.size() + 1);
    return find_piece(&h.pieces, number);
}

void print_entry(void* data, size_t i) {
    const CatalogEntry& e = static_cast<const NamePages*>(data)->entries[i];
    door_color(14);
    gallery_printf("%s", shown(e.name, kNameWidth).c_str());
    door_color(9);
    gallery_printf(" (%u)", unsigned(e.count));
}

// Number, title, artist, year: the title is the description when SAUCE has none.
void print_piece_numbered(uint32_t number) {
    CatalogPiece p;
    auto read = std::find_if(scene.page.begin(), scene.page.end(),
                             [number](const CatalogPiece& q) { return q.number == number; });
    if (read != scene.page.end()) p = *read;
    std::string title = shown(p.title.empty() ? p.description : p.title, kTitleWidth);
    title.resize(kTitleWidth, ' ');
    std::string artist = shown(p.artist, kArtistWidth);
    artist.resize(kArtistWidth, ' ');
    door_color(14);
    gallery_printf("%s ", title.c_str());
    door_color(11);
    gallery_printf("%s ", artist.c_str());
    door_color(9);
    gallery_printf("%s", shown(p.date.substr(0, 4), 4).c_str());
}

void print_piece(void* data, size_t i) { print_piece_numbered(piece_number(data, i)); }
void print_hit(void* data, size_t i) { print_piece_numbered(hit_number(data, i)); }

// Pieces to choose from, each shown by the viewer's display and a key, until
// the caller leaves the list.
void browse_list(const SceneList& list) {
    size_t first = 0;
    for (long chosen; (chosen = scene_choose(list, &first)) >= 0;) {
        gallery_display_art(list.number_of(list.data, size_t(chosen)));
        door_get_key();
    }
}

void browse_pieces(const std::string& title, std::vector<uint32_t> pieces) {
    browse_list(SceneList{title, piece_lines, piece_number, print_piece, find_piece, &pieces, true});
}

// ---------------------------------------------------------------- a pack's cover

// The cover cut to the rows the screen has for it: nothing from Ctrl-Z on,
// and nothing from the first byte that would land below `rows` (or past a
// cursor move there).  The cursor is followed as ANSI.SYS moves it:
// printable bytes advance and wrap at column 80; CR, LF, TAB and the CSI
// moves A, B, C, D, H, f, s and u; other sequences pass unchanged.
std::string clip_cover(const std::string& cover, int rows) {
    std::string out;
    int row = 1, col = 1, saved_row = 1, saved_col = 1;
    for (size_t i = 0; i < cover.size(); i++) {
        uint8_t c = uint8_t(cover[i]);
        if (c == 0x1A) break;
        if (c == 0x1B && i + 1 < cover.size() && cover[i + 1] == '[') {
            size_t j = i + 2;
            while (j < cover.size() && ((cover[j] >= '0' && cover[j] <= '9') || cover[j] == ';')) j++;
            if (j >= cover.size()) break;
            std::string params = cover.substr(i + 2, j - i - 2);
            int p1 = std::atoi(params.c_str());
            size_t semi = params.find(';');
            int p2 = semi == std::string::npos ? 0 : std::atoi(params.c_str() + semi + 1);
            int n = p1 < 1 ? 1 : p1;
            switch (cover[j]) {
            case 'A': row = std::max(1, row - n); break;
            case 'B': row += n; break;
            case 'C': col = std::min(kScreenColumns, col + n); break;
            case 'D': col = std::max(1, col - n); break;
            case 'H':
            case 'f':
                row = n;
                col = p2 < 1 ? 1 : std::min(kScreenColumns, p2);
                break;
            case 's':
                saved_row = row;
                saved_col = col;
                break;
            case 'u':
                row = saved_row;
                col = saved_col;
                break;
            default: break;
            }
            if (row > rows) break;
            out.append(cover, i, j - i + 1);
            i = j;
            continue;
        }
        if (c == '\r') {
            col = 1;
        } else if (c == '\n') {
            if (++row > rows) break;
        } else if (c == '\t') {
            col = std::min(kScreenColumns, (col - 1) / 8 * 8 + 9);
        } else if (c == 0) {
            continue;  // the display's text ends at a NUL
        } else if (c >= 32 || c == 0x1B) {
            if (col > kScreenColumns) {
                col = 1;
                if (++row > rows) break;
            }
            col++;
        }
        out += char(c);
    }
    return out;
}

void show_cover(const std::string& pack) {
    std::string cover = catalog_pack_cover(pack);
    if (cover.empty()) return;
    door_cls();
    door_color(7);
    door_puts_ansi(clip_cover(cover, kCoverRows).c_str());
    door_goto(kPromptRow, 1);
    gallery_pause();
}

// ---------------------------------------------------------------- the screens

void browse_kind(CatalogKind kind) {
    const char* title = kKindTitles[int(kind)];
    NamePages names{kind, {}, false};
    SceneList list{title, entry_lines, line_number, print_entry, find_line, &names};
    size_t first = 0;
    for (long chosen; (chosen = scene_choose(list, &first)) >= 0;) {
        const CatalogEntry e = names.entries[size_t(chosen)];
        if (kind == CatalogKind::pack) show_cover(e.name);
        browse_pieces(std::string(title) + ": " + shown(e.name, kNameWidth), catalog_pieces_of(kind, e.name));
    }
}

void search() {
    door_color(14);
    door_puts(kSearchQuestion);
    door_color(15);
    char text[kSearchLength + 1] = "";
    door_input(text, kSearchLength);
    if (text[0] == 0 || leaving()) return;
    char title[kSearchLength + 16];
    std::snprintf(title, sizeof title, kSearchTitle, shown(text, kSearchLength).c_str());
    SearchHits hits{text, {}, false};
    browse_list(SceneList{title, hit_lines, hit_number, print_hit, find_hit, &hits, true});
}

void draw_scene_menu() {
    draw_title(kTitle);
    door_goto(kFirstLineRow, 1);
    for (const SceneItem& item : kItems) {
        door_color(3);
        gallery_printf("   [%c]", item.letter);
        door_color(11);
        door_puts(item.text);
        door_newline();
    }
    door_newline();
}

void scene_menu() {
    catalog_sync();  // other nodes' and the tools' changes since the last look
    for (;;) {
        if (leaving()) std::exit(0);
        draw_scene_menu();
        uint16_t key = 0;
        for (;;) {
            key = gallery_upper_key(door_get_key());
            if (leaving()) std::exit(0);
            if (std::strchr("AGYPSMNQ", key) != nullptr && key != 0) break;
        }
        door_color(15);
        door_putc(uint8_t(key));
        door_newline();
        switch (key) {
        case 'A': browse_kind(CatalogKind::artist); break;
        case 'G': browse_kind(CatalogKind::group); break;
        case 'Y': browse_kind(CatalogKind::year); break;
        case 'P': browse_kind(CatalogKind::pack); break;
        case 'S': search(); break;
        case 'M': browse_pieces(kMostViewedTitle, catalog_most_viewed(kTopCount)); break;
        case 'N': browse_pieces(kNewestTitle, catalog_newest(kTopCount)); break;
        default: return;
        }
    }
}

// ---------------------------------------------------------------- new since the last call

bool ask_yes_default() {
    for (;;) {
        uint16_t key = gallery_upper_key(door_get_key());
        if (leaving()) return false;
        if (key == 'Y' || key == '\r') {
            door_puts("Yes!");
            return true;
        }
        if (key == 'N') {
            door_puts("No!");
            return false;
        }
    }
}

// The new pieces in the order they came; the caller's mark moves over each
// one as it is shown, so a scan left early offers the rest next time.
void new_since_last_call() {
    CatalogVisit visit = catalog_visit(scene.me);
    std::string since = visit.known ? visit.last_date : caller.last_call_date;
    catalog_start_visit(scene.me, gallery_today_text(), caller.last_call_date);
    std::vector<uint32_t> fresh = catalog_new_since(scene.me);
    if (fresh.empty() || since.size() != 8) return;
    door_cls();
    door_goto(11, 1);
    door_color(14);
    gallery_printf(kNewQuestion, unsigned(fresh.size()), fresh.size() == 1 ? "piece" : "pieces",
                   date_shown(since).c_str());
    if (!ask_yes_default()) return;
    for (size_t i = 0; i < fresh.size(); i++) {
        gallery_display_art(fresh[i]);
        catalog_mark_shown(scene.me, fresh[i]);
        door_goto(24, 25);
        gallery_printf(i + 1 < fresh.size() ? kScanNext : kScanLast, unsigned(i + 1), unsigned(fresh.size()));
        uint16_t key = gallery_upper_key(door_get_key());
        if (leaving() || key == 'Q') return;
    }
}

}  // namespace

// ---------------------------------------------------------------- the door's calls

std::string gallery_shown_text(const std::string& text, size_t width) {
    std::string out = text.substr(0, width);
    for (char& c : out)
        if (uint8_t(c) < 32 || uint8_t(c) == 127) c = '_';
    return out;
}

namespace {
CatalogTime door_clock() {
    DosDateTime t = platform_now();
    return CatalogTime{t.year, t.month, t.day, t.hour, t.minute, t.second};
}
}  // namespace

bool gallery_scene_open_index(std::string* notice) {
    catalog_clock = door_clock;
    return catalog_open(notice);
}

void gallery_scene_start() {
    if (!gallery_settings.extras) return;
    std::string notice;
    bool open = gallery_scene_open_index(&notice);
    if (!notice.empty()) door_sysop_notice(notice.c_str());
    if (!open) return;
    char name[sizeof caller.full_name];
    std::snprintf(name, sizeof name, "%s", caller.full_name);
    gallery_trim_right(name);
    scene.me = CatalogCaller{caller.user_number, name};
    DosDateTime t = platform_now();
    char id[64];
    std::snprintf(id, sizeof id, "%s %04u%02u%02u%02u%02u%02u %ld", caller.node_name, unsigned(t.year),
                  unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute), unsigned(t.second),
                  long(getpid()));
    scene.call_id = id;
    new_since_last_call();
}

void gallery_scene_sync() {
    if (catalog_is_open()) catalog_sync();
}

void gallery_scene_viewed(uint32_t n) {
    if (catalog_is_open() && !scene.call_id.empty()) catalog_count_view(n, scene.me, scene.call_id);
}

void gallery_scene_draw_menu_item() {
    if (!catalog_is_open()) return;
    door_goto(4, 4);
    door_color(3);
    door_puts(kMenuLetter);
    door_color(11);
    door_puts(kMenuText);
}

bool gallery_scene_menu_key(uint16_t key) {
    if (key != 'B' || !catalog_is_open()) return false;
    scene_menu();
    return true;
}
