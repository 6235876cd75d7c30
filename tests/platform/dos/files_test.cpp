// DOS file services against a real temporary directory: case-insensitive
// lookup, share modes and locks across handles and processes, rename that
// never replaces, copies, and find-first/next.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/dos/dos.h"

namespace {

// Each test runs with a new temporary directory as its current directory, so the relative names in
// the tests and the helpers resolve there. The helpers reach the disk through the C library and ls
// rather than the dos_ functions, and they take names in their exact case. That makes them an
// independent check on the case-insensitive lookup under test.
class DosFiles : public ::testing::Test {
protected:
    std::string root;
    std::string old_cwd;

    void SetUp() override {
        // mkdtemp writes the finished name over the X's, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/glydosfilesXXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        char buf[4096];
        ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
        // Kept because TearDown has to step out of root before it can remove it.
        old_cwd = buf;
        ASSERT_EQ(chdir(root.c_str()), 0);
    }
    void TearDown() override {
        // Some tests end in a subdirectory of root. Removing the tree from inside it would leave
        // the process without a valid current directory, and the getcwd in the next SetUp would
        // fail.
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    // Writes path exactly as spelled, replacing earlier contents; the parent directory must exist.
    // A failed ASSERT only leaves this helper, so the calling test goes on.
    static void put(const std::string& path, const std::string& bytes) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr) << path;
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    // Returns the contents byte for byte, NULs included. A file that cannot be opened gives the
    // marker "<missing>", which lets the tables state absence and contents in the same column.
    static std::string get(const std::string& path) {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return "<missing>";
        std::string s;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        std::fclose(f);
        return s;
    }
    // lstat looks at the name itself, so a dangling link counts as present, and a name in another
    // case does not.
    static bool on_disk(const std::string& path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0;
    }
    // Names in the directory, dot files included, for "nothing left behind".
    static std::vector<std::string> listing(const std::string& dir) {
        std::vector<std::string> v;
        // -A leaves out "." and "..", so an empty vector means an empty directory. The order is
        // that of ls and depends on the locale; a caller expecting several names sorts them first.
        std::string cmd = "ls -A '" + dir + "'";
        FILE* p = popen(cmd.c_str(), "r");
        char line[512];
        while (p && std::fgets(line, sizeof line, p)) {
            line[std::strcspn(line, "\n")] = '\0';
            v.push_back(line);
        }
        if (p) pclose(p);
        return v;
    }
};

TEST_F(DosFiles, PathLookupIgnoresCaseWhereTheNameDoesNotExistAsWritten) {
    put("door.sys", "d");
    put("Sysop.lst", "s");
    put("ansi.dat", "a");
    // Three spellings of one name: exact first, then the first in byte order.
    put("BOTH.TXT", "1");
    put("Both.txt", "2");
    put("both.txt", "3");
    ASSERT_EQ(mkdir("Node3", 0777), 0);
    ASSERT_EQ(mkdir("Node3/Work", 0777), 0);
    put("Node3/Work/Pic.ANS", "p");
    ASSERT_EQ(mkdir("Mixed", 0777), 0);

    // Each row gives a DOS spelling and the Unix path expected for it. The drive letter goes,
    // backslashes become slashes, a doubled separator becomes one and a trailing one stays.
    // Components are resolved from left to right: for NODE3\WORK\NEW\DEEP.ANS, Node3 and Work are
    // found on disk, NEW is not, and from there on the text is kept as typed.
    struct Case {
        const char* dos;
        std::string unix_path;
    } cases[] = {
        {"DOOR.SYS", "door.sys"},
        {"door.sys", "door.sys"},
        {"SYSOP.LST", "Sysop.lst"},
        {"ANSI.DAT", "ansi.dat"},
        {"both.txt", "both.txt"},
        {"Both.txt", "Both.txt"},
        {"bOTH.txt", "BOTH.TXT"},
        {"NODE3\\WORK\\PIC.ANS", "Node3/Work/Pic.ANS"},
        {"node3/work/pic.ans", "Node3/Work/Pic.ANS"},
        {"C:NODE3\\Work\\pic.ans", "Node3/Work/Pic.ANS"},
        {"NODE3\\", "Node3/"},
        {"node3\\..\\DOOR.SYS", "Node3/../door.sys"},
        {".\\SYSOP.LST", "./Sysop.lst"},
        {"NODE3\\\\WORK", "Node3/Work"},
        // New files: the directory that exists is found, the name kept.
        {"MIXED\\NewFile.TXT", "Mixed/NewFile.TXT"},
        {"NODE3\\WORK\\NEW\\DEEP.ANS", "Node3/Work/NEW/DEEP.ANS"},
        {"MISSING\\SUB\\X", "MISSING/SUB/X"},
        {"NODE3\\12", "Node3/12"},
        {"", ""},
        // Absolute, with a drive and DOS separators.
        {nullptr, root + "/Node3/Work/Pic.ANS"},
    };
    // root is known only at run time, so the absolute row carries nullptr in the table and the
    // loop puts this string in its place.
    std::string abs_dos = "C:" + root + "\\NODE3\\WORK\\PIC.ANS";
    for (const Case& c : cases) {
        const char* in = c.dos ? c.dos : abs_dos.c_str();
        EXPECT_EQ(dos_path(in), c.unix_path) << "row " << in;
    }
}

TEST_F(DosFiles, CreatedFileGetsItsNameInTheExistingMixedCaseDirectory) {
    ASSERT_EQ(mkdir("Work", 0777), 0);
    // The directory is found as Work while the new file keeps the spelling typed. Without the
    // lookup on the directory part, this would fail or need a second directory named WORK, which
    // the on_disk check below rules out.
    int h = dos_create("WORK\\ANSITAG.LST");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "x", 1), 1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(get("Work/ANSITAG.LST"), "x");
    EXPECT_FALSE(on_disk("WORK"));
    EXPECT_TRUE(dos_exists("work\\ansitag.lst"));
    EXPECT_TRUE(dos_is_file("WORK\\ANSITAG.LST"));
    EXPECT_TRUE(dos_is_directory("WORK"));
    EXPECT_FALSE(dos_is_file("WORK"));
    EXPECT_FALSE(dos_is_directory("WORK\\ANSITAG.LST"));
    EXPECT_FALSE(dos_exists("WORK\\NOPE"));
    EXPECT_FALSE(dos_exists(""));
}

TEST_F(DosFiles, HandlesReadWriteSeekAndSize) {
    int h = dos_create_new("DATA.BIN");
    ASSERT_GE(h, 0);
    EXPECT_LT(dos_create_new("data.bin"), 0) << "exists in another case";
    // NUL, 0x1A and 0xFF would be lost or cut short by string handling or text mode. The array
    // also has the literal's closing NUL as a sixth byte, so the length 5 is passed explicitly.
    const char bytes[] = "ab\0\x1a\xff";
    EXPECT_EQ(dos_write(h, bytes, 5), 5);
    EXPECT_EQ(dos_file_size(h), 5);
    // A seek returns the new position. From 1 there are 5 - 1 = 4 bytes left, so the read of 8
    // that follows comes back short with 4, and the one after it returns 0.
    EXPECT_EQ(dos_seek(h, 1, SEEK_SET), 1);
    char in[8] = {};
    EXPECT_EQ(dos_read(h, in, sizeof in), 4);
    EXPECT_EQ(std::memcmp(in, bytes + 1, 4), 0);
    EXPECT_EQ(dos_read(h, in, sizeof in), 0) << "end of file";
    // Two back from the end of 5 bytes is position 3. A target before the start of the file is
    // refused with -1.
    EXPECT_EQ(dos_seek(h, -2, SEEK_END), 3);
    EXPECT_EQ(dos_seek(h, -10, SEEK_SET), -1);
    EXPECT_EQ(dos_sync(h), 0);
    EXPECT_EQ(dos_close(h), 0);

    int t = dos_create("data.bin");  // truncates the file that exists
    ASSERT_GE(t, 0);
    EXPECT_EQ(dos_file_size(t), 0);
    dos_close(t);

    int r = dos_open("DATA.BIN", DosAccess::read, DosShare::deny_none);
    ASSERT_GE(r, 0);
    EXPECT_EQ(dos_write(r, "x", 1), -1) << "opened for reading";
    dos_close(r);
    EXPECT_LT(dos_open("NOPE", DosAccess::read, DosShare::deny_none), 0);
    ASSERT_EQ(mkdir("Dir", 0777), 0);
    EXPECT_LT(dos_open("DIR", DosAccess::read, DosShare::deny_none), 0);
    // A negative handle, such as a failed open returns, is answered with -1 by both read and
    // close.
    EXPECT_EQ(dos_read(-1, in, 1), -1);
    EXPECT_EQ(dos_close(-1), -1);
}

TEST_F(DosFiles, HandlesAndStreamsDoNotReachChildPrograms) {
    put("f", "x");
    int h = dos_open("F", DosAccess::read, DosShare::deny_none);
    ASSERT_GE(h, 0);
    // Without close-on-exec, a program started later would inherit the descriptor and keep the
    // file open after this process had closed it.
    EXPECT_TRUE(fcntl(h, F_GETFD) & FD_CLOEXEC);
    dos_close(h);
    FILE* f = dos_fopen("F", "rt");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(std::fgetc(f), 'x');
    std::fclose(f);
}

TEST_F(DosFiles, DenyAllFailsWhileAnotherProcessHoldsTheFile) {
    put("PCBOARD.SYS", "image");
    // The two pipes fix the order of events: the child reports once it has tried its open, then
    // keeps its handle until the parent sends a byte. No step depends on timing.
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int h = dos_open("pcboard.sys", DosAccess::read_write, DosShare::deny_all);
        char ok = h >= 0 ? 'y' : 'n';
        (void)!write(to_parent[1], &ok, 1);
        char go;
        (void)!read(to_child[0], &go, 1);
        // _exit ends the child on the spot. Returning would run the rest of the test and then
        // TearDown, which deletes the tree the parent is still using. The handle is left open on
        // purpose, so it is the end of the process that frees the share.
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');

    // Both the read-write and the read-only open are refused: with deny_all on both sides the
    // access asked for makes no difference.
    EXPECT_EQ(dos_open("PCBOARD.SYS", DosAccess::read_write, DosShare::deny_all), -1);
    EXPECT_EQ(dos_open("PCBOARD.SYS", DosAccess::read, DosShare::deny_all), -1);
    int shared = dos_open("PCBOARD.SYS", DosAccess::read, DosShare::deny_none);
    EXPECT_GE(shared, 0) << "deny-none takes no lock";
    dos_close(shared);

    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    int st = 0;
    // The reopen has to come after this wait, because the go byte alone does not mean the child
    // has already ended and dropped its handle.
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    int h = dos_open("PCBOARD.SYS", DosAccess::read_write, DosShare::deny_all);
    EXPECT_GE(h, 0) << "free again once the holder ended";
    dos_close(h);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(DosFiles, DenyAllHoldsAgainstOtherHandlesOfThisProcessAndSurvivesLocking) {
    put("X", "x");
    // The share has to belong to the handle and not to the process. Locks owned by a process do
    // not conflict within it, so with those the second open would succeed.
    int a = dos_open("X", DosAccess::read_write, DosShare::deny_all);
    ASSERT_GE(a, 0);
    EXPECT_EQ(dos_open("X", DosAccess::read, DosShare::deny_all), -1);
    // A record lock and its release on the same handle leave the share alone.
    EXPECT_EQ(dos_lock(a), 0);
    EXPECT_EQ(dos_unlock(a), 0);
    // Asked again because two things could have dropped the share by now: the refused open above,
    // when it cleaned up after itself, and the unlock on the holding handle.
    EXPECT_EQ(dos_open("X", DosAccess::read, DosShare::deny_all), -1);
    dos_close(a);
    int b = dos_open("X", DosAccess::read, DosShare::deny_all);
    EXPECT_GE(b, 0);
    dos_close(b);
}

// dos_lock must wait while `hold` keeps the lock and go through once it
// lets go.  The short wait can only miss a fault, never invent one.
void expect_lock_waits_for(const char* path, void (*release)(void*), void* ctx) {
    // Opened with deny_none, so that opening succeeds beside the holder's handle and the waiting
    // happens in dos_lock.
    int h = dos_open(path, DosAccess::read_write, DosShare::deny_none);
    ASSERT_GE(h, 0);
    // Atomic because the waiter may set it while this thread is reading it.
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        if (dos_lock(h) == 0) got = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(got.load()) << "lock taken while another holder has it";
    release(ctx);
    // The join comes before the second look at got, which is final only when the thread has ended.
    // The thread also uses h and got by reference, so it must be finished before this function
    // returns. A lock that is never granted shows up as a hang here.
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_EQ(dos_unlock(h), 0);
    dos_close(h);
}

TEST_F(DosFiles, LockExcludesAnotherHandleOfTheSameProcess) {
    put("GLYPHORA.LCK", "");
    int holder = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(dos_lock(holder), 0);
    // The lambda captures nothing, so it converts to the plain function pointer and receives the
    // holder's handle through ctx. The path is spelled in lower case and still has to reach the
    // same file, or the two locks would not meet.
    expect_lock_waits_for(
        "glyphora.lck", [](void* p) { dos_unlock(*static_cast<int*>(p)); }, &holder);
    dos_close(holder);
}

TEST_F(DosFiles, LockExcludesAnotherProcess) {
    put("GLYPHORA.LCK", "");
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int h = dos_open("GLYPHORA.LCK", DosAccess::read_write, DosShare::deny_none);
        // Reports 'y' only with the lock in hand, so the parent's waiter starts against a lock
        // that is really held.
        char ok = (h >= 0 && dos_lock(h) == 0) ? 'y' : 'n';
        (void)!write(to_parent[1], &ok, 1);
        char go;
        (void)!read(to_child[0], &go, 1);
        // Unlocks explicitly after the go byte, so the waiting parent is let through by dos_unlock
        // or, at the latest, by the end of the process.
        dos_unlock(h);
        _exit(0);
    }
    char ok = 0;
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // Here release only sends the go byte. The lock is let go in the child some time later, and
    // the join inside the helper covers that gap.
    expect_lock_waits_for(
        "GLYPHORA.LCK", [](void* p) { ASSERT_EQ(write(*static_cast<int*>(p), "g", 1), 1); }, &to_child[1]);
    int st = 0;
    waitpid(pid, &st, 0);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

TEST_F(DosFiles, RenameNeverReplaces) {
    // A refused row has to leave both files as they were, so after repeats before. In the row with
    // ansi.old, a plain rename would see no ANSI.OLD on a case-sensitive disk and put one beside
    // it; the lookup has to find the other spelling and refuse.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> before;
        const char* from;
        const char* to;
        int result;
        std::vector<std::pair<std::string, std::string>> after;  // "<missing>" for gone
    } cases[] = {
        {"to a free name", {{"5.NEW", "art"}}, "5.new", "5", 0, {{"5.NEW", "<missing>"}, {"5", "art"}}},
        {"onto an existing file", {{"ANSI.TMP", "new"}, {"ANSI.DAT", "old"}}, "ANSI.TMP", "ANSI.DAT", -1,
         {{"ANSI.TMP", "new"}, {"ANSI.DAT", "old"}}},
        {"onto a file in another case", {{"ANSI.DAT", "cur"}, {"ansi.old", "bak"}}, "ANSI.DAT", "ANSI.OLD", -1,
         {{"ANSI.DAT", "cur"}, {"ansi.old", "bak"}}},
        {"a missing file", {}, "NOPE", "X", -1, {{"X", "<missing>"}}},
        {"into a mixed-case directory", {{"pic", "p"}, {"Sub/keep", "k"}}, "PIC", "SUB\\PIC", 0,
         {{"pic", "<missing>"}, {"Sub/PIC", "p"}}},
    };
    int row = 0;
    for (const Case& c : cases) {
        // One directory per row, r0 onwards, keeps the files of one row out of the next. The path
        // is absolute because the current directory moves with each row.
        std::string dir = root + "/r" + std::to_string(row++);
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        for (auto& [name, bytes] : c.before) {
            // "Sub/keep" needs its directory first. Just one level is made, and the result is
            // ignored because the directory may already be there.
            if (name.find('/') != std::string::npos) mkdir(name.substr(0, name.find('/')).c_str(), 0777);
            put(name, bytes);
        }
        EXPECT_EQ(dos_rename(c.from, c.to), c.result) << c.name;
        // get needs the exact spelling, so this also checks the name a file ended up with: PIC
        // moved to SUB\PIC must be found as Sub/PIC.
        for (auto& [name, bytes] : c.after) EXPECT_EQ(get(name), bytes) << c.name << ": " << name;
    }
}

TEST_F(DosFiles, ReplaceAndDelete) {
    put("ANSI.TMP", "new");
    put("ansi.dat", "old");
    // The counterpart of dos_rename for an existing target. The new contents land under the
    // spelling already on disk, ansi.dat, and no second file named ANSI.DAT appears.
    EXPECT_EQ(dos_replace("ANSI.TMP", "ANSI.DAT"), 0);
    EXPECT_EQ(get("ansi.dat"), "new");
    EXPECT_FALSE(on_disk("ANSI.TMP"));
    // The source is gone after the first replace. The refused call must leave the target in place,
    // which the successful delete on the next line confirms.
    EXPECT_EQ(dos_replace("ANSI.TMP", "ANSI.DAT"), -1);
    EXPECT_EQ(dos_delete("ANSI.DAT"), 0);
    EXPECT_FALSE(on_disk("ansi.dat"));
    EXPECT_EQ(dos_delete("ANSI.DAT"), -1);
    ASSERT_EQ(dos_mkdir("Work"), 0);
    EXPECT_EQ(dos_delete("WORK"), -1) << "delete removes files, not directories";
    EXPECT_EQ(dos_mkdir("WORK"), -1) << "exists in another case";
}

TEST_F(DosFiles, CopyWritesTheWholeFileOrNothing) {
    // 307217 bytes: too large for one small buffer, and the odd 17 at the end make the last block
    // a partial one.
    std::string big(300 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes and would hide a block written twice or at the wrong
    // offset. The second term shifts the pattern every 512 bytes: byte 0 is 0, byte 512 is 3584 +
    // 1 cut to 8 bits, which is 1.
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + (i >> 9));
    put("Upload.ANS", big);
    // A fixed time in the past for both access and modification, so that a copy stamped with the
    // current time could not pass the check on st_mtim below.
    struct timespec old_times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "Upload.ANS", old_times, 0), 0);
    ASSERT_EQ(mkdir("Work", 0777), 0);
    ASSERT_EQ(mkdir("adir", 0777), 0);
    // Opening a FIFO for reading normally blocks until a writer comes. The copy must refuse it
    // without waiting; otherwise the test hangs in that row.
    ASSERT_EQ(mkfifo("fifo", 0666), 0);
    put("7", "previous");

    struct Case {
        const char* name;
        const char* from;
        const char* to;
        int result;
        const char* target;          // checked afterwards
        std::string target_bytes;
    } cases[] = {
        {"new target", "UPLOAD.ANS", "WORK\\UPLOAD.ANS", 0, "Work/UPLOAD.ANS", big},
        {"existing target replaced", "upload.ans", "7", 0, "7", big},
        {"missing source", "NOPE.ANS", "8", -1, "8", "<missing>"},
        {"source is a directory", "ADIR", "9", -1, "9", "<missing>"},
        {"source is a FIFO", "FIFO", "10", -1, "10", "<missing>"},
        {"target directory missing", "UPLOAD.ANS", "NODIR\\X", -1, "NODIR", "<missing>"},
        {"target is a directory", "UPLOAD.ANS", "ADIR", -1, "adir", "<missing>"},
    };
    // The rows share one directory and leave their results there, because the listings after the
    // loop check the sum of them: the two good copies and no partial or temporary file from the
    // refused ones.
    for (const Case& c : cases) {
        EXPECT_EQ(dos_copy(c.from, c.to), c.result) << c.name;
        // get cannot show that nothing was written into a directory, so this row looks at the
        // directory's contents instead.
        if (std::string(c.target) == "adir")
            EXPECT_TRUE(listing("adir").empty()) << c.name;
        else
            EXPECT_EQ(get(c.target) == c.target_bytes, true) << c.name;
    }
    struct stat st;
    ASSERT_EQ(stat("7", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000) << "COPY keeps the date and time";
    std::vector<std::string> expected = {"7", "Upload.ANS", "Work", "adir", "fifo"};
    std::vector<std::string> names = listing(".");
    // Sorted by byte value, which puts digits before upper case and upper case before lower case,
    // as in expected.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected) << "a copy leaves nothing else behind";
    EXPECT_EQ(listing("Work"), std::vector<std::string>{"UPLOAD.ANS"});
}

TEST_F(DosFiles, RefusedLinksAreNeitherFollowedNorCreatedAndFollowedOnesStillWork) {
    ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    put("elsewhere/target", "outside");
    ASSERT_EQ(symlink("elsewhere/target", "ansi.dat"), 0);
    ASSERT_EQ(symlink("elsewhere/made", "ANSI.TMP"), 0);  // dangling
    put("plain", "inside");

    // Cleared first, so that the ELOOP checked below can only come from this open.
    errno = 0;
    EXPECT_EQ(dos_open("ANSI.DAT", DosAccess::read_write, DosShare::deny_none, DosLinks::refuse), -1)
        << "found in another case, still refused";
    EXPECT_EQ(errno, ELOOP);
    // Creating truncates what exists. Followed through the links, these two calls would empty
    // elsewhere/target and make elsewhere/made; the checks below look at both places.
    EXPECT_EQ(dos_create("ANSI.DAT", DosLinks::refuse), -1);
    EXPECT_EQ(dos_create("ANSI.TMP", DosLinks::refuse), -1);
    EXPECT_EQ(dos_copy("ANSI.DAT", "COPY", DosLinks::refuse), -1);
    EXPECT_EQ(get("elsewhere/target"), "outside") << "not truncated through the link";
    EXPECT_FALSE(on_disk("elsewhere/made")) << "a dangling link makes no file at its target";
    EXPECT_FALSE(on_disk("COPY"));
    EXPECT_TRUE(dos_is_link("ANSI.DAT"));
    EXPECT_FALSE(dos_is_link("plain"));
    EXPECT_FALSE(dos_is_link("missing"));

    int h = dos_open("plain", DosAccess::read, DosShare::deny_none, DosLinks::refuse);
    EXPECT_GE(h, 0) << "an ordinary file opens as before";
    dos_close(h);
    // Followed by default: a board's drop file may be a link.
    h = dos_open("ANSI.DAT", DosAccess::read, DosShare::deny_none);
    ASSERT_GE(h, 0);
    // Seven bytes are read into eight zeroed ones, which leaves the terminator EXPECT_STREQ needs.
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, 7), 7);
    dos_close(h);
    EXPECT_STREQ(buf, "outside");
    // A rename or replace acts on the link itself, never its target.
    put("NEW", "new");
    // The directory entry ansi.dat, a link until now, becomes the ordinary file that was NEW.
    // Writing through the link would have changed elsewhere/target instead.
    EXPECT_EQ(dos_replace("NEW", "ANSI.DAT"), 0);
    EXPECT_EQ(get("elsewhere/target"), "outside");
    EXPECT_FALSE(dos_is_link("ANSI.DAT"));
}

TEST_F(DosFiles, FindFirstNextMatchesDosWildcardsInNameOrder) {
    for (const char* n : {"1", "2", "10", "5.NEW", "6.new", "x.NEWS", "ANSI.DAT", "b.txt", "A.TXT",
                          "pic.tar.gz", "noext."})
        put(n, n);
    ASSERT_EQ(mkdir("sub.NEW", 0777), 0);  // directories never match
    ASSERT_EQ(mkdir("Work", 0777), 0);
    put("Work/z.ans", "zz");
    put("Work/Y.ANS", "y");
    put(".hidden.txt", "h");                       // Linux's hidden files stay hidden
    ASSERT_EQ(symlink("A.TXT", "link.txt"), 0);   // a link to a file is a file
    ASSERT_EQ(symlink("nowhere", "dead.txt"), 0);  // a dangling one is not

    using Names = std::vector<std::string>;
    struct Case {
        std::string pattern;
        Names found;
    } cases[] = {
        {"*.*", {"1", "10", "2", "5.NEW", "6.new", "A.TXT", "ANSI.DAT", "b.txt", "link.txt", "noext.", "pic.tar.gz",
                 "x.NEWS"}},
        {"*", {"1", "10", "2", "5.NEW", "6.new", "A.TXT", "ANSI.DAT", "b.txt", "link.txt", "noext.", "pic.tar.gz",
               "x.NEWS"}},
        {"*.NEW", {"5.NEW", "6.new"}},
        {"*.NE?", {"5.NEW", "6.new"}},
        {"*.TXT", {"A.TXT", "b.txt", "link.txt"}},
        {"*.", {"1", "10", "2", "noext."}},
        {"?", {"1", "2"}},
        {"??", {"1", "10", "2"}},
        {"A*.*", {"A.TXT", "ANSI.DAT"}},
        {"A*", {}},  // no extension in the pattern: names without one
        {"*.GZ", {"pic.tar.gz"}},
        {"ansi.dat", {"ANSI.DAT"}},
        {"NOTHING.*", {}},
        {"WORK\\*.*", {"Y.ANS", "z.ans"}},
        {"C:" + root + "\\work\\*.ANS", {"Y.ANS", "z.ans"}},
        {"NODIR\\*.*", {}},
        {"WORK\\", {}},
    };
    for (const Case& c : cases) {
        Names got;
        DosFind f;
        // Both calls return 0 with f.name filled in, so one loop serves for the first match and
        // the later ones. A pattern without matches fails in dos_find_first and leaves got empty.
        for (int r = dos_find_first(c.pattern.c_str(), &f); r == 0; r = dos_find_next(&f)) got.push_back(f.name);
        // Asking again after the end, or after a search that found nothing, must keep answering
        // -1.
        EXPECT_EQ(dos_find_next(&f), -1) << c.pattern;
        dos_find_close(&f);
        EXPECT_EQ(got, c.found) << "pattern " << c.pattern;
    }

    DosFind f;
    // This search is not closed before the record is used again below, so starting a new one has
    // to cope with the leftover state.
    ASSERT_EQ(dos_find_first("work\\z.*", &f), 0);
    EXPECT_STREQ(f.name, "z.ans");
    EXPECT_EQ(f.size, 2);
    // A new search on the same record starts afresh.
    ASSERT_EQ(dos_find_first("*.NEW", &f), 0);
    EXPECT_STREQ(f.name, "5.NEW");
    // 6.new has not been returned yet at this point, so the -1 that follows comes from the close
    // and not from the end of the matches.
    dos_find_close(&f);
    EXPECT_EQ(dos_find_next(&f), -1);
}

TEST_F(DosFiles, CurrentDirectoryAndEnvironment) {
    ASSERT_EQ(mkdir("Node3", 0777), 0);
    EXPECT_EQ(dos_chdir("NODE3"), 0);
    char buf[4096];
    ASSERT_EQ(dos_getcwd(buf, sizeof buf), 0);
    // The path comes back in Unix form with the spelling on disk, although the change was asked
    // for as NODE3.
    EXPECT_EQ(std::string(buf), root + "/Node3");
    EXPECT_EQ(dos_getcwd(buf, 3), -1) << "buffer too small";
    EXPECT_EQ(dos_chdir("NOWHERE"), -1);

    // The value is stored as given; a DOS path in it is not translated. A null value removes the
    // variable again, which also keeps it from later tests in this process.
    EXPECT_EQ(dos_setenv("GLY_DOS_TEST", "C:\\DSZLOG.TXT"), 0);
    ASSERT_NE(dos_getenv("GLY_DOS_TEST"), nullptr);
    EXPECT_STREQ(dos_getenv("GLY_DOS_TEST"), "C:\\DSZLOG.TXT");
    EXPECT_EQ(dos_setenv("GLY_DOS_TEST", nullptr), 0);
    EXPECT_EQ(dos_getenv("GLY_DOS_TEST"), nullptr);
    // An equals sign would make the name ambiguous in the environment, and an empty name is no
    // name; both are refused.
    EXPECT_EQ(dos_setenv("BAD=NAME", "x"), -1);
    EXPECT_EQ(dos_setenv("", "x"), -1);
}


// ---- the folded-name cache against other processes

// Scans stamped with this time instead of the real clock: far ahead makes
// every directory look long unchanged, so the cache is trusted whenever the
// directory's stamps still match.
struct timespec scan_now = {};
// A plain function reading a global, because files_set_scan_clock takes a function pointer, which
// cannot carry a time of its own.
struct timespec fake_scan_clock() { return scan_now; }

// Scans stamped at t for the life of this (nullptr: the real clock).
struct ScanClock {
    // The time is stored before the clock is installed, so no scan can be stamped with the value
    // of an earlier test.
    explicit ScanClock(const struct timespec* t) {
        if (t) scan_now = *t;
        files_set_scan_clock(t ? fake_scan_clock : nullptr);
    }
    explicit ScanClock(struct timespec t) : ScanClock(&t) {}
    // Runs on early exits by ASSERT too, so a faked time does not leak into other tests. It goes
    // back to the real clock and not to a previous fake, so these objects must not be nested.
    ~ScanClock() { files_set_scan_clock(nullptr); }
};

// Runs change in a forked child and returns once it is done. The child works on its own copy of
// the lookup cache, so this process can learn of the change only from the file system. The
// assertions leave only this helper, not the calling test.
void in_other_process(const std::function<void()>& change) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        change();
        _exit(0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// A path that cannot be examined gives zeros, which later() ranks before any present-day time; a
// probe that could not be made therefore does not count as the clock having moved.
struct timespec ctime_of(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    return st.st_ctim;
}

// Strictly later: equal stamps give false. The nanoseconds decide only when the seconds agree, so
// 5 s + 0 ns is later than 4 s + 900000000 ns.
bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Until the file system's clock has moved past dir's last change, so that a
// change made next is sure to show in the directory's stamps.  (A change in
// the same tick is what the margin is for; a faked clock turns that off.)
void wait_for_next_tick(const std::string& dir, const std::string& probe_dir) {
    struct timespec last = ctime_of(dir);
    // The probe lives in another directory, because making it in dir would renew the very stamps
    // being waited on. Both must be on the same file system for their stamps to be comparable.
    std::string probe = probe_dir + "/tick";
    // At most 5000 rounds with a sleep of at least 1 ms each, so a clock that stands still ends in
    // a failure after some seconds and not in a hang.
    for (int i = 0; i < 5000; i++) {
        FILE* f = std::fopen(probe.c_str(), "wb");
        if (f) std::fclose(f);
        bool moved = later(ctime_of(probe), last);
        unlink(probe.c_str());
        if (moved) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the file system clock never moved past " << dir;
}

TEST_F(DosFiles, LookupSeesWhatAnotherProcessChangedSinceTheLastOne) {
    struct Case {
        const char* what;
        const char* before;  // files there at the start
        const char* dos;     // the name looked up, before and after
        const char* first;   // what it resolves to before the change ("" missing)
        std::function<void(const std::string& dir)> change;
        const char* then;    // and after it
    };
    const Case cases[] = {
        {"created after a failed lookup", "", "NEW.ANS", "",
         [](const std::string& d) { FILE* f = std::fopen((d + "/new.ans").c_str(), "wb"); if (f) std::fclose(f); },
         "new.ans"},
        {"renamed in another case", "pic.ans", "PIC.ANS", "pic.ans",
         [](const std::string& d) { (void)!rename((d + "/pic.ans").c_str(), (d + "/Pic.Ans").c_str()); },
         "Pic.Ans"},
        {"deleted", "gone.ans", "GONE.ANS", "gone.ans",
         [](const std::string& d) { (void)!unlink((d + "/gone.ans").c_str()); }, ""},
        {"a spelling earlier in byte order appears", "pic.ans", "Pic.aNS", "pic.ans",
         [](const std::string& d) { FILE* f = std::fopen((d + "/PIC.ANS").c_str(), "wb"); if (f) std::fclose(f); },
         "PIC.ANS"},
        {"the only spelling is replaced by another", "x.ans", "X.ANS", "x.ans",
         [](const std::string& d) {
             (void)!unlink((d + "/x.ans").c_str());
             FILE* f = std::fopen((d + "/X.Ans").c_str(), "wb");
             if (f) std::fclose(f);
         },
         "X.Ans"},
    };
    ASSERT_EQ(mkdir("probe", 0777), 0);
    // Once with the real clock (every directory here was just made, so none
    // is trusted) and once with every scan looking old, where only the
    // directory's stamps tell the change.
    for (bool old_scans : {false, true}) {
        struct timespec far_ahead = {time(nullptr) + 3600, 0};
        ScanClock clock(old_scans ? &far_ahead : nullptr);
        int row = 0;
        for (const Case& c : cases) {
            std::string tag = std::string(c.what) + (old_scans ? " (old scans)" : " (real clock)");
            // A directory of its own for each row and pass, g0_0 to g1_4, so no lookup can be
            // answered from another row's scan.
            std::string dir = "g" + std::to_string(old_scans) + "_" + std::to_string(row++);
            ASSERT_EQ(mkdir(dir.c_str(), 0777), 0) << tag;
            for (int i = 1; i <= 20; i++) put(dir + "/" + std::to_string(i), "art");
            if (*c.before) put(dir + "/" + c.before, "x");
            std::string abs_dir = root + "/" + dir;
            std::string dos = dir + "\\" + c.dos;
            // An empty want means missing. That cannot be read from dos_path, which returns a name
            // it does not find as typed, so existence and an open are tested instead.
            auto expect = [&](const char* want, const char* when) {
                std::string got = dos_path(dos.c_str());
                if (*want) {
                    EXPECT_EQ(got, dir + "/" + want) << tag << ", " << when;
                    EXPECT_TRUE(dos_exists(dos.c_str())) << tag << ", " << when;
                } else {
                    EXPECT_FALSE(dos_exists(dos.c_str())) << tag << ", " << when;
                    EXPECT_EQ(dos_open(dos.c_str(), DosAccess::read, DosShare::deny_none), -1) << tag << ", " << when;
                }
            };
            expect(c.first, "before");
            // The second question matters in the pass with old scans: it shows the remembered
            // answer is right, and that answer is what the change must then overturn.
            expect(c.first, "before, asked again");
            // Needed only with the faked clock, where a change in the same tick as the last one
            // would leave the stamps equal and the old scan trusted.
            if (old_scans) wait_for_next_tick(abs_dir, root + "/probe");
            in_other_process([&] { c.change(abs_dir); });
            expect(c.then, "after");
        }
    }
}

TEST_F(DosFiles, ARecentlyChangedDirectoryIsReadAgainAndAnOldOneOnlyOnce) {
    ASSERT_EQ(mkdir("Gallery", 0777), 0);
    for (int i = 1; i <= 50; i++) put("Gallery/" + std::to_string(i), "art");
    put("Gallery/ansi.dat", "d");

    // The three lookups are a miss, a hit and a miss. Three reads mean no scan was reused, one
    // means the first scan answered the other two. A scan is reused only when stamped more than a
    // second after the directory's last change: exactly 1000 ms is still too close, and a stamp
    // before the change does not count either.
    struct Case {
        const char* what;
        long after_ms;        // how long after the directory's last change the scans are stamped
        unsigned long reads;  // directory reads for the three lookups
    } cases[] = {
        {"in the same instant", 0, 3},
        {"half a second later", 500, 3},
        {"a second later", 1000, 3},
        {"before it (a file server's clock ahead)", -10000, 3},
        {"an hour later", 3600 * 1000L, 1},
    };
    for (const Case& c : cases) {
        // A change of its own for every row, so no scan of the last row fits.
        put("Gallery/.row", "");
        ASSERT_EQ(unlink("Gallery/.row"), 0);
        // Taken after the unlink, which was the last thing to change the directory; the offsets of
        // the table count from here.
        struct timespec changed = ctime_of("Gallery");
        // Done in whole nanoseconds so that carries and negative offsets need no special handling:
        // 500 ms added to a stamp with 700000000 ns gives the next second and 200000000 ns.
        long long ns = (long long)changed.tv_sec * 1000000000LL + changed.tv_nsec + c.after_ms * 1000000LL;
        ScanClock clock(timespec{time_t(ns / 1000000000LL), long(ns % 1000000000LL)});
        // The counter runs on for the whole process, so only differences are compared. Gallery is
        // spelled as on disk throughout, which leaves the last component as the one that needs a
        // directory read.
        unsigned long before = files_scan_count();
        EXPECT_FALSE(dos_exists("Gallery\\ANSIDAT.ANS")) << c.what;
        EXPECT_EQ(dos_path("Gallery\\ANSI.DAT"), "Gallery/ansi.dat") << c.what;
        EXPECT_FALSE(dos_exists("Gallery\\ansidat.ans")) << c.what;
        EXPECT_EQ(files_scan_count() - before, c.reads) << c.what;
        // Names without a letter have no other spelling to look for.
        before = files_scan_count();
        // 9999 is missing as written and has no letter to vary, so the answer comes without
        // reading the directory.
        EXPECT_FALSE(dos_exists("Gallery\\9999")) << c.what;
        EXPECT_EQ(files_scan_count() - before, 0u) << c.what;
    }
}

TEST_F(DosFiles, MoreDirectoriesThanTheCacheKeepsStillAnswerRight) {
    // With stamps an hour ahead the scans are trusted, so a directory is read again because its
    // entry was dropped and not because it changed recently.
    ScanClock clock(timespec{time(nullptr) + 3600, 0});
    // Must stay above the number of directories the cache holds, or no entry is ever dropped and
    // the test shows nothing.
    const int kDirs = 9;
    for (int d = 0; d < kDirs; d++) {
        std::string dir = "Node" + std::to_string(d);
        ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
        put(dir + "/Pic" + std::to_string(d) + ".ans", "p");
    }
    // The later rounds come back to directories whose entries the others may have pushed out in
    // the meantime.
    for (int round = 0; round < 3; round++)
        for (int d = 0; d < kDirs; d++) {
            // The number is part of the file name too: Pic3.ans exists only in Node3, so an answer
            // taken from another directory's entry would not match. PIC.ANS exists in none of them
            // and checks the misses in the same way.
            std::string n = std::to_string(d);
            EXPECT_EQ(dos_path(("NODE" + n + "\\PIC" + n + ".ANS").c_str()), "Node" + n + "/Pic" + n + ".ans")
                << "round " << round << " dir " << d;
            EXPECT_FALSE(dos_exists(("NODE" + n + "\\PIC.ANS").c_str())) << "round " << round << " dir " << d;
        }
}

}  // namespace
