// An index as the first released layout of GLYPHORA.IDX left it (schema
// version 1: no search texts, no name indexes, no summary, no full-text
// index), made from the gallery in a directory the way that code made it:
// every piece's SAUCE facts and record's description, arrivals in number
// order at `added`, and the gallery's stamps, so that an open finds it in
// line and only the migration brings it up to date.  `extra` is SQL the test
// adds (callers, marks, views, packs): fixed texts of the test's own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "art/hash.h"
#include "art/sauce.h"

namespace older_index {

inline const char kVersion1Schema[] =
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
    "CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);";

inline std::string slurp(const std::string& path) {
    std::string bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

inline std::string stamp(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "none";
    return std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
           std::to_string(int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
}

// Back to a fixed old time: stamps that new are not trusted, and the index
// would look again; the same time after the WAL went keeps the stamp.
inline void age(const std::string& path) {
    struct timespec times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline bool make_version_1(const std::string& dir, const std::string& added,
                           const std::vector<std::string>& extra) {
    std::string records = slurp(dir + "/ANSI.DAT");
    std::map<uint32_t, std::string> files;  // validated pieces, 2 up to the first gap
    for (uint32_t n = 2; n < 10000; n++) {
        struct stat st {};
        if (stat((dir + "/" + std::to_string(n)).c_str(), &st) != 0) break;
        files[n] = dir + "/" + std::to_string(n);
    }
    sqlite3* db = nullptr;
    if (sqlite3_open((dir + "/GLYPHORA.IDX").c_str(), &db) != SQLITE_OK) return false;
    bool ok = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, kVersion1Schema, nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* piece = nullptr;
    sqlite3_stmt* fact = nullptr;
    ok =
        ok &&
        sqlite3_prepare_v2(
            db,
            "INSERT INTO pieces(number, pending, hash, size, mtime, title, artist, grp, date, font,"
            " flags, columns, rows, description, pack, added, sequence)"
            " VALUES(?,0,?,?,?,?,?,?,?,?,?,?,?,?,'',?,?)",
            -1, &piece, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO facts(hash, pack, added, sequence) VALUES(?, '', ?, ?)",
                           -1, &fact, nullptr) == SQLITE_OK;
    int64_t sequence = 0;
    for (const auto& [n, path] : files) {
        if (!ok) break;
        std::string bytes = slurp(path);
        struct stat st {};
        stat(path.c_str(), &st);
        Sauce s = art_read_sauce(bytes);
        size_t at = size_t(n - 2) * 111 + 5;
        std::string description = at + 64 <= records.size()
                                      ? std::string(records.data() + at, strnlen(records.data() + at, 64))
                                      : "";
        while (!description.empty() && description.back() == ' ') description.pop_back();
        int64_t hash = int64_t(art_bytes_hash(bytes));
        sequence++;
        auto text = [](sqlite3_stmt* q, int i, const std::string& v) {
            sqlite3_bind_text(q, i, v.data(), int(v.size()), SQLITE_TRANSIENT);
        };
        sqlite3_bind_int64(piece, 1, n);
        sqlite3_bind_int64(piece, 2, hash);
        sqlite3_bind_int64(piece, 3, st.st_size);
        sqlite3_bind_int64(piece, 4, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
        text(piece, 5, s.title);
        text(piece, 6, s.author);
        text(piece, 7, s.group);
        text(piece, 8, s.date);
        text(piece, 9, s.font);
        sqlite3_bind_int64(piece, 10, s.flags);
        sqlite3_bind_int64(piece, 11, art_sauce_columns(s));
        sqlite3_bind_int64(piece, 12, art_sauce_rows(s));
        text(piece, 13, description);
        text(piece, 14, added);
        sqlite3_bind_int64(piece, 15, sequence);
        sqlite3_bind_int64(fact, 1, hash);
        text(fact, 2, added);
        sqlite3_bind_int64(fact, 3, sequence);
        ok = sqlite3_step(piece) == SQLITE_DONE && sqlite3_step(fact) == SQLITE_DONE;
        sqlite3_reset(piece);
        sqlite3_reset(fact);
    }
    sqlite3_finalize(piece);
    sqlite3_finalize(fact);
    for (const std::string& sql : extra)
        ok = ok && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    age(dir);
    age(dir + "/ANSI.DAT");
    std::string meta = "INSERT INTO meta(key, value) VALUES('sequence', '" + std::to_string(sequence) +
                       "'), ('dir', '" + stamp(dir) + "'), ('dat', '" + stamp(dir + "/ANSI.DAT") +
                       "'), ('dat_name', 'ANSI.DAT')";
    ok = ok && sqlite3_exec(db, meta.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr) == SQLITE_OK &&
         sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    // Closing the last connection took the WAL away, which touched the directory.
    age(dir);
    return ok;
}

}  // namespace older_index
