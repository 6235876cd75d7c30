// Where each number's first record stands in ANSI.DAT, taken from one whole
// read of the file and kept for as long as the file provably stands as it
// was read, so that a search for a record (the listing's start, above all
// the newest picture's) costs one record's read however long the file is.
//
// Conventions:
// - What is kept answers exactly what a search from the first record
//   answers: the index of the first record whose number text is a given
//   number's plain decimal form ("%u"), or that none is.  Texts in any other
//   form (a leading zero or blank, no digits) are not kept: they are
//   searched for.  A file in the usual order (record i holding i + 2) keeps
//   one run; every gap or out-of-place record adds a run or two.
// - The file is proven unchanged by its identity, size and change stamps.
//   A stamp proves nothing while a later change could still get the same
//   one (file systems stamp from a coarse clock), so the read is made only
//   once a change of GLYPHORA.LCK, on the same file system, has been
//   stamped later than ANSI.DAT: whatever changes ANSI.DAT after that gives
//   it a new change stamp.  No writer has to tell anything: an old version,
//   the sysop's editor, a converter or a copy restamps the file as surely as
//   the door does, and what was kept is no longer used.
// - The read and the writing into GLYPHORA.LCK are made under the gallery
//   lock, taken only when it is free this instant: a search never waits for
//   another node.  The record there is a cache that other nodes take over;
//   a checksum guards it, and anything that does not match is ignored.  The
//   record found is still read and its number text compared.
// - Only file systems that stamp on the spot (DosStamp::local) are trusted.
#include <algorithm>
#include <cstring>
#include <vector>

#include "gallery/gallery.h"

namespace {

const char kMagic[8] = {'G', 'L', 'Y', 'R', 'E', 'C', 'S', '1'};
// Past the largest record the art numbers keep at the start of the file.
constexpr long kOffset = 65536;
constexpr long kRecord = long(sizeof(GalleryRecord));
// A file whose numbers fall into more runs than this is searched instead.
constexpr size_t kMaxRuns = 4096;
// Number texts fill at most the field: five digits.
constexpr uint32_t kValues = 100000;

struct Run {
    uint32_t value = 0, index = 0, length = 0;  // value + k first at record index + k, k < length
};

struct Kept {
    bool valid = false;
    DosStamp stamp{};
    bool scattered = false;  // too many runs: searched
    std::vector<Run> runs;   // by value, none overlapping
};
Kept kept;

bool same_file_state(const DosStamp& a, const DosStamp& b) {
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_s == b.mtime_s &&
           a.mtime_ns == b.mtime_ns && a.ctime_s == b.ctime_s && a.ctime_ns == b.ctime_ns;
}

// The value of a text that is a number's plain decimal form; 0 otherwise.
uint32_t plain_value(const char* text, size_t len) {
    if (len == 0 || len > sizeof(GalleryRecord::number) || text[0] < '1' || text[0] > '9') return 0;
    uint32_t v = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return 0;
        v = v * 10 + uint32_t(text[i] - '0');
    }
    return v;
}

const Run* run_of(const std::vector<Run>& runs, uint32_t v) {
    auto it = std::upper_bound(runs.begin(), runs.end(), v, [](uint32_t x, const Run& r) { return x < r.value; });
    if (it == runs.begin()) return nullptr;
    --it;
    return v - it->value < it->length ? &*it : nullptr;
}

// ---- the record in GLYPHORA.LCK
//
// magic[8] | u32 length of the body | u32 0 | u64 checksum of the body |
// body: dev, ino, size, mtime, ctime (seconds, nanoseconds), u32 scattered,
// u32 run count, the runs (value, index, length).  In this machine's byte
// order, as the numbers record.

constexpr size_t kHeaderBytes = 8 + 4 + 4 + 8;
constexpr size_t kFixedBody = 8 * 7 + 4 + 4;

template <class T>
char* put(char* at, const T& v) {
    std::memcpy(at, &v, sizeof v);
    return at + sizeof v;
}

template <class T>
T take(const char** p) {
    T v;
    std::memcpy(&v, *p, sizeof v);
    *p += sizeof v;
    return v;
}

void write_kept(int lock) {
    size_t length = kFixedBody + kept.runs.size() * 12;
    std::vector<char> bytes(kHeaderBytes + length);
    char* body = bytes.data() + kHeaderBytes;
    char* p = body;
    const DosStamp& s = kept.stamp;
    p = put(p, s.dev), p = put(p, s.ino);
    p = put(p, s.size), p = put(p, s.mtime_s), p = put(p, s.mtime_ns), p = put(p, s.ctime_s), p = put(p, s.ctime_ns);
    p = put(p, uint32_t(kept.scattered)), p = put(p, uint32_t(kept.runs.size()));
    for (const Run& r : kept.runs) p = put(p, r.value), p = put(p, r.index), p = put(p, r.length);
    p = put(bytes.data(), kMagic);
    p = put(p, uint32_t(length)), p = put(p, uint32_t(0)), put(p, gallery_lock_checksum(body, length));
    if (dos_seek(lock, kOffset, SEEK_SET) == kOffset) dos_write(lock, bytes.data(), bytes.size());
}

// What another node kept, when it is about the file as it stands at `now`.
bool read_kept(const DosStamp& now, Kept* out) {
    int h = gallery_lock_handle();
    bool own = h < 0;
    if (own) h = dos_open(kGalleryLockFile, DosAccess::read, DosShare::deny_none);
    if (h < 0) return false;
    char header[kHeaderBytes];
    std::vector<char> body;
    bool whole = dos_seek(h, kOffset, SEEK_SET) == kOffset &&
                 dos_read(h, header, sizeof header) == long(sizeof header) &&
                 std::memcmp(header, kMagic, sizeof kMagic) == 0;
    uint32_t length = 0;
    if (whole) {
        std::memcpy(&length, header + 8, 4);
        whole = length >= kFixedBody && length <= kFixedBody + kMaxRuns * 12;
    }
    if (whole) {
        body.resize(length);
        uint64_t sum = 0;
        std::memcpy(&sum, header + 16, 8);
        whole = dos_read(h, body.data(), length) == long(length) && gallery_lock_checksum(body.data(), length) == sum;
    }
    if (own) dos_close(h);
    if (!whole) return false;
    const char* p = body.data();
    DosStamp s{};
    s.dev = take<uint64_t>(&p);
    s.ino = take<uint64_t>(&p);
    s.size = take<int64_t>(&p);
    s.mtime_s = take<int64_t>(&p);
    s.mtime_ns = take<int64_t>(&p);
    s.ctime_s = take<int64_t>(&p);
    s.ctime_ns = take<int64_t>(&p);
    if (!same_file_state(s, now)) return false;
    uint32_t scattered = take<uint32_t>(&p), count = take<uint32_t>(&p);
    if (length != kFixedBody + size_t(count) * 12 || count > kMaxRuns) return false;
    Kept k;
    k.stamp = now;
    k.scattered = scattered != 0;
    for (uint32_t i = 0; i < count; i++) {
        Run r;
        r.value = take<uint32_t>(&p);
        r.index = take<uint32_t>(&p);
        r.length = take<uint32_t>(&p);
        // Runs in order, within the values a field holds and the file's records.
        if (r.value == 0 || r.value >= kValues || r.length == 0 || r.length > kValues - r.value ||
            int64_t(r.index) + r.length > now.size / kRecord ||
            (!k.runs.empty() && r.value < k.runs.back().value + k.runs.back().length))
            return false;
        k.runs.push_back(r);
    }
    k.valid = true;
    *out = std::move(k);
    return true;
}

// ---- the read

// A change of the lock file stamped later than ANSI.DAT's last change: from
// then on every change of ANSI.DAT gets a later stamp.  The old record goes
// with the same write.  Looked at before and after, as a file system that
// stamps coarsely until a stamp has been looked at then stamps from its
// fine clock.
bool clock_beyond(int lock, const DosStamp& at) {
    const char none[sizeof kMagic] = {};
    for (int look = 0; look < 2; look++) {
        DosStamp l;
        if (dos_handle_stamp(lock, &l) != 0) return false;
        if (dos_seek(lock, kOffset, SEEK_SET) != kOffset || dos_write(lock, none, sizeof none) != long(sizeof none))
            return false;
        if (dos_handle_stamp(lock, &l) != 0 || !l.local || l.dev != at.dev) return false;
        if (gallery_time_later(l.ctime_s, l.ctime_ns, at.ctime_s, at.ctime_ns)) return true;
    }
    return false;
}

// Reads the whole file from its start (left there again) and keeps where
// each number's first record stands, when the file stood still meanwhile.
bool read_file(int handle, const DosStamp& at) {
    constexpr long kBlockRecords = 512;
    static char block[kBlockRecords * sizeof(GalleryRecord)];
    std::vector<uint64_t> seen(kValues / 64 + 1);
    std::vector<std::pair<uint32_t, uint32_t>> first;  // value, index
    long whole = long(at.size / kRecord), index = 0;
    while (index < whole) {
        long want = std::min(kBlockRecords, whole - index);
        if (dos_read(handle, block, size_t(want * kRecord)) != want * kRecord) break;
        for (long i = 0; i < want; i++, index++) {
            const GalleryRecord* r = reinterpret_cast<const GalleryRecord*>(block + i * kRecord);
            uint32_t v = plain_value(r->number, strnlen(r->number, sizeof r->number));
            if (v == 0 || (seen[v / 64] >> (v % 64) & 1) != 0) continue;
            seen[v / 64] |= uint64_t(1) << (v % 64);
            first.push_back({v, uint32_t(index)});
        }
    }
    DosStamp after;
    bool home = dos_seek(handle, 0, SEEK_SET) == 0;
    if (!home || index < whole || dos_handle_stamp(handle, &after) != 0 || !same_file_state(after, at)) return false;
    if (!std::is_sorted(first.begin(), first.end())) std::sort(first.begin(), first.end());
    Kept k;
    k.stamp = at;
    for (const auto& [v, i] : first) {
        if (!k.runs.empty()) {
            Run& last = k.runs.back();
            if (last.value + last.length == v && last.index + last.length == i) {
                last.length++;
                continue;
            }
        }
        if (k.runs.size() == kMaxRuns) {
            k.runs.clear();
            k.scattered = true;
            break;
        }
        k.runs.push_back({v, i, 1});
    }
    k.valid = true;
    kept = std::move(k);
    return true;
}

bool prove(int handle, const DosStamp& at) {
    if (!gallery_try_lock_data()) return false;
    int lock = gallery_lock_handle();
    bool proven = clock_beyond(lock, at) && read_file(handle, at);
    if (proven) write_kept(lock);
    gallery_unlock_data();
    return proven;
}

}  // namespace

bool gallery_record_where(int handle, const char* number, RecordWhere* where) {
    uint32_t v = plain_value(number, std::strlen(number));
    DosStamp now;
    if (v == 0 || dos_seek(handle, 0, SEEK_CUR) != 0 || dos_handle_stamp(handle, &now) != 0 || !now.local)
        return false;
    if (!(kept.valid && same_file_state(kept.stamp, now)) && !read_kept(now, &kept) && !prove(handle, now)) {
        kept.valid = false;
        return false;
    }
    if (kept.scattered) return false;
    const Run* r = run_of(kept.runs, v);
    where->index = r != nullptr ? long(r->index + (v - r->value)) : -1;
    where->whole = long(now.size / kRecord);
    where->size = long(now.size);
    return true;
}

void gallery_record_where_forget() { kept.valid = false; }
