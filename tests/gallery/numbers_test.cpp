// The art numbers read once from the gallery directory and kept: the art
// count and the first free number exactly as a lookup of every name gives
// them, on galleries with gaps and names in any case; changes by other
// programs seen at once; GLYPHORA.LCK damaged or left by others; several
// processes placing at once; and the record search through ANSI.DAT in
// blocks against one record at a time.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "gallery/gallery.h"
#include "tests/gallery/in_gallery.h"
#include "tests/support/door_harness.h"

namespace {

// The art count and the first free number from art_count, by a lookup of
// each name: what the door always did.
struct Looked {
    uint32_t count = 0;
    uint32_t next = 0;
};
Looked look_up_each() {
    Looked l;
    while (dos_exists(gallery_art_name(l.count + 1, false).c_str())) l.count++;
    uint32_t n = std::max<uint32_t>(l.count, 1);
    while (dos_exists(gallery_art_name(n, false).c_str()) || dos_exists(gallery_art_name(n, true).c_str())) n++;
    l.next = n;
    return l;
}

void expect_as_looked_up(const char* when) {
    SCOPED_TRACE(when);
    Looked l = look_up_each();
    EXPECT_EQ(gallery_count_art(), uint16_t(std::max<uint32_t>(l.count, 1)));
    EXPECT_EQ(gallery_next_art_number(), l.next);
}

std::string record_bytes(const std::string& number) {
    GalleryRecord r{};
    std::memcpy(r.number, number.data(), std::min(number.size(), sizeof r.number));
    std::memcpy(r.description, "d", 1);
    return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace

TEST(GalleryNumbers, CountAndFreeNumberAsALookupOfEveryName) {
    struct Case {
        const char* name;
        std::vector<const char*> files;
        std::vector<const char*> dirs;
        uint32_t count;
        uint32_t next;
    };
    const Case cases[] = {
        {"gap at 4", {"1", "2", "3", "5", "6"}, {}, 3, 4},
        {"uploads in any case", {"1", "2", "3.new", "4.New", "5.NEW", "6", "8"}, {}, 2, 7},
        {"an upload hides what follows", {"1", "2", "3.NEW", "4", "5"}, {}, 2, 6},
        {"names that are no art numbers", {"1", "2", "03", "0", "3a", "3.NEWX", "3.NE", "3.NEW.NEW", " 3", "3 "},
         {}, 2, 3},
        {"a directory counts as an entry", {"1", "2", "4"}, {"3"}, 4, 5},
        {"no picture 1", {"2", "3", "2.NEW"}, {}, 0, 1},
        {"empty", {}, {}, 0, 1},
        {"a hidden copy is no picture", {"1", ".glycopy.1.0", "2"}, {}, 2, 3},
        {"past 9999", {"1", "2", "3", "9999", "10000", "10001.new"}, {}, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InGallery g;
        for (const char* f : c.files) g.dir.write(f, "\x1b[0mart");
        for (const char* d : c.dirs) ASSERT_EQ(::mkdir(g.dir.file(d).c_str(), 0777), 0);
        // Without a lock file, with one, and kept from the call before.
        for (int round = 0; round < 3; round++) {
            if (round == 1) g.dir.write("GLYPHORA.LCK", "");
            EXPECT_EQ(gallery_count_art(), uint16_t(std::max<uint32_t>(c.count, 1))) << "round " << round;
            EXPECT_EQ(gallery_next_art_number(), c.next) << "round " << round;
            expect_as_looked_up("against each name");
        }
    }
}

// Another program (a shell, an older door) changes the art files without the
// lock, right after a placement handed the numbers on: the next count sees it.
TEST(GalleryNumbers, ChangesByOtherProgramsAreSeenAtOnce) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "4", "5"}) g.dir.write(f, "art");
    struct Step {
        const char* what;
        void (*change)(const TempDir&);
    };
    const Step steps[] = {
        {"3 deleted", [](const TempDir& d) { ASSERT_EQ(unlink(d.file("3").c_str()), 0); }},
        {"3 back", [](const TempDir& d) { d.write("3", "art"); }},
        {"5 renamed to 5.new", [](const TempDir& d) { ASSERT_EQ(rename(d.file("5").c_str(), d.file("5.new").c_str()), 0); }},
        {"7 and 6.NEW made",
         [](const TempDir& d) {
             d.write("7", "a");
             d.write("6.NEW", "a");
         }},
        {"2 replaced by a directory",
         [](const TempDir& d) {
             ASSERT_EQ(unlink(d.file("2").c_str()), 0);
             ASSERT_EQ(::mkdir(d.file("2").c_str(), 0777), 0);
         }},
        {"1 deleted", [](const TempDir& d) { ASSERT_EQ(unlink(d.file("1").c_str()), 0); }},
    };
    for (const Step& s : steps) {
        std::string temp;
        const std::string bytes = "picture " + std::string(s.what);
        ASSERT_TRUE(gallery_write_temp(bytes.data(), bytes.size(), &temp));
        char target[16];
        Placement p = gallery_place_temp(temp, false, target);
        EXPECT_TRUE(p == Placement::placed || p == Placement::no_picture_one) << s.what;
        // At once: in the same instant as the placement's own change.
        s.change(g.dir);
        expect_as_looked_up(s.what);
        // And as another process sees it, from the lock file.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Looked l = look_up_each();
            bool same = gallery_count_art() == uint16_t(std::max<uint32_t>(l.count, 1)) &&
                        gallery_next_art_number() == l.next;
            _exit(same ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << s.what;
    }
}

TEST(GalleryNumbers, DamagedLockFileIsPassedOver) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "5"}) g.dir.write(f, "art");
    gallery_lock_data();
    gallery_count_art();  // hands the numbers on in the lock file
    gallery_unlock_data();
    const std::string good = g.dir.read("GLYPHORA.LCK");
    ASSERT_GT(good.size(), 24u);
    std::string flipped = good;
    flipped[flipped.size() - 3] ^= 0x01;  // a run's bound, under the checksum
    const std::string damaged[] = {
        good.substr(0, 20), good.substr(0, good.size() - 1), flipped, std::string(good.size(), '\xff'), "", "lock",
    };
    for (const std::string& bytes : damaged) {
        SCOPED_TRACE(bytes.size());
        g.dir.write("GLYPHORA.LCK", bytes);
        ASSERT_EQ(unlink(g.dir.file("3").c_str()), 0);
        EXPECT_EQ(gallery_count_art(), 2);
        g.dir.write("3", "art");
        EXPECT_EQ(gallery_count_art(), 3);
        EXPECT_EQ(gallery_next_art_number(), 4u);
    }
}

// Processes placing at once: every picture under a number of its own, the
// ones the gap and the uploads left free filled first, and every node's
// count right afterwards.
TEST(GalleryNumbers, PlacementsFromSeveralProcessesAtOnce) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "5.NEW", "9"}) g.dir.write(f, "art");
    constexpr int kProcesses = 8, kEach = 6;
    int results[2];
    ASSERT_EQ(pipe(results), 0);
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; p++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(results[0]);
            for (int i = 0; i < kEach; i++) {
                std::string bytes = "piece " + std::to_string(p) + "." + std::to_string(i);
                std::string temp;
                char target[16] = "";
                if (!gallery_write_temp(bytes.data(), bytes.size(), &temp)) _exit(2);
                if (gallery_place_temp(temp, i % 3 == 2, target) != Placement::placed) _exit(3);
                char line[32];
                int n = std::snprintf(line, sizeof line, "%s\n", target);
                if (write(results[1], line, size_t(n)) != n) _exit(4);
            }
            _exit(0);
        }
        pids.push_back(pid);
    }
    close(results[1]);
    std::string all;
    char buf[512];
    for (ssize_t n; (n = read(results[0], buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
    close(results[0]);
    for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<uint32_t> numbers;
    size_t names = 0;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find('\n', at);
        std::string name = all.substr(at, end - at);
        at = end + 1;
        names++;
        EXPECT_TRUE(g.dir.exists(name)) << name;
        numbers.insert(uint32_t(std::stoul(name)));
    }
    EXPECT_EQ(names, size_t(kProcesses * kEach));
    EXPECT_EQ(numbers.size(), names) << all;
    // 4, 6, 7, 8 and then 10 on: nothing skipped, nothing taken twice.
    std::set<uint32_t> expect = {4, 6, 7, 8};
    for (uint32_t n = 10; expect.size() < names; n++) expect.insert(n);
    EXPECT_EQ(numbers, expect);
    expect_as_looked_up("after the placements");
    EXPECT_EQ(g.dir.read("ANSI.DAT").size(), (*numbers.rbegin() - 1) * sizeof(GalleryRecord));
}

// The search reads ANSI.DAT in blocks: the same record found, the same last
// record left in current_record and the file left just after it as when
// records were read one at a time, on files cut anywhere.
TEST(GalleryStore, SearchInBlocksAsOneRecordAtATime) {
    InGallery g;
    std::string data;
    for (unsigned n = 2; n <= 301; n++) data += record_bytes(std::to_string(n));
    data += record_bytes("7");  // a second 7 after the first
    const std::string sizes_cut[] = {data, data.substr(0, 128 * 111), data.substr(0, 128 * 111 + 50),
                                     data.substr(0, 129 * 111 - 1), data.substr(0, 40), ""};
    const char* wanted[] = {"2", "7", "129", "130", "256", "301", "7", "302", "", "1290"};
    for (const std::string& file : sizes_cut) {
        g.dir.write("ANSI.DAT", file);
        for (const char* number : wanted) {
            SCOPED_TRACE(std::to_string(file.size()) + " bytes, " + number);
            // One record at a time.
            current_record = GalleryRecord{};
            int h = dos_open("ANSI.DAT", DosAccess::read, DosShare::deny_none);
            ASSERT_GE(h, 0);
            long read_one = 0;
            bool found_one = false;
            while (gallery_read_record(h)) {
                read_one++;
                if (gallery_record_number_is(current_record, number)) {
                    found_one = true;
                    break;
                }
            }
            GalleryRecord last_one = current_record;
            bool next_one = gallery_read_record(h);
            GalleryRecord after_one = current_record;
            dos_close(h);
            // In blocks.
            current_record = GalleryRecord{};
            h = dos_open("ANSI.DAT", DosAccess::read, DosShare::deny_none);
            ASSERT_GE(h, 0);
            long read = 0;
            bool found = gallery_search_records(h, number, long(file.size() / 111), &read, false);
            EXPECT_EQ(found, found_one);
            EXPECT_EQ(read, read_one);
            EXPECT_EQ(std::memcmp(&current_record, &last_one, sizeof last_one), 0);
            EXPECT_EQ(gallery_read_record(h), next_one);
            if (next_one) {
                EXPECT_EQ(std::memcmp(&current_record, &after_one, sizeof after_one), 0);
            }
            dos_close(h);
            EXPECT_EQ(gallery_find_record(number), found_one ? read_one - 1 : -1);
        }
    }
}

// A gallery directory that may be searched but not read: the numbers come
// from a lookup of each name, as before.  (Root reads every directory, so a
// root run asks as nobody.)
TEST(GalleryNumbers, DirectoryThatCannotBeReadIsAskedNameByName) {
    InGallery g;
    for (const char* f : {"1", "2", "3", "4.NEW", "6"}) g.dir.write(f, "art");
    ASSERT_EQ(chmod(g.dir.path.c_str(), 0333), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        if (chdir(g.dir.path.c_str()) != 0 || opendir(".") != nullptr) _exit(3);
        _exit(gallery_count_art() == 3 && gallery_next_art_number() == 5u ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(chmod(g.dir.path.c_str(), 0700), 0);
}
