// Where each number's first record stands, kept from one read of ANSI.DAT:
// the search answers exactly as a read of one record at a time from the
// first does, on files in order, with a gap, with a number taken earlier,
// with damaged numbers and a fragment; in this process and in another one
// that takes it from GLYPHORA.LCK; and a file changed by another program
// (in place, with its date put back, replaced by a copy) is searched anew.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "tests/gallery/in_gallery.h"
#include "tests/support/door_harness.h"
#include "tests/support/wait_until.h"

namespace {

constexpr size_t kRecord = sizeof(GalleryRecord);

std::string record_bytes(const std::string& number, const std::string& description = "d") {
    GalleryRecord r{};
    std::memcpy(r.number, number.data(), std::min(number.size(), sizeof r.number));
    std::memcpy(r.description, description.data(), std::min(description.size(), sizeof r.description - 1));
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

std::string records(unsigned from, unsigned to) {
    std::string data;
    for (unsigned n = from; n <= to; n++) data += record_bytes(std::to_string(n));
    return data;
}

// What a search leaves: found or not, records read, the record left in
// current_record, and the one a read after it gets.
struct Outcome {
    bool found = false;
    long read = 0;
    std::string left, next;
};

std::string current() { return std::string(reinterpret_cast<const char*>(&current_record), kRecord); }

Outcome one_at_a_time(const char* number) {
    Outcome o;
    current_record = GalleryRecord{};
    int h = dos_open("ANSI.DAT", DosAccess::read, DosShare::deny_none);
    EXPECT_GE(h, 0);
    while (gallery_read_record(h)) {
        o.read++;
        if (gallery_record_number_is(current_record, number)) {
            o.found = true;
            break;
        }
    }
    o.left = current();
    o.next = gallery_read_record(h) ? current() : "";
    dos_close(h);
    return o;
}

Outcome searched(const char* number) {
    Outcome o;
    current_record = GalleryRecord{};
    int h = gallery_open_own("ANSI.DAT", DosAccess::read);
    EXPECT_GE(h, 0);
    long whole = dos_file_size(h) / long(kRecord);
    o.found = gallery_search_records(h, number, whole, &o.read, false);
    o.left = current();
    o.next = gallery_read_record(h) ? current() : "";
    dos_close(h);
    return o;
}

void expect_same(const Outcome& got, const Outcome& want) {
    EXPECT_EQ(got.found, want.found);
    EXPECT_EQ(got.read, want.read);
    EXPECT_TRUE(got.left == want.left) << "record left: " << got.left.substr(0, 5) << " against "
                                       << want.left.substr(0, 5);
    EXPECT_TRUE(got.next == want.next);
}

// What was kept, as GLYPHORA.LCK holds it for the other nodes.
bool kept_in_lock_file(const InGallery& g) {
    std::string lock = g.dir.read("GLYPHORA.LCK");
    return lock.size() > 65536 + 8 && lock.compare(65536, 8, "GLYRECS1") == 0;
}

const char* const kWanted[] = {"2", "7", "101", "150", "300", "301", "302", "1", "0", "07", "150 ", " 150",
                               "12345", "9999", "", "abc"};

}  // namespace

TEST(GalleryRecordIndex, SearchAnswersAsOneRecordAtATime) {
    std::string in_order = records(2, 301);
    std::string gap = records(2, 100) + records(102, 302);
    std::string taken_earlier = in_order;
    taken_earlier.replace(5 * kRecord, kRecord, record_bytes("150", "the earlier 150"));
    std::string damaged = in_order;
    damaged.replace(3 * kRecord, kRecord, record_bytes("07"));
    damaged.replace(8 * kRecord, kRecord, record_bytes(std::string("10\0x", 4)));
    damaged.replace(40 * kRecord, kRecord, record_bytes("12345"));  // five digits, no NUL
    damaged.replace(41 * kRecord, kRecord, record_bytes(""));
    damaged.replace(42 * kRecord, kRecord, record_bytes("abc"));
    std::string scattered;
    for (unsigned n = 9000; n >= 2; n -= 2) scattered += record_bytes(std::to_string(n));
    struct Case {
        const char* name;
        std::string data;
    };
    const Case cases[] = {
        {"in order", in_order},
        {"a gap", gap},
        {"a number taken earlier", taken_earlier},
        {"damaged numbers", damaged},
        {"a fragment at the end", in_order + std::string(50, 'x')},
        {"too scattered to keep", scattered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InGallery g;
        { GalleryDataLock lock; }  // the lock file, as the door's start makes it
        g.dir.write("ANSI.DAT", c.data);
        gallery_record_where_forget();
        // Kept once the file system's clock has gone past the file's stamp.
        ASSERT_TRUE(wait_until([&] {
            searched("2");
            return kept_in_lock_file(g);
        }));
        for (int pass = 0; pass < 2; pass++) {
            for (const char* number : kWanted) {
                SCOPED_TRACE(std::string("pass ") + std::to_string(pass) + ", \"" + number + "\"");
                expect_same(searched(number), one_at_a_time(number));
                EXPECT_EQ(gallery_find_record(number), one_at_a_time(number).found ? one_at_a_time(number).read - 1 : -1);
            }
        }
        // Another node takes it from GLYPHORA.LCK.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gallery_record_where_forget();
            int bad = 0;
            for (const char* number : kWanted) {
                Outcome a = searched(number), b = one_at_a_time(number);
                if (a.found != b.found || a.read != b.read || a.left != b.left || a.next != b.next) bad++;
            }
            _exit(bad);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

TEST(GalleryRecordIndex, FileChangedByAnotherProgramIsSearchedAnew) {
    // Each change puts an earlier record of 150 in, at once after what was
    // kept was made (the same clock tick, as far as this machine allows).
    struct Change {
        const char* name;
        void (*make)(const InGallery& g);
    };
    const Change changes[] = {
        {"written in place",
         [](const InGallery& g) {
             int fd = open(g.dir.file("ANSI.DAT").c_str(), O_WRONLY);
             std::string r = record_bytes("150");
             ASSERT_EQ(pwrite(fd, r.data(), r.size(), 10 * kRecord), ssize_t(r.size()));
             close(fd);
         }},
        {"written in place, its date put back",
         [](const InGallery& g) {
             struct stat before {};
             ASSERT_EQ(stat(g.dir.file("ANSI.DAT").c_str(), &before), 0);
             int fd = open(g.dir.file("ANSI.DAT").c_str(), O_WRONLY);
             std::string r = record_bytes("150");
             ASSERT_EQ(pwrite(fd, r.data(), r.size(), 10 * kRecord), ssize_t(r.size()));
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(futimens(fd, times), 0);
             close(fd);
         }},
        {"replaced by a copy",
         [](const InGallery& g) {
             std::string data = g.dir.read("ANSI.DAT");
             data.replace(10 * kRecord, kRecord, record_bytes("150"));
             g.dir.write("ANSI.NEW", data);
             ASSERT_EQ(rename(g.dir.file("ANSI.NEW").c_str(), g.dir.file("ANSI.DAT").c_str()), 0);
         }},
        {"cut short",
         [](const InGallery& g) { ASSERT_EQ(truncate(g.dir.file("ANSI.DAT").c_str(), 100 * kRecord), 0); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        InGallery g;
        { GalleryDataLock lock; }
        g.dir.write("ANSI.DAT", records(2, 301));
        gallery_record_where_forget();
        ASSERT_TRUE(wait_until([&] {
            expect_same(searched("150"), one_at_a_time("150"));
            return kept_in_lock_file(g);
        }));
        c.make(g);
        for (const char* number : {"150", "12", "300"}) {
            SCOPED_TRACE(number);
            expect_same(searched(number), one_at_a_time(number));
        }
        // Another node, which finds only the old record in GLYPHORA.LCK.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            gallery_record_where_forget();
            Outcome a = searched("150"), b = one_at_a_time("150");
            _exit(a.found == b.found && a.read == b.read && a.left == b.left ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
}

// A record in GLYPHORA.LCK that is damaged, or that names a wrong place, is
// never followed to a wrong record.
TEST(GalleryRecordIndex, DamagedRecordInLockFileIsPassedOver) {
    InGallery g;
    { GalleryDataLock lock; }
    g.dir.write("ANSI.DAT", records(2, 301));
    gallery_record_where_forget();
    ASSERT_TRUE(wait_until([&] {
        searched("150");
        return kept_in_lock_file(g);
    }));
    std::string lock = g.dir.read("GLYPHORA.LCK");
    ASSERT_GE(lock.size(), 65536u + 24 + 64 + 12);  // one run
    // The run's first index moved by one, the checksum made to match: the
    // record read there does not hold 150.
    std::string moved = lock;
    size_t index_at = 65536 + 24 + 64 + 4;
    uint32_t index = 0;
    std::memcpy(&index, moved.data() + index_at, 4);
    index++;
    std::memcpy(moved.data() + index_at, &index, 4);
    uint64_t sum = 1469598103934665603ULL;
    uint32_t length = 0;
    std::memcpy(&length, moved.data() + 65536 + 8, 4);
    for (size_t i = 0; i < length; i++) sum = (sum ^ uint8_t(moved[65536 + 24 + i])) * 1099511628211ULL;
    std::memcpy(moved.data() + 65536 + 16, &sum, 8);
    std::string flipped = lock;
    flipped[65536 + 24 + 60] ^= 1;  // the checksum no longer matches
    for (const std::string& bytes : {moved, flipped, lock.substr(0, 65536 + 30)}) {
        g.dir.write("GLYPHORA.LCK", bytes);
        gallery_record_where_forget();
        for (const char* number : {"150", "2", "301"}) {
            SCOPED_TRACE(number);
            expect_same(searched(number), one_at_a_time(number));
        }
    }
}
