// DOS file services on Linux: DOS paths, handles with share modes and locks,
// rename that never replaces, direct copies, find-first/next, the current
// directory and the environment.
//
// Conventions:
// - Every operation takes a DOS path and turns it into a Linux one with
//   dos_path first: '\' becomes '/', a drive prefix ("C:") is dropped, and a
//   name that does not exist as written is looked up case-insensitively
//   (a directory's names are kept between lookups while it stays unchanged;
//   see the folded-name cache).
// - Handles are the Linux file descriptors themselves, opened close-on-exec so
//   that child programs never inherit them.
// - Results follow the DOS calls: 0 or a count on success, -1 on failure; errno
//   is left as Linux set it for whoever wants to look.
// - Share modes and record locks are two separate mechanisms on purpose:
//   deny-all is a flock() on the open file, dos_lock an open-file-description
//   lock (fcntl F_OFD_SETLKW).  Linux keeps the two apart, so unlocking a range
//   never drops the deny-all share of the same handle.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/dos/dos.h"

namespace {

// DOS folds only the letters of its code page; names on Linux are usually
// UTF-8, where folding anything beyond ASCII would be a guess.
char files_fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

bool files_same_folded(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (files_fold(a[i]) != files_fold(b[i])) return false;
    return true;
}

bool files_has_letter(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

int files_retry_open(const char* path, int flags, mode_t mode = 0) {
    int fd;
    do fd = ::open(path, flags, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// The DOS spelling with '/' separators and no drive prefix.  "C:\BBS\X" is
// "/BBS/X"; "C:X" (relative to the drive's current directory) is "X": there
// is only one drive here.
std::string files_unix_spelling(const char* path) {
    std::string p = path ? path : "";
    if (p.size() >= 2 && p[1] == ':' &&
        ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')))
        p.erase(0, 2);
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
}

std::string files_join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// ---- the folded-name cache
//
// A name missing as written costs a scan of its directory, and a gallery of
// thousands of art files is asked for missing names at every page.  So each
// scan is kept, per directory, for the next lookup, as long as the directory
// provably has not changed since:
// - it is the same directory (st_dev, st_ino) with the same st_mtim and
//   st_ctim as when the scan began (fstat on the open directory, before the
//   first readdir);
// - and those stamps are older than the scan by a safe margin.  File systems
//   stamp a directory with a coarse clock (a jiffy; whole seconds on some,
//   2 s on FAT), so an entry made in the same tick, after the scan, would
//   leave the stamps as they were.  A directory changed that recently is
//   "racy": its scan answers that one lookup and the next one reads it again.
//   The margin is 1 s for stamps with a fraction of a second and 2 s for
//   whole-second ones, which may come from a 2 s clock.
// Other nodes create and rename files in the same gallery at any moment, so a
// name the cache offers is still looked up (lstat) before it is returned, and
// an answer that contradicts the disk drops the entry and reads it again.
// Only names with a letter are kept: only they can fold to another spelling,
// and the art files themselves are plain numbers.
// The stamps come from the file system's clock and the margin is measured
// with this machine's; a file server whose clock runs behind by more than the
// margin would defeat it, which is why it is generous.
struct FilesDirScan {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtim = {};
    struct timespec ctim = {};
    bool racy = true;
    uint64_t used = 0;               // LRU stamp; 0 = empty slot
    std::vector<std::string> names;  // sorted by folded name, then by bytes
};

constexpr int kFilesScanSlots = 4;             // directories kept
constexpr size_t kFilesScanMaxNames = 200000;  // a bigger directory is read at every lookup

struct FilesScanCache {
    std::mutex mutex;
    FilesDirScan slots[kFilesScanSlots];
    uint64_t clock = 0;
};
FilesScanCache files_scan_cache;

struct timespec files_real_now() {
    struct timespec ts = {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return ts;
}

struct timespec (*files_scan_clock)() = files_real_now;
std::atomic<unsigned long> files_scan_reads{0};
}  // namespace

void files_set_scan_clock(struct timespec (*clock)()) {
    std::lock_guard<std::mutex> lock(files_scan_cache.mutex);
    files_scan_clock = clock ? clock : files_real_now;
}

unsigned long files_scan_count() { return files_scan_reads.load(std::memory_order_relaxed); }

namespace {

bool files_same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// t lies more than margin seconds before now.
bool files_safely_before(const struct timespec& t, const struct timespec& now, time_t margin) {
    if (t.tv_sec != now.tv_sec - margin) return t.tv_sec < now.tv_sec - margin;
    return t.tv_nsec < now.tv_nsec;
}

bool files_folded_less(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(files_fold(a[i]));
        unsigned char y = static_cast<unsigned char>(files_fold(b[i]));
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

// Reads dir into scan, stamped with what the directory looked like just
// before the first entry was read; false when it cannot be read.
bool files_scan_read(const char* dir, FilesDirScan* scan) {
    int fd = files_retry_open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    struct timespec now = files_scan_clock();
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return false;
    }
    files_scan_reads.fetch_add(1, std::memory_order_relaxed);
    scan->names.clear();
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (files_has_letter(n)) scan->names.emplace_back(n);
    }
    ::closedir(d);
    std::sort(scan->names.begin(), scan->names.end(), [](const std::string& a, const std::string& b) {
        if (files_folded_less(a, b)) return true;
        if (files_folded_less(b, a)) return false;
        return a < b;
    });
    scan->dev = st.st_dev;
    scan->ino = st.st_ino;
    scan->mtim = st.st_mtim;
    scan->ctim = st.st_ctim;
    time_t margin = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0 ? 2 : 1;
    scan->racy = !files_safely_before(st.st_mtim, now, margin) || !files_safely_before(st.st_ctim, now, margin);
    return true;
}

// The first name of the scan that folds to name (the list is sorted so that
// it is also the first of them in byte order).
const std::string* files_scan_match(const FilesDirScan& scan, std::string_view name) {
    auto it = std::lower_bound(scan.names.begin(), scan.names.end(), name,
                               [](const std::string& a, std::string_view b) { return files_folded_less(a, b); });
    if (it == scan.names.end() || !files_same_folded(*it, name)) return nullptr;
    return &*it;
}

// The first entry of dir whose name folds to name, in byte order of the names.
// The caller has found that name itself does not exist in dir.
bool files_find_folded(const std::string& dir, const std::string& name, std::string* found) {
    const char* path = dir.empty() ? "." : dir.c_str();
    struct stat st;
    if (::stat(path, &st) != 0 || !S_ISDIR(st.st_mode)) return false;

    std::lock_guard<std::mutex> lock(files_scan_cache.mutex);
    FilesScanCache& c = files_scan_cache;
    FilesDirScan* slot = nullptr;
    for (FilesDirScan& s : c.slots)
        if (s.used && s.dev == st.st_dev && s.ino == st.st_ino) slot = &s;
    if (slot && !slot->racy && files_same_time(slot->mtim, st.st_mtim) && files_same_time(slot->ctim, st.st_ctim)) {
        slot->used = ++c.clock;
        const std::string* hit = files_scan_match(*slot, name);
        if (!hit) return false;
        struct stat hst;
        if (*hit != name && ::lstat(files_join(dir, *hit).c_str(), &hst) == 0) {
            *found = *hit;
            return true;
        }
        // The disk disagrees: read the directory again.
    }
    if (!slot) {
        slot = &c.slots[0];
        for (FilesDirScan& s : c.slots)
            if (s.used < slot->used) slot = &s;
    }
    if (!files_scan_read(path, slot)) {
        slot->used = 0;
        slot->names.clear();
        return false;
    }
    const std::string* hit = files_scan_match(*slot, name);
    bool any = hit != nullptr;
    if (any) *found = *hit;
    if (slot->names.size() > kFilesScanMaxNames) {
        slot->used = 0;
        std::vector<std::string>().swap(slot->names);
    } else {
        slot->used = ++c.clock;
    }
    return any;
}

bool files_stat(const char* path, struct stat* st) { return ::stat(dos_path(path).c_str(), st) == 0; }

}  // namespace

// ---------------------------------------------------------------- paths

std::string dos_path(const char* path) {
    std::string p = files_unix_spelling(path);
    struct stat st;
    if (p.empty() || ::lstat(p.c_str(), &st) == 0) return p;

    // Resolve component by component; once one is missing nothing below it
    // can exist, so the rest keeps the caller's spelling (a file being made).
    std::string out;
    size_t i = 0;
    if (p[0] == '/') {
        out = "/";
        i = 1;
    }
    bool missing = false;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string name = p.substr(i, j - i);
        i = j + 1;
        if (name.empty()) continue;  // "a//b"
        std::string exact = files_join(out, name);
        if (!missing && ::lstat(exact.c_str(), &st) != 0) {
            // A name without letters ("12", "..") has no other spelling.
            std::string found;
            if (files_has_letter(name) && files_find_folded(out, name, &found))
                exact = files_join(out, found);
            else
                missing = true;
        }
        out = exact;
    }
    if (p.back() == '/' && (out.empty() || out.back() != '/')) out += '/';
    return out;
}

// ---------------------------------------------------------------- handles

namespace {
int files_link_flags(DosLinks links) { return links == DosLinks::refuse ? O_NOFOLLOW : 0; }
}  // namespace

int dos_open(const char* path, DosAccess access, DosShare share, DosLinks links) {
    if (!path) return -1;
    int flags = O_CLOEXEC | O_NOCTTY | files_link_flags(links);
    switch (access) {
    case DosAccess::read: flags |= O_RDONLY; break;
    case DosAccess::write: flags |= O_WRONLY; break;
    case DosAccess::read_write: flags |= O_RDWR; break;
    }
    int fd = files_retry_open(dos_path(path).c_str(), flags);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    // Deny-all is taken on the open file, so a second deny-all open of the
    // same file fails even inside this process, as under SHARE.
    if (share == DosShare::deny_all && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int dos_create(const char* path, DosLinks links) {
    if (!path) return -1;
    // O_NOFOLLOW with O_CREAT fails on a dangling link as on any other, so a
    // link never makes a file appear at its target.
    return files_retry_open(dos_path(path).c_str(),
                            O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | files_link_flags(links), 0666);
}

int dos_create_new(const char* path) {
    if (!path) return -1;
    return files_retry_open(dos_path(path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
}

long dos_read(int handle, void* buf, size_t n) {
    if (handle < 0 || (!buf && n)) return -1;
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::read(handle, static_cast<char*>(buf) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            return done ? long(done) : -1;
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return long(done);
}

long dos_write(int handle, const void* buf, size_t n) {
    if (handle < 0 || (!buf && n)) return -1;
    size_t done = 0;
    while (done < n) {
        ssize_t r = ::write(handle, static_cast<const char*>(buf) + done, n - done);
        if (r < 0) {
            if (errno == EINTR) continue;
            // A full disk: DOS reports the bytes that made it.
            return done ? long(done) : -1;
        }
        done += size_t(r);
    }
    return long(done);
}

long dos_seek(int handle, long offset, int whence) {
    if (handle < 0) return -1;
    if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return -1;
    off_t r = ::lseek(handle, off_t(offset), whence);
    return r < 0 ? -1 : long(r);
}

long dos_file_size(int handle) {
    struct stat st;
    if (handle < 0 || ::fstat(handle, &st) != 0) return -1;
    return long(st.st_size);
}

int dos_close(int handle) {
    if (handle < 0) return -1;
    // Linux closes the descriptor even when close reports EINTR; retrying
    // could close a descriptor another thread has just been given.
    return ::close(handle) == 0 || errno == EINTR ? 0 : -1;
}

int dos_sync(int handle) {
    if (handle < 0) return -1;
    return ::fsync(handle) == 0 ? 0 : -1;
}

int dos_truncate(int handle, long size) {
    if (handle < 0 || size < 0) return -1;
    int r;
    do r = ::ftruncate(handle, off_t(size));
    while (r < 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}

namespace {
// A handle open for reading only cannot hold a write lock; it takes a shared
// one, which still waits for (and holds off) every writer's lock.
int files_lock(int handle, short type, int cmd) {
    if (handle < 0) return -1;
    if (type == F_WRLCK) {
        int fl = ::fcntl(handle, F_GETFL);
        if (fl < 0) return -1;
        if ((fl & O_ACCMODE) == O_RDONLY) type = F_RDLCK;
    }
    struct flock lk;
    std::memset(&lk, 0, sizeof lk);
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = 0;
    lk.l_len = 0;  // the whole file, however far it grows
    lk.l_pid = 0;  // required by open-file-description locks
    int r;
    do r = ::fcntl(handle, cmd, &lk);
    while (r < 0 && errno == EINTR);
    return r == 0 ? 0 : -1;
}
}  // namespace

int dos_lock(int handle) { return files_lock(handle, F_WRLCK, F_OFD_SETLKW); }

int dos_unlock(int handle) { return files_lock(handle, F_UNLCK, F_OFD_SETLK); }

int dos_try_lock(int handle) { return files_lock(handle, F_WRLCK, F_OFD_SETLK); }

FILE* dos_fopen(const char* path, const char* mode) {
    if (!path || !mode) return nullptr;
    // "t" is DOS's text mode (the default there, meaningless here); "e" keeps
    // the stream out of child programs.
    char m[16];
    size_t k = 0;
    for (const char* c = mode; *c && k + 2 < sizeof m; ++c)
        if (*c != 't') m[k++] = *c;
    m[k++] = 'e';
    m[k] = '\0';
    return std::fopen(dos_path(path).c_str(), m);
}

// ---------------------------------------------------------------- entries

bool dos_exists(const char* path) {
    if (!path || !*path) return false;
    struct stat st;
    return ::lstat(dos_path(path).c_str(), &st) == 0;
}

bool dos_is_file(const char* path) {
    struct stat st;
    return path && *path && files_stat(path, &st) && S_ISREG(st.st_mode);
}

bool dos_is_link(const char* path) {
    struct stat st;
    return path && *path && ::lstat(dos_path(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool dos_is_directory(const char* path) {
    struct stat st;
    return path && *path && files_stat(path, &st) && S_ISDIR(st.st_mode);
}

int dos_delete(const char* path) {
    if (!path || !*path) return -1;
    return ::unlink(dos_path(path).c_str()) == 0 ? 0 : -1;
}

int dos_rename(const char* from, const char* to) {
    if (!from || !to || !*from || !*to) return -1;
    // The target is resolved like any path, so a target that exists in
    // another case counts as existing, as it would on DOS.
    std::string src = dos_path(from), dst = dos_path(to);
    if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
    // File systems without RENAME_NOREPLACE (some network and FUSE ones):
    // link() refuses an existing target just as atomically.
    if (::link(src.c_str(), dst.c_str()) != 0) return -1;
    if (::unlink(src.c_str()) != 0) {
        ::unlink(dst.c_str());
        return -1;
    }
    return 0;
}

int dos_replace(const char* from, const char* to) {
    if (!from || !to || !*from || !*to) return -1;
    return ::rename(dos_path(from).c_str(), dos_path(to).c_str()) == 0 ? 0 : -1;
}

namespace {

// Hidden copies under way are named ".glycopy.PID.N": dot files, so the find
// services and the door's listings never see them, and the pid tells a later
// run whether their writer is still alive.
constexpr char kCopyPrefix[] = ".glycopy.";

int files_create_temp(const std::string& dir, std::string* path) {
    static std::atomic<unsigned> serial{0};
    std::string prefix = dir;
    if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    prefix += kCopyPrefix + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + std::to_string(serial++);
        int fd = files_retry_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0) {
            *path = name;
            return fd;
        }
        if (errno != EEXIST) break;
    }
    return -1;
}

// The bytes of an open ordinary file to `out`, the source's date and time
// kept (as COPY does).  False when a read or write fails.
bool files_copy_bytes(int in, const struct stat& st, int out) {
    constexpr size_t kChunk = 128 * 1024;
    std::unique_ptr<char[]> buf(new char[kChunk]);
    for (;;) {
        long r = dos_read(in, buf.get(), kChunk);
        if (r < 0) return false;
        if (r == 0) break;
        if (dos_write(out, buf.get(), size_t(r)) != r) return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    return true;
}

// The ordinary file src, whole, in a new hidden copy in dir (Linux paths;
// "" the current directory), on disk first when `sync` asks for it.  False
// when any step fails, and then nothing is left.  O_NONBLOCK keeps a FIFO
// named as the source from hanging the open; it is refused like every other
// non-file.
bool files_copy_into_temp(const std::string& src, const std::string& dir, bool sync, std::string* tmp,
                          DosLinks links = DosLinks::follow) {
    int in = files_retry_open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | files_link_flags(links));
    if (in < 0) return false;
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return false;
    }
    int out = files_create_temp(dir, tmp);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = files_copy_bytes(in, st, out) && (!sync || ::fsync(out) == 0);
    ::close(in);
    if (::close(out) != 0 && errno != EINTR) ok = false;  // NFS reports late write errors here
    if (!ok) ::unlink(tmp->c_str());
    return ok;
}

}  // namespace

int dos_create_temp(const char* dir, std::string* path) {
    if (!dir || !path) return -1;
    std::string d = *dir ? dos_path(dir) : std::string();
    return files_create_temp(d, path);
}

int dos_remove_stale_copies(const char* dir) {
    if (!dir) return 0;
    std::string d = *dir ? dos_path(dir) : std::string(".");
    DIR* dp = ::opendir(d.c_str());
    if (!dp) return 0;
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dp)) {
        std::string_view name = e->d_name;
        if (name.substr(0, sizeof kCopyPrefix - 1) != kCopyPrefix) continue;
        long pid = std::atol(e->d_name + sizeof kCopyPrefix - 1);
        // Only a pid that is certainly gone: EPERM means alive under another user.
        if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH) stale.push_back(files_join(d, e->d_name));
    }
    ::closedir(dp);
    int removed = 0;
    for (const std::string& s : stale)
        if (::unlink(s.c_str()) == 0) removed++;
    return removed;
}

bool dos_is_hidden_copy(const char* name) {
    return name && std::strncmp(name, kCopyPrefix, sizeof kCopyPrefix - 1) == 0;
}

int dos_copy(const char* from, const char* to, DosLinks links) {
    if (!from || !to || !*from || !*to) return -1;
    std::string src = dos_path(from), dst = dos_path(to);
    struct stat dst_st;
    if (::stat(dst.c_str(), &dst_st) == 0 && S_ISDIR(dst_st.st_mode)) return -1;

    // The bytes go to a new file beside the target that is renamed over it
    // only when complete: a failed copy leaves no partial target and keeps an
    // existing one as it was.
    size_t slash = dst.rfind('/');
    std::string tmp;
    if (!files_copy_into_temp(src, slash == std::string::npos ? std::string() : dst.substr(0, slash + 1), false, &tmp,
                              links))
        return -1;
    if (::rename(tmp.c_str(), dst.c_str()) == 0) return 0;
    ::unlink(tmp.c_str());
    return -1;
}

int dos_copy_to_temp(const char* from, const char* dir, std::string* path) {
    if (!from || !*from || !dir || !path) return -1;
    std::string tmp;
    if (!files_copy_into_temp(dos_path(from), *dir ? dos_path(dir) : std::string(), true, &tmp)) return -1;
    *path = tmp;
    return 0;
}

int dos_mkdir(const char* path) {
    if (!path || !*path) return -1;
    return ::mkdir(dos_path(path).c_str(), 0777) == 0 ? 0 : -1;
}

int dos_list_names(const char* dir, void (*visit)(void* ctx, const char* name), void* ctx) {
    if (!dir || !visit) return -1;
    std::string d = *dir ? dos_path(dir) : std::string(".");
    DIR* dp = ::opendir(d.c_str());
    if (!dp) return -1;
    while (const dirent* e = ::readdir(dp)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        visit(ctx, e->d_name);
    }
    ::closedir(dp);
    return 0;
}

namespace {

// File systems that stamp a change on the spot, so that stat() sees every
// change as soon as it is made.  Network file systems answer stat() from a
// cache of attributes for seconds at a time, FUSE ones as their server likes.
bool files_local_stamps(int fd) {
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0x01021994UL:  // tmpfs
    case 0xF2F52010UL:  // f2fs
    case 0x794C7630UL:  // overlayfs
        return true;
    default: return false;
    }
}

void files_fill_stamp(const struct stat& st, bool local, DosStamp* out) {
    out->dev = uint64_t(st.st_dev);
    out->ino = uint64_t(st.st_ino);
    out->size = int64_t(st.st_size);
    out->mtime_s = int64_t(st.st_mtim.tv_sec);
    out->mtime_ns = int64_t(st.st_mtim.tv_nsec);
    out->ctime_s = int64_t(st.st_ctim.tv_sec);
    out->ctime_ns = int64_t(st.st_ctim.tv_nsec);
    out->local = local;
}

}  // namespace

int dos_stamp(const char* path, DosStamp* out) {
    if (!path || !*path || !out) return -1;
    int fd = files_retry_open(dos_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    int r = dos_handle_stamp(fd, out);
    ::close(fd);
    return r;
}

int dos_handle_stamp(int handle, DosStamp* out) {
    struct stat st;
    if (handle < 0 || !out || ::fstat(handle, &st) != 0) return -1;
    files_fill_stamp(st, files_local_stamps(handle), out);
    return 0;
}

// ---------------------------------------------------------------- find

namespace {

// One field (name or extension) against its pattern, the way DOS matches
// blank-padded 8.3 fields: '*' takes the rest of the field, '?' takes one
// character or the padding after the end, anything else must equal in
// either case.  Fields are not cut to 8 or 3 characters.
bool files_field_matches(std::string_view pat, std::string_view s) {
    for (size_t i = 0; i < pat.size(); ++i) {
        char c = pat[i];
        if (c == '*') return true;
        if (i >= s.size()) {
            if (c == '?') continue;
            return false;
        }
        if (c != '?' && files_fold(c) != files_fold(s[i])) return false;
    }
    return s.size() <= pat.size();
}

// A name's extension is what follows its last dot ("pic.tar.gz": "gz").
// "*" and "*.*" take every name; "*." takes names without an extension.
bool files_name_matches(std::string_view pat, std::string_view name) {
    if (pat == "*" || pat == "*.*") return true;
    size_t pd = pat.rfind('.'), nd = name.rfind('.');
    std::string_view pbase = pat.substr(0, pd), pext = pd == std::string_view::npos ? "" : pat.substr(pd + 1);
    std::string_view nbase = name.substr(0, nd), next = nd == std::string_view::npos ? "" : name.substr(nd + 1);
    return files_field_matches(pbase, nbase) && files_field_matches(pext, next);
}

void files_find_fill(DosFind* f) {
    const DosFindEntry& e = f->entries[f->next++];
    size_t n = std::min(e.name.size(), sizeof f->name - 1);
    std::memcpy(f->name, e.name.data(), n);
    f->name[n] = '\0';
    f->size = e.size;
}

}  // namespace

int dos_find_first(const char* pattern, DosFind* f) {
    if (!f) return -1;
    dos_find_close(f);
    if (!pattern) return -1;
    std::string p = files_unix_spelling(pattern);
    size_t slash = p.rfind('/');
    std::string dir_part = slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
    f->pattern = slash == std::string::npos ? p : p.substr(slash + 1);
    f->dir = dir_part.empty() ? std::string(".") : dos_path(dir_part.c_str());
    if (f->pattern.empty()) return -1;

    DIR* d = ::opendir(f->dir.c_str());
    if (!d) return -1;
    int dfd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        // Dot files are Linux's hidden files; DOS finds skip hidden files
        // unless asked (this also keeps a copy in progress out of sight).
        if (n.empty() || n[0] == '.') continue;
        if (!files_name_matches(f->pattern, n)) continue;
        struct stat st;
        if (::fstatat(dfd, e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
        f->entries.push_back(DosFindEntry{std::string(n), long(st.st_size)});
    }
    ::closedir(d);
    std::sort(f->entries.begin(), f->entries.end(),
              [](const DosFindEntry& a, const DosFindEntry& b) { return a.name < b.name; });
    return dos_find_next(f);
}

int dos_find_next(DosFind* f) {
    if (!f || f->next >= f->entries.size()) return -1;
    files_find_fill(f);
    return 0;
}

void dos_find_close(DosFind* f) {
    if (!f) return;
    f->entries.clear();
    f->entries.shrink_to_fit();
    f->next = 0;
    f->name[0] = '\0';
    f->size = 0;
}

// ---------------------------------------------------------------- directory and environment

int dos_getcwd(char* buf, size_t n) {
    if (!buf || n == 0) return -1;
    return ::getcwd(buf, n) ? 0 : -1;
}

int dos_chdir(const char* path) {
    if (!path || !*path) return -1;
    return ::chdir(dos_path(path).c_str()) == 0 ? 0 : -1;
}

const char* dos_getenv(const char* name) {
    if (!name || !*name) return nullptr;
    return std::getenv(name);
}

int dos_setenv(const char* name, const char* value) {
    if (!name || !*name || std::strchr(name, '=')) return -1;
    if (!value) return ::unsetenv(name) == 0 ? 0 : -1;
    return ::setenv(name, value, 1) == 0 ? 0 : -1;
}
