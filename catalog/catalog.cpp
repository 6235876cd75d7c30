// The index beside ANSI.DAT (see catalog.h), on SQLite.
//
// Every node opens the one file at once: WAL mode with a busy time-out, so
// readers never wait for a writer and writers wait their turn, and every
// change is one transaction, so a kill or a full disk leaves the last
// committed state.  WAL needs one host's shared memory: on a network file
// system the rollback journal is used instead (slower, still correct).
//
// Bringing the index in line with the gallery costs nothing when nothing
// changed: the gallery directory's and ANSI.DAT's stamps (size, time) are
// kept in the index, and pictures only come and go by renames, which touch
// the directory's time.  A stamp from the last two seconds is not trusted
// (a file system's times may be that coarse): the next open looks again.
//
// The browse lists read a summary of names and counts, rebuilt in the same
// transaction as every change to the pieces, and a search reads a trigram
// full-text index of the same texts where SQLite has one (FTS5, 3.34 on),
// kept likewise; without one, or for fewer than three characters, a search
// reads every piece's text.  A node whose SQLite lacks FTS5 marks the full-
// text index stale when it changes pieces, and the next node that has it
// makes it again, so neither ever answers from an index that missed a change.
#include "catalog/catalog.h"

#include <dirent.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "art/hash.h"
#include "art/sauce.h"

void (*catalog_step_hook)(int step) = nullptr;
CatalogTime (*catalog_clock)() = nullptr;
bool catalog_without_search_index = false;

namespace {

constexpr int kSchemaVersion = 3;
constexpr int kBusyMs = 10000;
constexpr long kRecordSize = 111;
constexpr size_t kDescriptionAt = 5, kDescriptionSize = 64;
constexpr int64_t kStampTrustNs = 2'000'000'000;
constexpr long kNfsMagic = 0x6969;

// What a search looks through: the texts of a piece, apart, in lower case
// (SQLite's lower() changes A to Z only, byte by byte).
#define GLYPHORA_SEARCH_TEXT                                                                            \
    "lower(coalesce(title, '') || char(10) || coalesce(artist, '') || char(10) || coalesce(grp, '') ||" \
    " char(10) || coalesce(description, '') || char(10) || coalesce(pack, ''))"
const char kFillSearch[] = "UPDATE pieces SET search = " GLYPHORA_SEARCH_TEXT " WHERE search IS NULL";
constexpr int kSearchVersion = 2;  // the first with pieces.search
constexpr int kNamesVersion = 3;   // the first with the names summary

// The full-text index: one row per validated piece, its rowid the piece's
// number, its text the search text with every byte a character of its own
// (see fold_for_search).  Pieces about to get their search text (NULL until
// then) are the ones whose rows are out of date.
const char kMakeSearchIndex[] =
    "CREATE VIRTUAL TABLE search_index USING fts5(text, tokenize = 'trigram case_sensitive 1')";
const char kDropStaleSearchRows[] =
    "DELETE FROM search_index WHERE rowid IN"
    " (SELECT number FROM pieces WHERE search IS NULL AND pending = 0)";
const char kAddSearchRows[] =
    "INSERT INTO search_index(rowid, text) SELECT number, glyphora_fold(" GLYPHORA_SEARCH_TEXT
    ") FROM pieces WHERE search IS NULL AND pending = 0";
const char kSearchIndexCurrent[] = "search_index";  // meta key: "1" while the index holds every change
constexpr size_t kTrigram = 3;

const char* const kSchema[] = {
    // Version 1.
    "CREATE TABLE pieces(number INTEGER NOT NULL, pending INTEGER NOT NULL, hash INTEGER NOT NULL,"
    " size INTEGER NOT NULL, mtime INTEGER NOT NULL, title TEXT, artist TEXT, grp TEXT, date TEXT, font TEXT,"
    " flags INTEGER, columns INTEGER, rows INTEGER, description TEXT, pack TEXT, added TEXT,"
    " sequence INTEGER NOT NULL, PRIMARY KEY(number, pending));"
    "CREATE INDEX pieces_hash ON pieces(hash);"
    "CREATE TABLE packs(name TEXT PRIMARY KEY, cover BLOB);"
    "CREATE TABLE facts(hash INTEGER PRIMARY KEY, pack TEXT, added TEXT, sequence INTEGER);"
    "CREATE TABLE callers(user_number INTEGER NOT NULL, name TEXT NOT NULL, last_date TEXT, mark INTEGER,"
    " PRIMARY KEY(user_number, name));"
    "CREATE TABLE views(hash INTEGER NOT NULL, user_number INTEGER NOT NULL, name TEXT NOT NULL,"
    " call_id TEXT NOT NULL, PRIMARY KEY(hash, user_number, name, call_id));"
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);",
    // Version 2: the browse lists read one covering index each instead of
    // sorting the table, and a search reads one text per piece, lower-cased
    // when the piece is written (NULL until then).  The name indexes also
    // serve the pieces of one name and the summary's upkeep.
    "CREATE INDEX pieces_artist ON pieces(lower(artist), pending, artist);"
    "CREATE INDEX pieces_group ON pieces(lower(grp), pending, grp);"
    "CREATE INDEX pieces_year ON pieces(lower(substr(date, 1, 4)), pending, substr(date, 1, 4));"
    "CREATE INDEX pieces_pack ON pieces(lower(pack), pending, pack);"
    // What is new since a mark, and the newest, without reading every piece.
    "CREATE INDEX pieces_sequence ON pieces(pending, sequence);"
    "ALTER TABLE pieces ADD COLUMN search TEXT;",
    // Version 3: each browse list's names and counts, kept by every change to
    // the pieces (kind as CatalogKind; folded is the name in lower case, the
    // list's order and what tells names apart).
    "CREATE TABLE names(kind INTEGER NOT NULL, folded TEXT NOT NULL, name TEXT NOT NULL,"
    " count INTEGER NOT NULL, PRIMARY KEY(kind, folded)) WITHOUT ROWID;",
};
constexpr int kMigrations = sizeof kSchema / sizeof kSchema[0];
static_assert(kMigrations == kSchemaVersion);

struct Index {
    sqlite3* db = nullptr;
    bool full_text = false;  // this connection's SQLite has FTS5 with the trigram tokenizer
    // Prepared statements not in use, by their text: the door asks the same
    // few questions again and again (a page of pieces is 19 of them), and
    // preparing one costs more than answering it.
    std::map<std::string, std::vector<sqlite3_stmt*>> spare;
};
Index index_state;

void step(int s) {
    if (catalog_step_hook) catalog_step_hook(s);
}

// ---------------------------------------------------------------- SQLite helpers

struct Statement {
    sqlite3_stmt* s = nullptr;
    std::vector<sqlite3_stmt*>* spare = nullptr;
    explicit Statement(const char* sql) {
        if (!index_state.db) return;
        spare = &index_state.spare[sql];
        if (!spare->empty()) {
            s = spare->back();
            spare->pop_back();
        } else {
            sqlite3_prepare_v3(index_state.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr);
        }
    }
    ~Statement() {
        if (!s) return;
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        spare->push_back(s);
    }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(s, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(s, i, v);
        return *this;
    }
    bool row() { return s && sqlite3_step(s) == SQLITE_ROW; }
    bool done() { return s && sqlite3_step(s) == SQLITE_DONE; }
    std::string text(int i) const {
        const unsigned char* t = sqlite3_column_text(s, i);
        return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : "";
    }
    int64_t integer(int i) const { return sqlite3_column_int64(s, i); }
};

bool exec(const char* sql) { return index_state.db && sqlite3_exec(index_state.db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

struct Transaction {
    bool ok = false;
    // A write transaction, taken at once; or a read's snapshot.
    explicit Transaction(bool write = true) { ok = exec(write ? "BEGIN IMMEDIATE" : "BEGIN"); }
    bool commit() {
        if (!ok) return false;
        ok = false;
        return exec("COMMIT");
    }
    ~Transaction() {
        if (ok) exec("ROLLBACK");
    }
};

std::string meta(const char* key) {
    Statement q("SELECT value FROM meta WHERE key = ?");
    q.bind(1, std::string(key));
    return q.row() ? q.text(0) : "";
}
bool set_meta(const char* key, const std::string& value) {
    return Statement("INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)").bind(1, std::string(key)).bind(2, value).done();
}

// ---------------------------------------------------------------- the gallery

int64_t ns_of(const struct timespec& t) { return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }
int64_t now_ns() {
    struct timespec t {};
    clock_gettime(CLOCK_REALTIME, &t);
    return ns_of(t);
}

struct OnDisk {
    uint32_t number = 0;
    bool pending = false;
    std::string name;
    int64_t size = 0, mtime = 0;
};

// "12" or "12.NEW" in any case; 0 for anything else.
uint32_t number_of(const char* name, bool* pending) {
    uint32_t n = 0;
    int digits = 0;
    for (; std::isdigit(uint8_t(name[digits])) && digits < 5; digits++) n = n * 10 + uint32_t(name[digits] - '0');
    if (digits == 0 || digits > 4 || name[0] == '0') return 0;
    *pending = name[digits] != 0;
    if (*pending && strcasecmp(name + digits, ".NEW") != 0) return 0;
    return n;
}

// The pictures as the door counts them: 1, 2, ... up to the first missing
// number; and every n.NEW.  Exact names win over other cases, as the door's
// look-ups do.
std::vector<OnDisk> gallery_pieces(std::string* dat_name) {
    std::map<std::pair<uint32_t, bool>, OnDisk> found;
    DIR* d = opendir(".");
    if (!d) return {};
    while (struct dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, "ANSI.DAT") == 0 && (dat_name->empty() || std::strcmp(e->d_name, "ANSI.DAT") == 0))
            *dat_name = e->d_name;
        bool pending = false;
        uint32_t n = number_of(e->d_name, &pending);
        if (n == 0) continue;
        auto key = std::make_pair(n, pending);
        auto it = found.find(key);
        bool exact = !pending || std::strcmp(e->d_name + std::strlen(e->d_name) - 4, ".NEW") == 0;
        if (it != found.end() && !exact) continue;
        struct stat st {};
        if (lstat(e->d_name, &st) != 0 || !S_ISREG(st.st_mode)) continue;
        found[key] = OnDisk{n, pending, e->d_name, int64_t(st.st_size), ns_of(st.st_mtim)};
    }
    closedir(d);
    std::vector<OnDisk> pieces;
    uint32_t count = 0;
    while (found.count({count + 1, false})) count++;
    for (auto& [key, p] : found)
        if (p.number >= 2 && (p.pending || p.number <= count)) pieces.push_back(p);
    return pieces;
}

std::string read_file(const std::string& name) {
    std::string bytes;
    FILE* f = std::fopen(name.c_str(), "rbe");
    if (!f) return bytes;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    std::fclose(f);
    return bytes;
}

std::string stamp_of(const char* name) {
    struct stat st {};
    if (stat(name, &st) != 0) return "none";
    int64_t t = ns_of(st.st_mtim);
    // Too fresh to trust: something may change again within the same tick of the clock.
    if (now_ns() - t < kStampTrustNs) return "fresh";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(t);
}

std::string time_text(const CatalogTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", t.year % 10000, t.month % 100,
                  t.day % 100, t.hour % 100, t.minute % 100, t.second % 100);
    return text;
}

CatalogTime local_time(std::time_t at) {
    struct tm tm {};
    localtime_r(&at, &tm);
    return CatalogTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string now_text() { return time_text(catalog_clock ? catalog_clock() : local_time(std::time(nullptr))); }

// A piece the index finds when it is made came when its file was written
// (a copy, an upload and a rename all keep or set that time); never later
// than now, for a file from a clock that ran ahead.
std::string arrival_of_file(int64_t mtime_ns, const std::string& now) {
    std::string then = time_text(local_time(std::time_t(mtime_ns / 1'000'000'000)));
    return std::min(then, now);
}

std::string description_of(const std::string& records, uint32_t number) {
    size_t at = size_t(number - 2) * kRecordSize + kDescriptionAt;
    if (number < 2 || at + kDescriptionSize > records.size()) return "";
    const char* p = records.data() + at;
    std::string text(p, strnlen(p, kDescriptionSize));
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// ---------------------------------------------------------------- what the lists and searches read

const char* column_of(CatalogKind kind) {
    switch (kind) {
        case CatalogKind::artist:
            return "artist";
        case CatalogKind::group:
            return "grp";
        case CatalogKind::year:
            return "substr(date, 1, 4)";
        case CatalogKind::pack:
            return "pack";
    }
    return "artist";
}
constexpr CatalogKind kKinds[] = {CatalogKind::artist, CatalogKind::group, CatalogKind::year,
                                  CatalogKind::pack};

// One entry for "Artie" and "artie": the scene's names are not typed twice
// alike; the entry is named by the first spelling in byte order.  "+pending"
// keeps the planner on the name's index, which gives the groups in order.
std::string names_of(CatalogKind kind, const char* where) {
    std::string column = column_of(kind);
    return "INSERT INTO names(kind, folded, name, count) SELECT " + std::to_string(int(kind)) + ", lower(" +
           column + "), min(" + column + "), count(*) FROM pieces WHERE +pending = 0 AND " + column +
           " <> ''" + where + " GROUP BY lower(" + column + ")";
}

bool rebuild_names() {
    if (!exec("DELETE FROM names")) return false;
    for (CatalogKind kind : kKinds)
        if (!exec(names_of(kind, "").c_str())) return false;
    return true;
}

// The one entry of `name` (any case) made again.
bool refresh_name(CatalogKind kind, const std::string& name) {
    std::string where = std::string(" AND lower(") + column_of(kind) + ") = lower(?1)";
    return Statement("DELETE FROM names WHERE kind = ?1 AND folded = lower(?2)")
               .bind(1, int64_t(kind))
               .bind(2, name)
               .done() &&
           Statement(names_of(kind, where.c_str()).c_str()).bind(1, name).done();
}

// Whether the full-text index exists and holds every change (inside a transaction).
bool search_index_current() { return meta(kSearchIndexCurrent) == "1"; }

// The search texts of the pieces that need them (those whose texts changed,
// NULL), and their full-text rows: written here where this SQLite can,
// else the index is marked stale for a node that can to make again.
bool fill_search() {
    if (search_index_current()) {
        bool ok = true;
        if (index_state.full_text) {
            ok = exec(kDropStaleSearchRows) && exec(kAddSearchRows);
        } else {
            Statement q("SELECT 1 FROM pieces WHERE search IS NULL AND pending = 0 LIMIT 1");
            if (q.row()) ok = set_meta(kSearchIndexCurrent, "");
        }
        if (!ok) return false;
    }
    return exec(kFillSearch);
}

// A validated piece gone from the gallery.
bool forget_search_row(uint32_t number) {
    if (!search_index_current()) return true;
    if (!index_state.full_text) return set_meta(kSearchIndexCurrent, "");
    return Statement("DELETE FROM search_index WHERE rowid = ?").bind(1, int64_t(number)).done();
}

// The full-text index made from every piece's search text, when this SQLite
// has one and the index is missing or stale.
bool make_search_index() {
    if (!index_state.full_text || search_index_current()) return true;
    Transaction t;
    if (!t.ok) return false;
    if (search_index_current()) return true;  // another node made it meanwhile
    bool ok = exec("DROP TABLE IF EXISTS search_index") && exec(kMakeSearchIndex) &&
              exec("UPDATE pieces SET search = NULL WHERE pending = 0") && exec(kAddSearchRows) &&
              exec(kFillSearch) && set_meta(kSearchIndexCurrent, "1");
    step(3);
    return ok && t.commit();
}

// The text the full-text index holds for a search text, and looks for: every
// byte one character, so the trigram tokenizer (which reads UTF-8, and folds
// case beyond A to Z unless told not to) sees the bytes as they are.  ASCII
// stays itself; NUL and the bytes from 128 on become the private-use
// characters U+E000 + byte.  A to Z are lowered as SQLite's lower() does.
std::string fold_for_search(const unsigned char* text, size_t size) {
    std::string out;
    out.reserve(size);
    for (size_t i = 0; i < size; i++) {
        unsigned c = text[i];
        if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
        if (c != 0 && c < 0x80) {
            out += char(c);
            continue;
        }
        unsigned code = 0xE000 + c;
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
    return out;
}

void fold_function(sqlite3_context* context, int, sqlite3_value** args) {
    if (sqlite3_value_type(args[0]) == SQLITE_NULL) return sqlite3_result_null(context);
    const unsigned char* text = static_cast<const unsigned char*>(sqlite3_value_blob(args[0]));
    std::string folded = fold_for_search(text, size_t(sqlite3_value_bytes(args[0])));
    sqlite3_result_text(context, folded.data(), int(folded.size()), SQLITE_TRANSIENT);
}

// Whether this SQLite has FTS5 with a trigram tokenizer that can keep case
// (a scratch table in the connection's own temporary database says).
bool has_full_text() {
    if (catalog_without_search_index) return false;
    bool ok = exec("CREATE VIRTUAL TABLE temp.probe USING fts5(text, tokenize = 'trigram case_sensitive 1')");
    if (ok) exec("DROP TABLE temp.probe");
    return ok;
}

struct Row {
    uint32_t number = 0;
    bool pending = false;
    int64_t hash = 0, size = 0, mtime = 0;
    std::string description;
};

// Everything the index knows brought in line with the gallery, in one transaction.
bool full_sync() {
    std::string dat_name;
    std::vector<OnDisk> disk = gallery_pieces(&dat_name);
    std::string records = dat_name.empty() ? "" : read_file(dat_name);
    std::string dir_stamp = stamp_of("."), dat_stamp = dat_name.empty() ? "none" : stamp_of(dat_name.c_str());

    Transaction t;
    if (!t.ok) return false;
    // The index's first look at this gallery (made or made anew): what is
    // there already came before, in the order of its files' times.
    bool first = meta("dir").empty();
    if (first)
        std::stable_sort(disk.begin(), disk.end(),
                         [](const OnDisk& a, const OnDisk& b) { return a.mtime < b.mtime; });
    std::string now = now_text();
    bool pieces_changed = false;
    std::map<std::pair<uint32_t, bool>, Row> known;
    {
        Statement q("SELECT number, pending, hash, size, mtime, description FROM pieces");
        while (q.row()) {
            Row r{uint32_t(q.integer(0)), q.integer(1) != 0, q.integer(2), q.integer(3), q.integer(4), q.text(5)};
            known[{r.number, r.pending}] = r;
        }
    }
    int64_t sequence = std::atoll(meta("sequence").c_str());
    for (const OnDisk& p : disk) {
        auto it = known.find({p.number, p.pending});
        std::string description = description_of(records, p.number);
        if (it != known.end() && it->second.size == p.size && it->second.mtime == p.mtime) {
            if (it->second.description != description)
                Statement("UPDATE pieces SET description = ?, search = NULL WHERE number = ? AND pending = ?")
                    .bind(1, description).bind(2, p.number).bind(3, p.pending).done();
            known.erase(it);
            continue;
        }
        if (it != known.end()) known.erase(it);
        std::string bytes = read_file(p.name);
        int64_t hash = int64_t(art_bytes_hash(bytes));
        Sauce s = art_read_sauce(bytes);
        // What the index knew of these bytes under any number: pack, arrival.
        std::string pack, added;
        int64_t seq = 0;
        {
            Statement q("SELECT pack, added, sequence FROM facts WHERE hash = ?");
            q.bind(1, hash);
            if (q.row()) {
                pack = q.text(0);
                added = q.text(1);
                seq = q.integer(2);
            }
        }
        if (seq == 0) {
            seq = ++sequence;
            added = first ? arrival_of_file(p.mtime, now) : now;
            Statement("INSERT OR REPLACE INTO facts(hash, pack, added, sequence) VALUES(?, '', ?, ?)")
                .bind(1, hash).bind(2, added).bind(3, seq).done();
        }
        bool ok = Statement("INSERT OR REPLACE INTO pieces(number, pending, hash, size, mtime, title, artist, grp,"
                            " date, font, flags, columns, rows, description, pack, added, sequence)"
                            " VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)")
                      .bind(1, p.number).bind(2, p.pending).bind(3, hash).bind(4, p.size).bind(5, p.mtime)
                      .bind(6, s.title).bind(7, s.author).bind(8, s.group).bind(9, s.date).bind(10, s.font)
                      .bind(11, s.flags).bind(12, art_sauce_columns(s)).bind(13, art_sauce_rows(s))
                      .bind(14, description).bind(15, pack).bind(16, added).bind(17, seq)
                      .done();
        if (!ok) return false;
        pieces_changed = true;
        step(1);
    }
    for (const auto& [key, row] : known) {
        if (!Statement("DELETE FROM pieces WHERE number = ? AND pending = ?")
                 .bind(1, key.first)
                 .bind(2, key.second)
                 .done() ||
            (!key.second && !forget_search_row(key.first)))
            return false;
        pieces_changed = true;
    }
    bool ok = fill_search() && (!pieces_changed || rebuild_names()) &&
              set_meta("sequence", std::to_string(sequence)) && set_meta("dir", dir_stamp) &&
              set_meta("dat", dat_stamp) && set_meta("dat_name", dat_name);
    step(2);
    return ok && t.commit();
}

bool on_network_file_system() {
    struct statfs fs {};
    return statfs(".", &fs) == 0 && fs.f_type == kNfsMagic;
}

int schema_version() {
    Statement q("PRAGMA user_version");
    return q.row() ? int(q.integer(0)) : -1;
}

bool migrate() {
    int version = schema_version();
    if (version < 0 || version > kSchemaVersion) return false;
    for (int v = version; v < kSchemaVersion; v++) {
        Transaction t;
        if (!t.ok || !exec(kSchema[v]) || (v + 1 >= kSearchVersion && !fill_search()) ||
            (v + 1 >= kNamesVersion && !rebuild_names()))
            return false;
        char pragma[40];
        std::snprintf(pragma, sizeof pragma, "PRAGMA user_version = %d", v + 1);
        if (!exec(pragma) || !t.commit()) return false;
    }
    return true;
}

bool open_file() {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(kCatalogFile, &index_state.db, flags, nullptr) != SQLITE_OK) return false;
    sqlite3_busy_timeout(index_state.db, kBusyMs);
    // The WAL and its shared memory stay when the last node closes: their
    // coming and going would touch the gallery directory's time, which tells
    // every open that the gallery changed.
    int persist = 1;
    sqlite3_file_control(index_state.db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    if (!exec(on_network_file_system() ? "PRAGMA journal_mode = DELETE" : "PRAGMA journal_mode = WAL")) return false;
    if (sqlite3_create_function_v2(index_state.db, "glyphora_fold", 1,
                                   SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                   fold_function, nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    index_state.full_text = has_full_text();
    // The kept WAL is emptied when the last node closes, so what lies in the
    // gallery is the index file alone (a damaged one is then seen as such).
    return exec("PRAGMA synchronous = NORMAL") && exec("PRAGMA journal_size_limit = 0") && migrate() &&
           make_search_index();
}

void close_file() {
    for (auto& [sql, statements] : index_state.spare)
        for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    index_state.spare.clear();
    if (index_state.db) sqlite3_close_v2(index_state.db);
    index_state.db = nullptr;
}

// A damaged index is put aside (the sysop may look at it) and made anew.
bool make_anew() {
    close_file();
    std::string aside = std::string(kCatalogFile) + ".bad";
    if (std::rename(kCatalogFile, aside.c_str()) != 0 && errno != ENOENT) unlink(kCatalogFile);
    for (const char* tail : {"-wal", "-shm"}) unlink((std::string(kCatalogFile) + tail).c_str());
    return open_file();
}

CatalogPiece piece_of(const Statement& q) {
    CatalogPiece p;
    p.number = uint32_t(q.integer(0));
    p.pending = q.integer(1) != 0;
    p.hash = uint64_t(q.integer(2));
    p.title = q.text(3);
    p.artist = q.text(4);
    p.group = q.text(5);
    p.date = q.text(6);
    p.font = q.text(7);
    p.flags = uint8_t(q.integer(8));
    p.columns = uint16_t(q.integer(9));
    p.rows = uint16_t(q.integer(10));
    p.description = q.text(11);
    p.pack = q.text(12);
    p.added = q.text(13);
    p.sequence = uint64_t(q.integer(14));
    p.views = uint32_t(q.integer(15));
    return p;
}

std::vector<uint32_t> numbers(Statement& q) {
    std::vector<uint32_t> out;
    while (q.row()) out.push_back(uint32_t(q.integer(0)));
    return out;
}

}  // namespace

// ---------------------------------------------------------------- open and sync

bool catalog_open(std::string* notice) {
    if (index_state.db) return true;
    struct stat st {};
    bool existed = lstat(kCatalogFile, &st) == 0;
    if (existed && S_ISLNK(st.st_mode)) {
        *notice = std::string(kCatalogFile) + " is a symbolic link: the index is off (remove the link)";
        return false;
    }
    if (!open_file() || !catalog_sync()) {
        int code = index_state.db ? sqlite3_errcode(index_state.db) : SQLITE_CANTOPEN;
        if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB || (existed && code == SQLITE_ERROR)) {
            if (make_anew() && catalog_sync()) {
                *notice = std::string(kCatalogFile) +
                          " was damaged and has been made anew from the gallery: callers' marks and views are lost";
                return true;
            }
        }
        *notice = std::string("the index ") + kCatalogFile + " cannot be used (" +
                  (index_state.db ? sqlite3_errmsg(index_state.db) : "cannot open") + "): the door goes on without it";
        close_file();
        return false;
    }
    if (!existed) *notice = std::string(kCatalogFile) + " was made from the gallery";
    return true;
}

void catalog_close() { close_file(); }
bool catalog_is_open() { return index_state.db != nullptr; }

bool catalog_sync() {
    if (!index_state.db) return false;
    // Nothing came or went since the index last looked: no picture is opened.
    std::string dir = meta("dir"), dat_name = meta("dat_name");
    std::string dat = meta("dat");
    if (!dir.empty() && dir != "fresh" && dir == stamp_of(".") && dat != "fresh" &&
        dat == (dat_name.empty() ? std::string("none") : stamp_of(dat_name.c_str())))
        return true;
    if (sqlite3_errcode(index_state.db) == SQLITE_CORRUPT || sqlite3_errcode(index_state.db) == SQLITE_NOTADB)
        return false;
    return full_sync();
}

// ---------------------------------------------------------------- changes

bool catalog_set_packs(const std::vector<uint32_t>& numbers, const std::string& pack) {
    if (numbers.empty()) return true;
    // One look at the gallery for all of them: each placement changed it, and
    // a sync a piece would read the whole gallery again each time.
    if (!catalog_sync()) return false;
    Transaction t;
    if (!t.ok) return false;
    std::vector<std::string> packs{pack};
    for (uint32_t number : numbers) {
        Statement q("SELECT hash FROM pieces WHERE number = ? ORDER BY pending LIMIT 1");
        q.bind(1, number);
        if (!q.row()) return false;
        int64_t hash = q.integer(0);
        {
            Statement old("SELECT DISTINCT pack FROM pieces WHERE hash = ?");
            old.bind(1, hash);
            while (old.row()) packs.push_back(old.text(0));
        }
        if (!Statement("UPDATE facts SET pack = ? WHERE hash = ?").bind(1, pack).bind(2, hash).done() ||
            !Statement("UPDATE pieces SET pack = ?, search = NULL WHERE hash = ?")
                 .bind(1, pack)
                 .bind(2, hash)
                 .done())
            return false;
    }
    if (!fill_search()) return false;
    std::sort(packs.begin(), packs.end());
    packs.erase(std::unique(packs.begin(), packs.end()), packs.end());
    for (const std::string& name : packs)
        if (!refresh_name(CatalogKind::pack, name)) return false;
    return t.commit();
}

bool catalog_set_pack(uint32_t number, const std::string& pack) { return catalog_set_packs({number}, pack); }

bool catalog_set_pack_cover(const std::string& pack, const std::string& cover) {
    Transaction t;
    Statement q("INSERT OR REPLACE INTO packs(name, cover) VALUES(?, ?)");
    if (q.s) sqlite3_bind_blob(q.s, 2, cover.data(), int(cover.size()), SQLITE_TRANSIENT);
    q.bind(1, pack);
    return t.ok && q.done() && t.commit();
}

bool catalog_count_view(uint32_t number, const CatalogCaller& caller, const std::string& call_id) {
    // One statement in a write transaction taken at once: a read first would
    // have to become a write, which another node's write can refuse for good.
    Transaction t;
    Statement q("INSERT OR IGNORE INTO views(hash, user_number, name, call_id)"
                " SELECT hash, ?, ?, ? FROM pieces WHERE number = ? AND pending = 0");
    q.bind(1, caller.user_number).bind(2, caller.name).bind(3, call_id).bind(4, number);
    return t.ok && q.done() && sqlite3_changes(index_state.db) >= 0 && t.commit();
}

// ---------------------------------------------------------------- questions

namespace {
const char kPieceColumns[] =
    "SELECT number, pending, p.hash, title, artist, grp, date, font, flags, columns, rows, description, pack, added,"
    " sequence, (SELECT count(*) FROM views v WHERE v.hash = p.hash) FROM pieces p ";
}

bool catalog_piece(uint32_t number, CatalogPiece* out) {
    Statement q((std::string(kPieceColumns) + "WHERE number = ? ORDER BY pending LIMIT 1").c_str());
    q.bind(1, number);
    if (!q.row()) return false;
    *out = piece_of(q);
    return true;
}

std::vector<CatalogPiece> catalog_pieces(const std::vector<uint32_t>& numbers) {
    std::vector<CatalogPiece> out;
    if (numbers.empty()) return out;
    std::string sql = std::string(kPieceColumns) + "WHERE number IN (?";
    for (size_t i = 1; i < numbers.size(); i++) sql += ",?";
    Statement q((sql + ") ORDER BY number, pending").c_str());
    for (size_t i = 0; i < numbers.size(); i++) q.bind(int(i + 1), int64_t(numbers[i]));
    while (q.row())
        if (out.empty() || out.back().number != uint32_t(q.integer(0))) out.push_back(piece_of(q));
    return out;
}

std::vector<CatalogEntry> catalog_list_page(CatalogKind kind, size_t first, size_t count) {
    Statement q("SELECT name, count FROM names WHERE kind = ? ORDER BY folded LIMIT ? OFFSET ?");
    q.bind(1, int64_t(kind)).bind(2, count > size_t(INT64_MAX) ? -1 : int64_t(count)).bind(3, int64_t(first));
    std::vector<CatalogEntry> out;
    while (q.row()) out.push_back({q.text(0), uint32_t(q.integer(1))});
    return out;
}

std::vector<CatalogEntry> catalog_list(CatalogKind kind) { return catalog_list_page(kind, 0, SIZE_MAX); }

std::vector<uint32_t> catalog_pieces_of(CatalogKind kind, const std::string& name) {
    Statement q(("SELECT number FROM pieces WHERE pending = 0 AND lower(" + std::string(column_of(kind)) +
                 ") = lower(?) ORDER BY number").c_str());
    q.bind(1, name);
    return numbers(q);
}

std::vector<uint32_t> catalog_search_page(const std::string& text, uint32_t after, size_t count) {
    if (text.empty() || count == 0) return {};
    int64_t limit = count > size_t(INT64_MAX) ? -1 : int64_t(count);
    // The full-text index finds three characters or more; it is read only
    // while it holds every change, which this read sees in one snapshot.
    Transaction read(false);
    if (index_state.full_text && text.size() >= kTrigram && search_index_current()) {
        // One phrase in quotes, its quotes doubled: the query language's
        // literal form, whatever the caller typed.
        std::string phrase = "\"";
        for (char c : fold_for_search(reinterpret_cast<const unsigned char*>(text.data()), text.size()))
            phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
        phrase += '"';
        Statement q(
            "SELECT rowid FROM search_index WHERE search_index MATCH ?1 AND rowid > ?2 ORDER BY rowid LIMIT "
            "?3");
        q.bind(1, phrase).bind(2, int64_t(after)).bind(3, limit);
        return numbers(q);
    }
    // Bytes against bytes: as text, instr() steps over what it takes for
    // UTF-8 continuation bytes, which in CP437 are letters such as é.
    Statement q(
        "SELECT number FROM pieces WHERE +pending = 0 AND number > ?2 AND"
        " instr(CAST(search AS BLOB), CAST(lower(?1) AS BLOB)) > 0 ORDER BY number LIMIT ?3");
    q.bind(1, text).bind(2, int64_t(after)).bind(3, limit);
    return numbers(q);
}

std::vector<uint32_t> catalog_search(const std::string& text) {
    return catalog_search_page(text, 0, SIZE_MAX);
}

std::vector<uint32_t> catalog_validated() {
    Statement q("SELECT number FROM pieces WHERE pending = 0 ORDER BY number");
    return numbers(q);
}

std::vector<uint32_t> catalog_most_viewed(size_t count) {
    Statement q("SELECT number FROM pieces p WHERE pending = 0 ORDER BY"
                " (SELECT count(*) FROM views v WHERE v.hash = p.hash) DESC, number LIMIT ?");
    q.bind(1, int64_t(count));
    return numbers(q);
}

std::vector<uint32_t> catalog_newest(size_t count) {
    Statement q("SELECT number FROM pieces WHERE pending = 0 ORDER BY sequence DESC, number DESC LIMIT ?");
    q.bind(1, int64_t(count));
    return numbers(q);
}

std::string catalog_pack_cover(const std::string& pack) {
    Statement q("SELECT cover FROM packs WHERE name = ?");
    q.bind(1, pack);
    if (!q.row()) return "";
    const void* blob = sqlite3_column_blob(q.s, 0);
    return blob ? std::string(static_cast<const char*>(blob), size_t(sqlite3_column_bytes(q.s, 0))) : "";
}

std::vector<std::pair<uint32_t, std::string>> catalog_packs_by_number() {
    std::vector<std::pair<uint32_t, std::string>> out;
    Statement q("SELECT number, pack FROM pieces WHERE pending = 0 AND pack <> '' ORDER BY number");
    while (q.row()) out.push_back({uint32_t(q.integer(0)), q.text(1)});
    return out;
}

// ---------------------------------------------------------------- callers

CatalogVisit catalog_visit(const CatalogCaller& caller) {
    CatalogVisit v;
    Statement q("SELECT last_date, mark FROM callers WHERE user_number = ? AND name = ?");
    q.bind(1, caller.user_number).bind(2, caller.name);
    if (q.row()) {
        v.known = true;
        v.last_date = q.text(0);
        v.mark = uint64_t(q.integer(1));
    }
    return v;
}

bool catalog_start_visit(const CatalogCaller& caller, const std::string& today, const std::string& board_last_date) {
    Transaction t;
    if (!t.ok) return false;
    CatalogVisit v = catalog_visit(caller);
    if (v.known)
        return Statement("UPDATE callers SET last_date = ? WHERE user_number = ? AND name = ?")
                   .bind(1, today).bind(2, caller.user_number).bind(3, caller.name).done() && t.commit();
    // First visit: what arrived after the board's last call counts as new; nothing without one.
    int64_t mark = 0;
    if (board_last_date.size() == 8) {
        std::string before = board_last_date.substr(0, 4) + "-" + board_last_date.substr(4, 2) + "-" +
                             board_last_date.substr(6, 2) + " 99";
        Statement q("SELECT coalesce(max(sequence), 0) FROM facts WHERE added < ?");
        q.bind(1, before);
        if (q.row()) mark = q.integer(0);
    } else {
        Statement q("SELECT coalesce(max(sequence), 0) FROM facts");
        if (q.row()) mark = q.integer(0);
    }
    return Statement("INSERT INTO callers(user_number, name, last_date, mark) VALUES(?, ?, ?, ?)")
               .bind(1, caller.user_number).bind(2, caller.name).bind(3, today).bind(4, mark).done() && t.commit();
}

std::vector<uint32_t> catalog_new_since(const CatalogCaller& caller) {
    CatalogVisit v = catalog_visit(caller);
    Statement q("SELECT number FROM pieces WHERE pending = 0 AND sequence > ? ORDER BY sequence");
    q.bind(1, int64_t(v.mark));
    return numbers(q);
}

bool catalog_mark_shown(const CatalogCaller& caller, uint32_t number) {
    // max(): a second node of the same caller that showed less never moves the mark back.
    return Statement("UPDATE callers SET mark = max(mark, (SELECT sequence FROM pieces WHERE number = ? AND pending = 0))"
                     " WHERE user_number = ? AND name = ? AND"
                     " EXISTS (SELECT 1 FROM pieces WHERE number = ? AND pending = 0)")
        .bind(1, number).bind(2, caller.user_number).bind(3, caller.name).bind(4, number).done();
}
