// Attaching a sysop's terminal to a running node: the node's listening socket
// and its thread, and the two client forms of the command line (`--nodes`,
// `--attach NODE`).
//
// Each door run listens on a Unix stream socket, nodes/NODE in the gallery
// directory.  nodes/ is created owner-only (0700), so that only the door's
// user (and root) can reach it at all; every connection's peer credentials
// are checked too (SO_PEERCRED: the door's user or root), because a sysop
// may have opened the directory up.  The socket is bound through the
// directory's descriptor (/proc/self/fd/N/NODE), so that neither a change of
// the current directory nor a directory swapped in under the same name can
// move it, and it is removed through that descriptor, only while the entry
// is still the socket bound here.
//
// The protocol is one request line per connection, answered with lines:
//
//   INFO\n                      -> NODE \t CALLER'S NAME \t MINUTES LEFT \n
//   ATTACH\n + the terminal      -> OK\n, then DETACHED\n or ENDED\n
//   either                       -> REFUSED reason\n (in place of OK, or
//                                   after it when the terminal cannot be
//                                   taken after all)
//
// With ATTACH the client hands over a descriptor of its own terminal
// (SCM_RIGHTS).  The door then uses that terminal exactly as a sysop terminal
// found at start (renderer.cpp): raw mode, the whole screen drawn and then
// only changes, its keys decoded as local keys, the bell and the F5 shell on
// it.  The client only waits: it reads nothing from its terminal.  Ctrl-] on
// the terminal detaches; the door puts the terminal back before it answers
// DETACHED, or ENDED when the node ends, so the client's closing words come
// after the door's last frame.  A client that goes away (killed, its
// connection closed) lets the terminal go too.  The caller's line sees
// nothing of any of this.
//
// Texts the door sends are UTF-8 (the caller's name is CP437 on the screen
// and becomes its glyphs here), without control characters.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/pc/pc.h"
#include "platform/sysop/sysop.h"

namespace {
// ---------------------------------------------------------------- texts

constexpr char kNodesDir[] = "nodes";
constexpr size_t kNodeNameMax = 15;

constexpr char kRequestInfo[] = "INFO";
constexpr char kRequestAttach[] = "ATTACH";
constexpr char kAnswerOk[] = "OK";
constexpr char kAnswerDetached[] = "DETACHED";
constexpr char kAnswerEnded[] = "ENDED";
constexpr char kAnswerRefused[] = "REFUSED ";

constexpr char kRefuseUser[] = "user %u may not attach to node %s";
constexpr char kRefuseBusy[] = "a sysop terminal is already attached to node %s";
constexpr char kRefuseNoTerminal[] = "no terminal came with the request";
constexpr char kRefuseLine[] = "that terminal is the caller's line";
constexpr char kRefuseUnknown[] = "unknown request";

constexpr char kUsageAttach[] = "glyphdoor: --attach needs a node: glyphdoor --attach NODE\n";
constexpr char kBadNodeName[] = "glyphdoor: \"%s\" is not a node name (letters, digits and _ only).\n";
constexpr char kNeedsTerminal[] = "glyphdoor: --attach needs a terminal on standard input and output.\n";
constexpr char kListNode[] = "Node";
constexpr char kListCaller[] = "Caller";
constexpr char kListMinutes[] = "Minutes left";
constexpr size_t kListNodeWidth = 5;
constexpr size_t kListCallerWidth = 26;
constexpr char kNoNodes[] = "No nodes are running here.\n";
constexpr char kNoSuchNode[] = "glyphdoor: no node %s is running here.\n";
constexpr char kDirNotPrivate[] =
    "glyphdoor: nodes/ is not a directory of the door's user that only it can enter; not using it.\n";
constexpr char kNotTheDoor[] = "glyphdoor: the socket of node %s is not the door's; not attaching.\n";
constexpr char kNoAnswer[] = "glyphdoor: node %s does not answer.\n";
constexpr char kAttaching[] = "glyphdoor: attaching to node %s; Ctrl-] detaches.\r\n";
constexpr char kRefused[] = "glyphdoor: node %s refused: %s\n";
constexpr char kDetached[] = "glyphdoor: detached from node %s; it runs on.\n";
constexpr char kEnded[] = "glyphdoor: node %s has ended.\n";
constexpr char kGone[] = "glyphdoor: node %s has gone.\n";
// Said once the terminal is back: anything said before the session is
// cleared by the node's first frame.
constexpr char kSmallTerminal[] =
    "glyphdoor: this terminal is %dx%d; the node's screen is 80x25, so part of it (at 24 rows the status "
    "line's second row) was cut off\n";

// A connection sends its request at once; one that does not is dropped
// after this long so that it cannot hold the node's listener.
constexpr int kRequestWaitMs = 2000;
// How long a client waits for the node's first answer.
constexpr int kAnswerWaitMs = 10000;

// ---------------------------------------------------------------- shared helpers

bool node_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The socket's path through the directory's descriptor, or relative to the
// current directory where /proc is not mounted.  False when too long.
bool socket_address(int dir_fd, const char* name, struct sockaddr_un* a) {
    std::memset(a, 0, sizeof *a);
    a->sun_family = AF_UNIX;
    int n = access("/proc/self/fd", X_OK) == 0
                ? std::snprintf(a->sun_path, sizeof a->sun_path, "/proc/self/fd/%d/%s", dir_fd, name)
                : std::snprintf(a->sun_path, sizeof a->sun_path, "%s/%s", kNodesDir, name);
    return n > 0 && size_t(n) < sizeof a->sun_path;
}

void send_text(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        ssize_t w = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;  // a client that does not read loses the rest
        off += size_t(w);
    }
}

void send_line(int fd, const char* word, const std::string& rest = "") {
    send_text(fd, std::string(word) + rest + "\n");
}

// One line from fd (without its end), waiting up to timeout_ms (-1: for
// ever).  False at end of connection or on time-out; *buffer keeps bytes
// after the line.
bool read_line(int fd, std::string* buffer, std::string* line, int timeout_ms) {
    for (;;) {
        size_t end = buffer->find('\n');
        if (end != std::string::npos) {
            *line = buffer->substr(0, end);
            buffer->erase(0, end + 1);
            return true;
        }
        if (buffer->size() > 4096) return false;
        struct pollfd p = {fd, POLLIN, 0};
        int r = poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char chunk[512];
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        buffer->append(chunk, size_t(got));
    }
}

// ---------------------------------------------------------------- the listener

struct Listener {
    bool on = false;
    int dir_fd = -1;
    int listen_fd = -1;
    char name[kNodeNameMax + 1] = "";
    dev_t device = 0;
    ino_t inode = 0;
    std::string caller_name;  // UTF-8 glyphs
    AttachMinutesFn minutes_left = nullptr;
    int wake_read = -1;
    std::atomic<int> wake_write{-1};
    std::thread* thread = nullptr;
    std::atomic<bool> stopping{false};
    // The listener thread's own, and attach_stop's once the thread is gone:
    int client_fd = -1;        // the connection of the sysop whose terminal is attached
    bool client_gone = false;  // it closed while a child program had the terminal
};

std::mutex listener_mutex;  // start and stop
Listener listener;
bool listener_atexit = false;

// The fatal-signal path reads only these.
volatile sig_atomic_t fatal_dir_fd = -1;
char fatal_name[kNodeNameMax + 1] = "";
dev_t fatal_device = 0;
ino_t fatal_inode = 0;

// The entry is still the socket bound here (a later door may have replaced
// a socket it took for stale).  Async-signal-safe: the fatal path uses it.
bool still_ours(int dir_fd, const char* name, dev_t device, ino_t inode) {
    struct stat st {};
    return fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
           st.st_dev == device && st.st_ino == inode;
}

void node_name_of(const char* node, char* out) {
    size_t n = 0;
    for (const char* p = node ? node : ""; *p && n < kNodeNameMax; p++) {
        if (*p == ' ') continue;
        out[n++] = node_char(*p) ? *p : '_';
    }
    if (n == 0) out[n++] = '0';
    out[n] = 0;
}

std::string utf8_of_cp437(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; p++) {
        char glyph[4];
        out.append(glyph, cp437_utf8(uint8_t(*p), glyph));
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Another door answers on the socket (a live node keeps its socket).
bool socket_answers(const struct sockaddr_un& a) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return true;
    int r = connect(s, reinterpret_cast<const struct sockaddr*>(&a), sizeof a);
    bool answers = r == 0 || errno == EAGAIN || errno == EINPROGRESS;
    close(s);
    return answers;
}

// -1 with errno when it cannot be bound; *taken when a live door has it.
int bind_socket(int dir_fd, const char* name, bool* taken) {
    struct sockaddr_un a {};
    if (!socket_address(dir_fd, name, &a)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    for (int attempt = 0; attempt < 2; attempt++) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return -1;
        if (bind(s, reinterpret_cast<const struct sockaddr*>(&a), sizeof a) == 0) {
            if (listen(s, 8) == 0) return s;
            close(s);
            return -1;
        }
        int error = errno;
        close(s);
        errno = error;
        if (error != EADDRINUSE || attempt > 0) return -1;
        // Left by a door that was killed: replaced.  Nothing but a socket is
        // ever removed, and never one a door still answers on.
        struct stat st {};
        if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) {
            errno = EEXIST;
            return -1;
        }
        if (socket_answers(a)) {
            *taken = true;
            errno = EADDRINUSE;
            return -1;
        }
        unlinkat(dir_fd, name, 0);
    }
    return -1;
}

void reply_info(int fd) {
    std::string line = listener.name;
    line += '\t';
    line += listener.caller_name;
    line += '\t';
    line += listener.minutes_left ? std::to_string(listener.minutes_left()) : std::string("-");
    send_line(fd, "", line);
}

std::string refusal_of_user(unsigned uid) {
    char text[160];
    std::snprintf(text, sizeof text, kRefuseUser, uid, listener.name);
    return text;
}

std::string refusal_when_busy() {
    char text[160];
    std::snprintf(text, sizeof text, kRefuseBusy, listener.name);
    return text;
}

// One connection: its credentials, its request, the answer.  Keeps it open
// (as the attached sysop's) only for a terminal taken.
void serve_connection(int fd) {
    struct ucred peer {};
    socklen_t len = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0) {
        close(fd);
        return;
    }
    if (peer.uid != geteuid() && peer.uid != 0) {
        // Descriptors it may have sent are closed with the connection.
        send_line(fd, kAnswerRefused, refusal_of_user(unsigned(peer.uid)));
        close(fd);
        return;
    }
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, kRequestWaitMs) <= 0) {
        close(fd);
        return;
    }
    char bytes[64];
    struct iovec io = {bytes, sizeof bytes - 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    std::vector<int> passed;
    if (got > 0) {
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
            size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; i++) {
                int passed_fd = -1;
                std::memcpy(&passed_fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                passed.push_back(passed_fd);
            }
        }
    }
    std::string request = got > 0 ? std::string(bytes, size_t(got)) : std::string();
    size_t end = request.find('\n');
    request = end == std::string::npos ? std::string() : request.substr(0, end);
    int terminal = passed.empty() ? -1 : passed.front();
    for (size_t i = 1; i < passed.size(); i++) close(passed[i]);

    bool keep = false;
    if (request == kRequestInfo) {
        reply_info(fd);
    } else if (request == kRequestAttach) {
        if (terminal < 0 || !isatty(terminal)) {
            send_line(fd, kAnswerRefused, kRefuseNoTerminal);
        } else if (console_is_callers_line(terminal)) {
            send_line(fd, kAnswerRefused, kRefuseLine);
        } else if (listener.client_fd >= 0 || platform_console_present()) {
            send_line(fd, kAnswerRefused, refusal_when_busy());
        } else {
            // OK before the first frame: a client that hears nothing more
            // knows that its terminal was in the door's hands.
            send_line(fd, kAnswerOk);
            if (console_attach_terminal(terminal)) {
                terminal = -1;  // the sysop terminal's now
                listener.client_fd = fd;
                listener.client_gone = false;
                keep = true;
            } else {
                send_line(fd, kAnswerRefused, refusal_when_busy());
            }
        }
    } else if (got > 0) {
        send_line(fd, kAnswerRefused, kRefuseUnknown);
    }
    if (terminal >= 0) close(terminal);
    if (!keep) close(fd);
}

// The attached sysop's terminal goes when the sysop asked (the detach key),
// its terminal or connection went, or writes to it failed; not while a child
// program has it (the end of the child wakes this again).
void check_attached() {
    if (listener.client_fd < 0) return;
    if (!listener.client_gone) {
        char b[64];
        ssize_t got = recv(listener.client_fd, b, sizeof b, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            listener.client_gone = true;
    }
    if (!listener.client_gone && !console_detach_wanted()) return;
    if (console_detach_terminal() == 0) return;
    if (!listener.client_gone) send_line(listener.client_fd, kAnswerDetached);
    close(listener.client_fd);
    listener.client_fd = -1;
    listener.client_gone = false;
}

void listener_main() {
    pthread_setname_np(pthread_self(), "attach");
    for (;;) {
        struct pollfd fds[3] = {{listener.wake_read, POLLIN, 0}, {listener.listen_fd, POLLIN, 0}, {-1, 0, 0}};
        nfds_t n = 2;
        if (listener.client_fd >= 0 && !listener.client_gone) {
            fds[2] = {listener.client_fd, POLLIN, 0};
            n = 3;
        }
        int r = poll(fds, n, -1);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || listener.stopping.load()) return;
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(listener.wake_read, drain, sizeof drain) > 0) {
            }
        }
        check_attached();
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int c = accept4(listener.listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (c < 0) break;
                serve_connection(c);
            }
        }
    }
}

void listener_atexit_stop() { attach_stop(); }
}  // namespace

AttachListenResult platform_attach_listen(const char* node, const char* caller_name, AttachMinutesFn minutes_left) {
    std::lock_guard<std::mutex> g(listener_mutex);
    AttachListenResult result;
    if (listener.on) return result;
    char name[kNodeNameMax + 1];
    node_name_of(node, name);
    result.socket = std::string(kNodesDir) + "/" + name;
    auto failed = [&result](AttachListen state) {
        result.state = state;
        result.error = errno;
        return result;
    };

    if (mkdir(kNodesDir, 0700) != 0 && errno != EEXIST) return failed(AttachListen::no_directory);
    int dir_fd = open(kNodesDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) return failed(errno == ENOTDIR || errno == ELOOP ? AttachListen::foreign_directory
                                                                      : AttachListen::no_directory);
    struct stat st {};
    if (fstat(dir_fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        close(dir_fd);
        errno = EPERM;
        return failed(AttachListen::foreign_directory);
    }
    if ((st.st_mode & 077) != 0) fchmod(dir_fd, 0700);
    bool taken = false;
    int fd = bind_socket(dir_fd, name, &taken);
    struct stat bound {};
    int wake[2] = {-1, -1};
    if (fd < 0 || fstatat(dir_fd, name, &bound, AT_SYMLINK_NOFOLLOW) != 0 ||
        pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        int error = errno;
        if (fd >= 0) {
            close(fd);
            unlinkat(dir_fd, name, 0);
        }
        close(dir_fd);
        errno = error;
        return failed(taken ? AttachListen::node_taken : AttachListen::no_socket);
    }

    listener.on = true;
    listener.dir_fd = dir_fd;
    listener.listen_fd = fd;
    std::memcpy(listener.name, name, sizeof name);
    listener.device = bound.st_dev;
    listener.inode = bound.st_ino;
    listener.caller_name = utf8_of_cp437(caller_name);
    listener.minutes_left = minutes_left;
    listener.wake_read = wake[0];
    listener.wake_write.store(wake[1]);
    listener.stopping.store(false);
    listener.client_fd = -1;
    listener.client_gone = false;

    std::memcpy(fatal_name, name, sizeof name);
    fatal_device = bound.st_dev;
    fatal_inode = bound.st_ino;
    fatal_dir_fd = dir_fd;
    console_arm_fatal_signals();
    if (!listener_atexit) {
        listener_atexit = true;
        std::atexit(listener_atexit_stop);
    }
    listener.thread = new std::thread(listener_main);
    return result;
}

void attach_wake() {
    int fd = listener.wake_write.load();
    if (fd < 0) return;
    char b = 1;
    ssize_t w = write(fd, &b, 1);  // a full pipe is already a wake-up
    (void)w;
}

void attach_stop() {
    std::lock_guard<std::mutex> g(listener_mutex);
    if (!listener.on) return;
    listener.stopping.store(true);
    attach_wake();
    if (listener.thread) {
        if (listener.thread->get_id() == std::this_thread::get_id())
            listener.thread->detach();
        else
            listener.thread->join();
        delete listener.thread;
        listener.thread = nullptr;
    }
    if (listener.client_fd >= 0) {
        console_shutdown_terminal();  // put back before the client has its say
        if (!listener.client_gone) send_line(listener.client_fd, kAnswerEnded);
        close(listener.client_fd);
        listener.client_fd = -1;
    }
    fatal_dir_fd = -1;
    if (still_ours(listener.dir_fd, listener.name, listener.device, listener.inode))
        unlinkat(listener.dir_fd, listener.name, 0);
    close(listener.listen_fd);
    close(listener.dir_fd);
    int wake = listener.wake_write.exchange(-1);
    close(wake);
    close(listener.wake_read);
    listener.listen_fd = listener.dir_fd = listener.wake_read = -1;
    listener.on = false;
}

void attach_fatal_cleanup() {
    int dir_fd = fatal_dir_fd;
    if (dir_fd < 0) return;
    fatal_dir_fd = -1;
    if (still_ours(dir_fd, fatal_name, fatal_device, fatal_inode)) unlinkat(dir_fd, fatal_name, 0);
}

// ---------------------------------------------------------------- the client forms

namespace {
// nodes/ as the door makes it: a directory (not a link) that only its owner
// can enter, owned by this user unless this is root.  -1 with errno ENOENT
// when there is none, EPERM when it is not private.
int open_nodes_dir(uid_t* owner) {
    int fd = open(kNodesDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno != ENOENT) errno = EPERM;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || (st.st_mode & 077) != 0 || (st.st_uid != geteuid() && geteuid() != 0)) {
        close(fd);
        errno = EPERM;
        return -1;
    }
    *owner = st.st_uid;
    return fd;
}

// Connected to the node's socket and sure it is the door's (the directory's
// owner listens on it); -1 with errno ENOENT (no such node, or a stale
// socket) or EPERM.
int connect_node(int dir_fd, uid_t owner, const char* name) {
    struct sockaddr_un a {};
    if (!socket_address(dir_fd, name, &a)) {
        errno = ENOENT;
        return -1;
    }
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    if (connect(s, reinterpret_cast<const struct sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        errno = ENOENT;
        return -1;
    }
    struct ucred peer {};
    socklen_t len = sizeof peer;
    if (getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != owner) {
        close(s);
        errno = EPERM;
        return -1;
    }
    return s;
}

// What a node said, fit for a terminal: control characters (C0, DEL, C1 in
// its UTF-8 form) shown as '_'.  Replaced, not dropped: dropping one could
// join the bytes around it into a C1 code ("\xC2\x1B\x9B" would become CSI).
std::string printable(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        uint8_t b = uint8_t(text[i]);
        if (b < 0x20 || b == 0x7F) {
            out.push_back('_');
            continue;
        }
        if (b == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 &&
            uint8_t(text[i + 1]) <= 0x9F) {
            out.push_back('_');
            i++;
            continue;
        }
        out.push_back(char(b));
    }
    return out;
}

size_t glyph_count(const std::string& utf8) {
    size_t n = 0;
    for (char c : utf8)
        if ((uint8_t(c) & 0xC0) != 0x80) n++;
    return n;
}

void print_padded(const std::string& text, size_t width) {
    std::fputs(text.c_str(), stdout);
    for (size_t n = glyph_count(text); n < width; n++) std::fputc(' ', stdout);
}

bool valid_node_argument(const char* node) {
    size_t n = std::strlen(node);
    if (n == 0 || n > kNodeNameMax) return false;
    return std::all_of(node, node + n, node_char);
}

void restore_terminal(int fd, const struct termios& saved) {
    tcsetattr(fd, TCSANOW, &saved);
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}
}  // namespace

long attach_send_request(int socket_fd, int terminal_fd) {
    char request[] = "ATTACH\n";
    struct iovec io = {request, sizeof request - 1};
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &terminal_fd, sizeof(int));
    ssize_t sent;
    do sent = sendmsg(socket_fd, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent;
}

int platform_attach_list_nodes() {
    uid_t owner = 0;
    int dir_fd = open_nodes_dir(&owner);
    if (dir_fd < 0) {
        if (errno == ENOENT) {
            std::fputs(kNoNodes, stdout);
            return 0;
        }
        std::fputs(kDirNotPrivate, stderr);
        return 1;
    }
    std::vector<std::string> names;
    if (DIR* d = fdopendir(dup(dir_fd))) {
        while (struct dirent* e = readdir(d)) {
            struct stat st {};
            if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode) &&
                valid_node_argument(e->d_name))
                names.push_back(e->d_name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    struct Row {
        std::string node, caller, minutes;
    };
    std::vector<Row> rows;
    // Node names run to 8 characters: the column grows to the longest so
    // that the callers still line up.
    size_t node_width = kListNodeWidth;
    for (const std::string& name : names) {
        int s = connect_node(dir_fd, owner, name.c_str());
        if (s < 0) continue;  // stale, or not the door's
        send_text(s, std::string(kRequestInfo) + "\n");
        std::string buffer, line;
        bool answered = read_line(s, &buffer, &line, kAnswerWaitMs);
        close(s);
        if (!answered) continue;
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string::npos ? std::string::npos : line.find('\t', tab1 + 1);
        if (tab2 == std::string::npos) continue;
        rows.push_back({printable(line.substr(0, tab1)), printable(line.substr(tab1 + 1, tab2 - tab1 - 1)),
                        printable(line.substr(tab2 + 1))});
        node_width = std::max(node_width, glyph_count(rows.back().node));
    }
    close(dir_fd);
    const auto print_row = [node_width](const Row& r) {
        print_padded(r.node, node_width);
        std::fputc(' ', stdout);
        print_padded(r.caller, kListCallerWidth);
        std::fputc(' ', stdout);
        std::fputs(r.minutes.c_str(), stdout);
        std::fputc('\n', stdout);
    };
    if (!rows.empty()) print_row({kListNode, kListCaller, kListMinutes});
    for (const Row& r : rows) print_row(r);
    if (rows.empty()) std::fputs(kNoNodes, stdout);
    std::fflush(stdout);
    return 0;
}

int platform_attach_client(const char* node) {
    if (!node || !*node) {
        std::fputs(kUsageAttach, stderr);
        return 1;
    }
    if (!valid_node_argument(node)) {
        std::fprintf(stderr, kBadNodeName, printable(node).c_str());
        return 1;
    }
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        std::fputs(kNeedsTerminal, stderr);
        return 1;
    }
    uid_t owner = 0;
    int dir_fd = open_nodes_dir(&owner);
    if (dir_fd < 0) {
        if (errno == ENOENT)
            std::fprintf(stderr, kNoSuchNode, node);
        else
            std::fputs(kDirNotPrivate, stderr);
        return 1;
    }
    int s = connect_node(dir_fd, owner, node);
    close(dir_fd);
    if (s < 0) {
        std::fprintf(stderr, errno == EPERM ? kNotTheDoor : kNoSuchNode, node);
        return 1;
    }

    // A descriptor of our own for the door: the non-blocking mode it puts
    // on it then stays off the shell's.
    const char* tty = ttyname(STDIN_FILENO);
    int terminal = tty ? open(tty, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (terminal < 0) terminal = dup(STDIN_FILENO);
    struct termios saved {};
    tcgetattr(terminal, &saved);

    std::printf(kAttaching, node);
    std::fflush(stdout);
    ssize_t sent = attach_send_request(s, terminal);

    std::string buffer, line;
    if (sent <= 0 || !read_line(s, &buffer, &line, kAnswerWaitMs)) {
        restore_terminal(terminal, saved);
        std::fprintf(stderr, kNoAnswer, node);
        return 1;
    }
    if (line != kAnswerOk) {
        std::string reason =
            line.rfind(kAnswerRefused, 0) == 0 ? line.substr(sizeof kAnswerRefused - 1) : line;
        std::fprintf(stderr, kRefused, node, printable(reason).c_str());
        return 1;
    }
    // The door has the terminal now; the keys are its to read.
    bool told = read_line(s, &buffer, &line, -1);
    close(s);
    restore_terminal(terminal, saved);
    struct winsize size {};
    if (ioctl(terminal, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && (size.ws_row < 25 || size.ws_col < 80))
        std::fprintf(stderr, kSmallTerminal, int(size.ws_col), int(size.ws_row));
    int status = 0;
    if (told && line.rfind(kAnswerRefused, 0) == 0) {
        std::fprintf(stderr, kRefused, node, printable(line.substr(sizeof kAnswerRefused - 1)).c_str());
        status = 1;
    } else if (told && line == kAnswerDetached) {
        std::printf(kDetached, node);
    } else if (told && line == kAnswerEnded) {
        std::printf(kEnded, node);
    } else {
        // Killed before it could put the terminal back.
        std::fputs("\x1b[0m\x1b[?25h\r\n", stdout);
        std::printf(kGone, node);
        status = 1;
    }
    std::fflush(stdout);
    close(terminal);
    return status;
}
