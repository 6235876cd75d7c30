// The art numbers on disk: which art files n and which uploads n.NEW (in any
// case of NEW) the gallery directory holds, and how many hidden copies are
// under way there, taken from one read of the directory instead of a lookup
// per number, and kept for as long as the directory provably still stands as
// it was read.
//
// Conventions:
// - An art file is an entry named with n's "%u" text, n >= 1 (a digit-only
//   name has no other spelling); an upload is one whose name folds to
//   "%u.NEW" (the file services find it in any case).  Any kind of entry
//   counts, as for dos_exists.
// - The numbers are proven current by the directory's identity and change
//   stamps: every change of an entry restamps it.  A stamp proves nothing
//   while a later change could still get the same one (file systems stamp
//   from a coarse clock): the numbers are only trusted across calls once the
//   file system's clock has been seen beyond the stamp.  Inside one hold of
//   the gallery lock an unchanged stamp is enough, since no node of this
//   gallery changes the art files then.
// - Every node keeps what it knows in GLYPHORA.LCK, written only under the
//   gallery lock, so that a node that places a picture hands the numbers on
//   instead of making the next one read the directory.  The record is a
//   cache: a checksum guards it, anything that does not match is ignored and
//   the directory read again.  The numbers of a placement made under the lock
//   are added to it; any other change (a shell's rm, the record editor, an
//   upload's copy, another node's files) shows as a new stamp and makes the
//   next reader read the directory.
// - Stamps are trusted only on file systems that stamp on the spot
//   (DosStamp::local): on a network file system the directory is read every
//   time, as the door always did.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "gallery/gallery.h"

namespace {

const char kRecordMagic[8] = {'G', 'L', 'Y', 'N', 'U', 'M', 'S', '1'};
// A gallery whose numbers fall into more runs than this is read every time
// rather than written out at every placement.
constexpr size_t kMaxRuns = 4096;

using Runs = std::vector<std::pair<uint32_t, uint32_t>>;  // closed ranges, sorted, neither touching

struct Numbers {
    Runs plain, uploads;
    uint32_t hidden = 0;  // hidden copies present (at least this many may be)
    DosStamp stamp{};     // the directory when these were exact
    bool valid = false;   // taken at `stamp`
    bool settled = false; // and no later change can carry `stamp` again
    uint64_t hold = 0;    // the hold of the lock they were last made exact in (0: none)
    // The directory could not be read (searchable but not readable): every
    // question is a lookup of its name, as the door always did it.
    bool looked_up = false;
    uint64_t generation = 0;
    uint64_t serial = 0;
    uint32_t recent[kNumbersRecent] = {};
    bool recent_new[kNumbersRecent] = {};
};
Numbers numbers;

bool same_stamp(const DosStamp& a, const DosStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.mtime_s == b.mtime_s && a.mtime_ns == b.mtime_ns &&
           a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns;
}

// ---- runs

bool runs_hold(const Runs& r, uint32_t n) {
    auto it = std::upper_bound(r.begin(), r.end(), n,
                               [](uint32_t v, const std::pair<uint32_t, uint32_t>& run) { return v < run.first; });
    return it != r.begin() && std::prev(it)->second >= n;
}

void runs_add(Runs* r, uint32_t n) {
    if (runs_hold(*r, n)) return;
    auto it = std::upper_bound(r->begin(), r->end(), n,
                               [](uint32_t v, const std::pair<uint32_t, uint32_t>& run) { return v < run.first; });
    bool joins_before = it != r->begin() && std::prev(it)->second + 1 == n;
    bool joins_after = it != r->end() && n + 1 == it->first;
    if (joins_before && joins_after) {
        std::prev(it)->second = it->second;
        r->erase(it);
    } else if (joins_before) {
        std::prev(it)->second = n;
    } else if (joins_after) {
        it->first = n;
    } else {
        r->insert(it, {n, n});
    }
}

// Sorted numbers to runs.
Runs runs_of(std::vector<uint32_t>* v) {
    std::sort(v->begin(), v->end());
    Runs r;
    for (uint32_t n : *v) {
        if (!r.empty() && r.back().second >= n) continue;
        if (!r.empty() && r.back().second + 1 == n)
            r.back().second = n;
        else
            r.push_back({n, n});
    }
    return r;
}

// ---- reading the directory

// The number an art file's name stands for: "%u" of n >= 1, optionally
// followed by ".NEW" in any case (*upload).  0 for any other name.
uint32_t number_of_name(const char* name, bool* upload) {
    if (name[0] < '1' || name[0] > '9') return 0;
    uint64_t v = 0;
    size_t i = 0;
    for (; name[i] >= '0' && name[i] <= '9'; i++) {
        v = v * 10 + uint64_t(name[i] - '0');
        if (v > 0xFFFFFFFFULL) return 0;
    }
    if (name[i] == '\0') {
        *upload = false;
        return uint32_t(v);
    }
    if (!gallery_same_name(name + i, ".NEW")) return 0;
    *upload = true;
    return uint32_t(v);
}

struct ScanNames {
    std::vector<uint32_t> plain, uploads;
    uint32_t hidden = 0;
};

void take_name(void* ctx, const char* name) {
    ScanNames* s = static_cast<ScanNames*>(ctx);
    bool upload = false;
    if (uint32_t n = number_of_name(name, &upload))
        (upload ? s->uploads : s->plain).push_back(n);
    else if (dos_is_hidden_copy(name))
        s->hidden++;
}

// The history the numbers carry starts at a read of the directory and goes
// on through the placements added to it; it is named after the stamp of that
// read, which no later change of the directory can have.
uint64_t generation_of(const DosStamp& at) {
    uint64_t g = 1469598103934665603ULL;
    for (uint64_t v : {at.dev, at.ino, uint64_t(at.mtime_s), uint64_t(at.mtime_ns), uint64_t(at.ctime_s),
                       uint64_t(at.ctime_ns)})
        g = (g ^ v) * 1099511628211ULL;
    return g != 0 ? g : 1;
}

// One read of the directory, stamped with how it looked just before.
bool scan(const DosStamp& before) {
    ScanNames s;
    if (dos_list_names("", take_name, &s) != 0) return false;
    numbers.plain = runs_of(&s.plain);
    numbers.uploads = runs_of(&s.uploads);
    numbers.hidden = s.hidden;
    numbers.stamp = before;
    numbers.valid = true;
    numbers.hold = gallery_lock_handle() >= 0 ? gallery_lock_hold() : 0;
    numbers.settled = false;
    numbers.generation = generation_of(before);
    numbers.serial = 0;
    std::memset(numbers.recent, 0, sizeof numbers.recent);
    std::memset(numbers.recent_new, 0, sizeof numbers.recent_new);
    return true;
}

// ---- the record in GLYPHORA.LCK
//
// magic[8] | u32 length of the body | u32 settled | u64 checksum of the body |
// body: the stamp, generation, serial, recent numbers and their kinds, hidden,
// the run counts, the runs.  In this machine's byte order: only nodes on one
// local file system ever read it.

struct Writer {
    std::vector<char> bytes;
    template <class T>
    void put(const T& v) {
        const char* p = reinterpret_cast<const char*>(&v);
        bytes.insert(bytes.end(), p, p + sizeof v);
    }
};

struct Reader {
    const char* p;
    size_t left;
    template <class T>
    bool get(T* v) {
        if (left < sizeof *v) return false;
        std::memcpy(v, p, sizeof *v);
        p += sizeof *v;
        left -= sizeof *v;
        return true;
    }
};

constexpr size_t kHeaderBytes = 8 + 4 + 4 + 8;
constexpr long kSettledOffset = 12;

std::vector<char> record_body() {
    Writer w;
    const DosStamp& s = numbers.stamp;
    w.put(s.dev), w.put(s.ino), w.put(s.mtime_s), w.put(s.mtime_ns), w.put(s.ctime_s), w.put(s.ctime_ns);
    w.put(numbers.generation), w.put(numbers.serial);
    for (uint32_t n : numbers.recent) w.put(n);
    for (bool b : numbers.recent_new) w.put(uint8_t(b));
    w.put(numbers.hidden);
    w.put(uint32_t(numbers.plain.size())), w.put(uint32_t(numbers.uploads.size()));
    for (const Runs* r : {&numbers.plain, &numbers.uploads})
        for (const auto& [from, to] : *r) w.put(from), w.put(to);
    return w.bytes;
}

bool parse_body(const char* p, size_t n, Numbers* out) {
    Reader r{p, n};
    DosStamp& s = out->stamp;
    if (!r.get(&s.dev) || !r.get(&s.ino) || !r.get(&s.mtime_s) || !r.get(&s.mtime_ns) || !r.get(&s.ctime_s) ||
        !r.get(&s.ctime_ns) || !r.get(&out->generation) || !r.get(&out->serial))
        return false;
    for (uint32_t& v : out->recent)
        if (!r.get(&v)) return false;
    for (bool& b : out->recent_new) {
        uint8_t v = 0;
        if (!r.get(&v)) return false;
        b = v != 0;
    }
    uint32_t plain = 0, uploads = 0;
    if (!r.get(&out->hidden) || !r.get(&plain) || !r.get(&uploads)) return false;
    if (size_t(plain) + uploads > kMaxRuns || r.left != (size_t(plain) + uploads) * 8) return false;
    for (auto [count, runs] : {std::pair{plain, &out->plain}, std::pair{uploads, &out->uploads}}) {
        runs->clear();
        for (uint32_t i = 0; i < count; i++) {
            uint32_t from = 0, to = 0;
            r.get(&from), r.get(&to);
            if (from == 0 || to < from || (!runs->empty() && from <= runs->back().second + 1)) return false;
            runs->push_back({from, to});
        }
    }
    return true;
}

// The record from an open lock file; false when there is none whole.
bool read_record(int h, Numbers* out) {
    char header[kHeaderBytes];
    if (dos_seek(h, 0, SEEK_SET) != 0 || dos_read(h, header, sizeof header) != long(sizeof header)) return false;
    if (std::memcmp(header, kRecordMagic, sizeof kRecordMagic) != 0) return false;
    uint32_t length = 0, settled = 0;
    uint64_t sum = 0;
    std::memcpy(&length, header + 8, 4);
    std::memcpy(&settled, header + 12, 4);
    std::memcpy(&sum, header + 16, 8);
    if (length > kMaxRuns * 8 + 1024) return false;
    std::vector<char> body(length);
    if (dos_read(h, body.data(), length) != long(length) || gallery_lock_checksum(body.data(), length) != sum) return false;
    if (!parse_body(body.data(), length, out)) return false;
    out->valid = true;
    out->settled = settled == 1;
    return true;
}

// Writes the numbers into the held lock file, and marks them settled when
// the file's own new stamp shows the file system's clock already beyond the
// directory's: a later change then gets a later stamp.  Numbers in too many
// runs leave no record (any old one is spoilt).
void write_record(int h) {
    numbers.settled = false;
    std::vector<char> body;
    if (numbers.plain.size() + numbers.uploads.size() <= kMaxRuns) body = record_body();
    Writer w;
    for (char c : kRecordMagic) w.put(c);
    w.put(uint32_t(body.size()));
    w.put(uint32_t(0));
    w.put(gallery_lock_checksum(body.data(), body.size()));
    w.bytes.insert(w.bytes.end(), body.begin(), body.end());
    if (body.empty()) std::memset(w.bytes.data(), 0, sizeof kRecordMagic);
    // Looked at first: a file system that stamps coarsely until a stamp has
    // been looked at then stamps the write below from its fine clock.
    DosStamp file;
    dos_handle_stamp(h, &file);
    if (dos_seek(h, 0, SEEK_SET) != 0 || dos_write(h, w.bytes.data(), w.bytes.size()) != long(w.bytes.size()))
        return;
    if (body.empty()) return;
    // The file system's clock, as the lock file's new stamp shows it, must be
    // beyond the directory's stamp; a file system that hands out the same
    // fine stamp to changes in a row gives a later one to a second write
    // once the first has been looked at.
    const DosStamp& d = numbers.stamp;
    uint32_t zero = 0;
    for (int look = 0;; look++) {
        if (dos_handle_stamp(h, &file) != 0 || !file.local) return;
        if (gallery_time_later(file.mtime_s, file.mtime_ns, d.mtime_s, d.mtime_ns) &&
            gallery_time_later(file.mtime_s, file.mtime_ns, d.ctime_s, d.ctime_ns))
            break;
        if (look == 1) return;
        if (dos_seek(h, kSettledOffset, SEEK_SET) != kSettledOffset || dos_write(h, &zero, sizeof zero) != long(sizeof zero))
            return;
    }
    uint32_t one = 1;
    if (dos_seek(h, kSettledOffset, SEEK_SET) == kSettledOffset && dos_write(h, &one, sizeof one) == long(sizeof one))
        numbers.settled = true;
}

// The numbers kept in memory or in the lock file, when they are those of
// the directory as it stands at `now`; held: inside a hold of the lock.
bool take_kept(const DosStamp& now, bool held, int lock_handle) {
    bool this_hold = held && numbers.hold == gallery_lock_hold();
    if (numbers.valid && same_stamp(numbers.stamp, now) && (numbers.settled || this_hold)) return true;
    int h = lock_handle;
    if (h < 0) h = dos_open(kGalleryLockFile, DosAccess::read, DosShare::deny_none);
    if (h < 0) return false;
    Numbers from_file;
    bool got = read_record(h, &from_file) && same_stamp(from_file.stamp, now) && from_file.settled;
    if (h != lock_handle) dos_close(h);
    if (got) {
        numbers = from_file;
        numbers.hold = held ? gallery_lock_hold() : 0;
    }
    return got;
}

}  // namespace

// ---------------------------------------------------------------- current numbers

void gallery_numbers_refresh() {
    DosStamp now;
    bool stamped = dos_stamp(".", &now) == 0 && now.local;
    int held = gallery_lock_handle();
    if (stamped && take_kept(now, held >= 0, held)) return;
    numbers.valid = false;
    numbers.looked_up = false;
    if (!scan(now)) {
        numbers.plain.clear();
        numbers.uploads.clear();
        numbers.hidden = 0;
        numbers.looked_up = true;
        return;
    }
    if (!stamped) {
        numbers.valid = false;  // good for this answer only
        return;
    }
    // Handed on when the lock is ours or free this instant; a count never
    // waits for another node, and never makes a lock file.
    if (held >= 0) {
        write_record(held);
    } else if (gallery_try_lock_data()) {
        // Unless another node changed the directory since it was read.
        DosStamp still;
        if (dos_stamp(".", &still) == 0 && same_stamp(still, now)) write_record(gallery_lock_handle());
        gallery_unlock_data();
    }
}

bool gallery_art_present(uint32_t n) {
    if (numbers.looked_up) return dos_exists(gallery_art_name(n, false).c_str());
    return runs_hold(numbers.plain, n);
}

bool gallery_upload_present(uint32_t n) {
    if (numbers.looked_up) return dos_exists(gallery_art_name(n, true).c_str());
    return runs_hold(numbers.uploads, n);
}

uint32_t gallery_numbers_count() {
    if (numbers.looked_up) {
        uint32_t n = 0;
        while (gallery_art_present(n + 1)) n++;
        return n;
    }
    if (numbers.plain.empty() || numbers.plain.front().first != 1) return 0;
    return numbers.plain.front().second;
}

uint32_t gallery_numbers_free_from(uint32_t n) {
    if (numbers.looked_up) {
        while (gallery_art_present(n) || gallery_upload_present(n)) n++;
        return n;
    }
    // Each step leaves a run of one kind, so this ends after a few.
    for (;;) {
        bool moved = false;
        for (const Runs* r : {&numbers.plain, &numbers.uploads}) {
            auto it = std::upper_bound(r->begin(), r->end(), n,
                                       [](uint32_t v, const std::pair<uint32_t, uint32_t>& run) { return v < run.first; });
            if (it != r->begin() && std::prev(it)->second >= n) {
                n = std::prev(it)->second + 1;
                moved = true;
            }
        }
        if (!moved) return n;
    }
}

bool gallery_numbers_hidden_copies() { return !numbers.valid || numbers.hidden > 0; }

// ---------------------------------------------------------------- changes made under the lock

bool gallery_numbers_unchanged() {
    if (!numbers.valid || gallery_lock_handle() < 0) return false;
    DosStamp now;
    return dos_stamp(".", &now) == 0 && now.local && same_stamp(numbers.stamp, now);
}

void gallery_numbers_changed(bool unchanged_before, const NumbersChange& change) {
    int h = gallery_lock_handle();
    DosStamp now;
    if (!unchanged_before || h < 0 || dos_stamp(".", &now) != 0) {
        numbers.valid = false;
        return;
    }
    if (change.placed != 0) {
        runs_add(change.as_new ? &numbers.uploads : &numbers.plain, change.placed);
        numbers.serial++;
        numbers.recent[numbers.serial % kNumbersRecent] = change.placed;
        numbers.recent_new[numbers.serial % kNumbersRecent] = change.as_new;
    }
    if (change.copies > 0) numbers.hidden += uint32_t(change.copies);
    if (change.copies < 0) numbers.hidden -= std::min(numbers.hidden, uint32_t(-change.copies));
    numbers.stamp = now;
    numbers.hold = gallery_lock_hold();
    write_record(h);
}

uint64_t gallery_numbers_generation() { return numbers.valid ? numbers.generation : 0; }

uint64_t gallery_numbers_serial() { return numbers.serial; }

bool gallery_numbers_placed_at(uint64_t serial, uint32_t* n, bool* as_new) {
    if (serial == 0 || serial > numbers.serial || numbers.serial - serial >= kNumbersRecent) return false;
    *n = numbers.recent[serial % kNumbersRecent];
    *as_new = numbers.recent_new[serial % kNumbersRecent];
    return *n != 0;
}
