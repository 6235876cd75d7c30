// The caller's line endpoints and the pump thread that serves one.
//
// Back-ends: a device path (a serial port or modem), "stdio" (what the board
// put on standard input and output), "fd:N" (an inherited descriptor) and
// "tcp:HOST:PORT".  Every descriptor is switched to non-blocking while the
// pump owns it and given back blocking to a child program and at close; a
// terminal is put in raw mode (no echo, no line-end translation, no XON/XOFF
// of its own, so the caller's Ctrl-S reaches the door) and restored at close.
// A serial device keeps its speed and character format: the door uses the
// line as the system set it.
//
// Carrier and CTS on a connection that is not a serial device: carrier is
// present until end of file, a hang-up or a reset; CTS is low while the
// connection refuses more bytes.  After a hang-up the line swallows output,
// as a modem without carrier does, so nothing upstream waits for it.
//
// The pump reads only while its client wants input (the UART's RTS high), so
// bytes the door cannot take yet stay in the system's buffers.  Output is
// written in the large pieces the client queues, never a call per byte.  The
// pump sleeps in poll() until a descriptor, a kick or (for a device, whose
// modem lines change on their own) a 100 ms sampling tick wakes it; it never
// spins waiting for the door's next run.
//
// Telnet and UTF-8 translation (line_filter.h) sit between the pump's
// buffers and the endpoint: in_buf holds what the door reads and every
// line_pump_put takes the door's bytes, while out_buf holds what the caller
// is sent.
#include "platform/line/line.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/pc/pc.h"
#include "platform/platform.h"

namespace {

thread_local LinePump* this_pump = nullptr;  // the pump this thread runs
thread_local bool serving_here = false;      // send_here runs the handler on this thread

// ---------------------------------------------------------------- descriptors

bool same_file(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

void make_raw(int fd, bool keep_format, struct termios* saved, bool* saved_flag) {
    struct termios t {};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) return;
    *saved = t;
    *saved_flag = true;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    if (!keep_format) {
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
        t.c_cflag |= CS8;
    }
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// Take over in_fd/out_fd: remember flags and terminal settings, go raw and
// non-blocking.  Both flag words are read before either is changed, since
// the two descriptors may share one open file.
void take_over(LineEndpoint* e, bool keep_format) {
    e->saved_in_flags = fcntl(e->in_fd, F_GETFL);
    e->saved_out_flags = fcntl(e->out_fd, F_GETFL);
    make_raw(e->in_fd, keep_format, &e->saved_in_tio, &e->in_tty_saved);
    if (e->out_fd != e->in_fd && !same_file(e->in_fd, e->out_fd))
        make_raw(e->out_fd, keep_format, &e->saved_out_tio, &e->out_tty_saved);
    e->backend->set_blocking(e, false);
}

void fd_set_blocking(LineEndpoint* e, bool blocking) {
    auto apply = [&](int fd, int saved) {
        if (fd < 0 || saved < 0) return;
        fcntl(fd, F_SETFL, blocking ? (saved & ~O_NONBLOCK) : (saved | O_NONBLOCK));
    };
    apply(e->out_fd, e->saved_out_flags);
    apply(e->in_fd, e->saved_in_flags);
}

long fd_read(LineEndpoint* e, uint8_t* buf, size_t n) {
    if (e->gone) return 0;
    ssize_t got = read(e->in_fd, buf, n);
    if (got > 0) return long(got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
    e->gone = true;  // end of file, EIO of a pty whose master went, a reset
    return 0;
}

long fd_write(LineEndpoint* e, const uint8_t* buf, size_t n) {
    if (e->gone) return long(n);  // swallowed, as by a modem without carrier
    ssize_t put = write(e->out_fd, buf, n);
    if (put > 0) {
        e->blocked = false;
        return long(put);
    }
    if (put == 0) return 0;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        e->blocked = true;
        return 0;
    }
    if (errno == EINTR) return 0;
    e->gone = true;
    return 0;
}

uint8_t stream_modem_in(LineEndpoint* e) {
    if (e->gone) return kMsrCts;
    return uint8_t(kMsrDcd | kMsrDsr | (e->blocked ? 0 : kMsrCts));
}

void stream_modem_out(LineEndpoint*, bool, bool) {}

void fd_close(LineEndpoint* e) {
    e->backend->set_blocking(e, true);
    if (e->out_tty_saved) tcsetattr(e->out_fd, TCSANOW, &e->saved_out_tio);
    if (e->in_tty_saved) tcsetattr(e->in_fd, TCSANOW, &e->saved_in_tio);
    e->in_tty_saved = e->out_tty_saved = false;
    if (e->own_fds) {
        if (e->out_fd != e->in_fd && e->out_fd >= 0) close(e->out_fd);
        if (e->in_fd >= 0) close(e->in_fd);
    }
    e->in_fd = e->out_fd = -1;
}

// ---------------------------------------------------------------- stdio, fd:N

bool stdio_open(LineEndpoint* e, const char*) {
    if (fcntl(0, F_GETFL) < 0 || fcntl(1, F_GETFL) < 0) return false;
    e->in_fd = 0;
    e->out_fd = 1;
    take_over(e, false);
    return true;
}

bool fd_open(LineEndpoint* e, const char* text) {
    if (!*text || std::strlen(text) > 9) return false;
    for (const char* c = text; *c; c++)
        if (*c < '0' || *c > '9') return false;
    int fd = std::atoi(text);
    if (fcntl(fd, F_GETFL) < 0) return false;
    e->in_fd = e->out_fd = fd;
    take_over(e, false);
    return true;
}

// ---------------------------------------------------------------- tcp

// A board port that does not answer (a firewall dropping the SYN, a
// listener whose backlog is full) must not hold the door for the system's
// minutes-long connect timeout: the caller would hear nothing and the board
// would wait.  The limit is 182 ticks, 10 s at the PC's rate; a faster tick
// (GLYPHDOOR_TICK_MS) shortens it.
constexpr unsigned kConnectTicks = 182;

// connect() with the time limit above; false when it fails or runs out.
bool tcp_connect_limited(int fd, const struct sockaddr* address, socklen_t length) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    if (connect(fd, address, length) != 0) {
        if (errno != EINPROGRESS) return false;
        auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTicks * platform_tick_ms());
        for (;;) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            struct pollfd p {fd, POLLOUT, 0};
            int r = poll(&p, 1, int(left.count()));
            if (r > 0) break;
            if (r < 0 && errno != EINTR) return false;
        }
        int error = 0;
        socklen_t error_length = sizeof error;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_length) != 0 || error != 0) return false;
    }
    return fcntl(fd, F_SETFL, flags) == 0;
}

bool tcp_open(LineEndpoint* e, const char* text) {
    std::string s = text, host, port;
    if (!s.empty() && s[0] == '[') {
        size_t close_br = s.find(']');
        if (close_br == std::string::npos || close_br + 1 >= s.size() || s[close_br + 1] != ':') return false;
        host = s.substr(1, close_br - 1);
        port = s.substr(close_br + 2);
    } else {
        size_t colon = s.rfind(':');
        if (colon == std::string::npos) return false;
        host = s.substr(0, colon);
        port = s.substr(colon + 1);
    }
    if (host.empty() || port.empty()) return false;
    struct addrinfo hints {};
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0) return false;
    int fd = -1;
    for (struct addrinfo* a = list; a; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        if (tcp_connect_limited(fd, a->ai_addr, a->ai_addrlen)) break;
        close(fd);
        fd = -1;
    }
    freeaddrinfo(list);
    if (fd < 0) return false;
    e->in_fd = e->out_fd = fd;
    e->own_fds = true;
    take_over(e, false);
    return true;
}

// ---------------------------------------------------------------- device

bool device_open(LineEndpoint* e, const char* text) {
    int fd = open(text, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    e->in_fd = e->out_fd = fd;
    e->own_fds = true;
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) == 0) {
        e->modem_saved = true;
        e->saved_modem_bits = bits;
    }
    take_over(e, true);
    return true;
}

uint8_t device_modem_in(LineEndpoint* e) {
    int bits = 0;
    // A pseudo-terminal named as a device has no modem lines: it behaves as
    // a stream.
    if (!e->modem_saved || ioctl(e->in_fd, TIOCMGET, &bits) != 0) return stream_modem_in(e);
    uint8_t m = 0;
    if (bits & TIOCM_CTS) m |= kMsrCts;
    if (bits & TIOCM_DSR) m |= kMsrDsr;
    if ((bits & TIOCM_CAR) && !e->gone) m |= kMsrDcd;
    return m;
}

void device_modem_out(LineEndpoint* e, bool dtr, bool rts) {
    if (!e->modem_saved) return;
    int on = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int off = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (on) ioctl(e->in_fd, TIOCMBIS, &on);
    if (off) ioctl(e->in_fd, TIOCMBIC, &off);
}

void device_close(LineEndpoint* e) {
    if (e->modem_saved && e->in_fd >= 0) {
        int on = e->saved_modem_bits & (TIOCM_DTR | TIOCM_RTS);
        int off = ~e->saved_modem_bits & (TIOCM_DTR | TIOCM_RTS);
        if (on) ioctl(e->in_fd, TIOCMBIS, &on);
        if (off) ioctl(e->in_fd, TIOCMBIC, &off);
    }
    e->modem_saved = false;
    fd_close(e);
}

const LineBackend kStdio = {"stdio", stdio_open, fd_read, fd_write, stream_modem_in, stream_modem_out,
                            fd_set_blocking, fd_close, false};
const LineBackend kFd = {"fd", fd_open, fd_read, fd_write, stream_modem_in, stream_modem_out,
                         fd_set_blocking, fd_close, false};
const LineBackend kTcp = {"tcp", tcp_open, fd_read, fd_write, stream_modem_in, stream_modem_out,
                          fd_set_blocking, fd_close, false};
const LineBackend kDevice = {"device", device_open, fd_read, fd_write, device_modem_in, device_modem_out,
                             fd_set_blocking, device_close, true};

struct BackendChoice {
    const char* prefix;  // the setting starts with it ("stdio" is matched whole first)
    const LineBackend* backend;
};
const BackendChoice kChoices[] = {
    {"fd:", &kFd},
    {"tcp:", &kTcp},
    {"/", &kDevice},
};

// ---------------------------------------------------------------- pump thread

void drain_wake(LinePump* p) {
    uint64_t v = 0;
    ssize_t n = read(p->wake_fd, &v, sizeof v);
    (void)n;
}

// True when the modem lines changed.
bool sample_modem(LinePump* p) {
    // Only this thread writes p->modem, so comparing needs no lock; the lock
    // is taken only to tell the model (the foreground sends meanwhile).
    uint8_t m = p->ep.backend->modem_in(&p->ep);
    if (m == p->modem) return false;
    // The carrier watch counts the ticks before the change with the lines as
    // they were.
    platform_tick_catch_up();
    IrqGuard irq;
    p->modem = m;
    if (p->client.modem_changed) p->client.modem_changed(p);
    return true;
}

// Write what is queued; true when bytes moved, *emptied when that was all
// of it.
bool pump_write(LinePump* p, bool* emptied) {
    *emptied = false;
    std::lock_guard<std::mutex> w(p->writer);
    size_t off = 0, len = 0;
    {
        IrqGuard irq;
        off = p->out_off;
        len = p->out_len;
    }
    if (len <= off) return false;
    long n = p->ep.backend->write(&p->ep, p->out_buf + off, len - off);
    if (n <= 0) return false;
    IrqGuard irq;
    p->out_off += size_t(n);
    if (p->out_off >= p->out_len) {
        p->out_off = p->out_len = 0;
        if (p->client.output_empty) p->client.output_empty(p);
        *emptied = true;
    }
    return true;
}

// Telnet's answers go out ahead of whatever the door queues next.
void pump_queue_replies(LinePump* p) {
    LineFilter& f = p->filter;
    if (f.reply_len == 0 || kPumpOutSize - p->out_len < f.reply_len) return;
    std::memcpy(p->out_buf + p->out_len, f.replies, f.reply_len);
    p->out_len += f.reply_len;
    f.reply_len = 0;
}

bool pump_wants_input(LinePump* p) {
    IrqGuard irq;
    if (p->ep.gone || p->in_len >= kPumpInSize) return false;
    return !p->client.wants_input || p->client.wants_input(p);
}

// Read when the endpoint may have bytes (in_ready: poll said so, or the last
// read filled what it asked for); true when bytes came.
bool pump_read(LinePump* p, bool* in_ready) {
    if (!*in_ready || !pump_wants_input(p)) return false;
    size_t at = 0;
    {
        IrqGuard irq;
        if (p->in_off == p->in_len) p->in_off = p->in_len = 0;
        else if (p->in_off > 0) {
            std::memmove(p->in_buf, p->in_buf + p->in_off, p->in_len - p->in_off);
            p->in_len -= p->in_off;
            p->in_off = 0;
        }
        at = p->in_len;
    }
    long n = p->ep.backend->read(&p->ep, p->in_buf + at, kPumpInSize - at);
    if (n <= 0) {
        *in_ready = false;
        return false;
    }
    *in_ready = size_t(n) == kPumpInSize - at;
    if (line_filter_active(&p->filter)) n = long(line_filter_decode(&p->filter, p->in_buf + at, size_t(n)));
    // The bytes restart the inactivity count: the ticks before them count
    // first.
    platform_tick_catch_up();
    IrqGuard irq;
    p->in_len += size_t(n);
    pump_queue_replies(p);
    return true;
}

void pump_suspended(LinePump* p) {
    // Hand the line over with nothing of ours still queued.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!p->ep.gone && std::chrono::steady_clock::now() < deadline) {
        bool emptied = false;
        if (!pump_write(p, &emptied)) {
            IrqGuard irq;
            if (p->out_len == p->out_off) break;
        }
        struct pollfd f = {p->ep.out_fd, POLLOUT, 0};
        poll(&f, 1, 20);
    }
    p->ep.backend->set_blocking(&p->ep, true);
    p->suspend_state.store(2);
    p->suspend_state.notify_all();
    while (p->suspend_state.load() == 2 && p->running.load()) p->suspend_state.wait(2);
    p->ep.backend->set_blocking(&p->ep, false);
    p->suspend_state.store(0);
    p->suspend_state.notify_all();
}

void pump_main(LinePump* p) {
    this_pump = p;
    pthread_setname_np(pthread_self(), "line");
    bool was_gone = false;
    bool in_ready = true;
    while (p->running.load()) {
        if (p->suspend_state.load() == 1) {
            pump_suspended(p);
            in_ready = true;
            continue;
        }
        p->dirty.store(false);
        bool modem_moved = sample_modem(p);
        bool serviced = false;
        {
            IrqGuard irq;
            size_t queued = p->out_len;
            if (p->client.service) p->client.service(p);
            serviced = p->out_len != queued;
        }
        bool was_blocked = p->ep.blocked;
        bool emptied = false;
        bool wrote = pump_write(p, &emptied);
        bool progress = wrote;
        // The door waits on nothing that a write leaving bytes queued
        // changes (the device model takes more only once everything left),
        // so only the rest wakes it: a write per wake-up of the door while a
        // slow reader takes a picture would cost two task switches each.
        bool news = emptied || serviced || modem_moved;
        // A connection that just refused bytes has CTS low: the model must
        // see it now, not at some later wake-up (the pump sleeps without a
        // time-out).
        if (p->ep.blocked != was_blocked) progress = news = true;
        if (p->ep.gone) {
            IrqGuard irq;
            if (p->out_len > p->out_off) {
                p->out_off = p->out_len = 0;
                if (p->client.output_empty) p->client.output_empty(p);
                progress = news = true;
            }
        }
        bool received = pump_read(p, &in_ready);
        progress |= received;
        news |= received;
        if (p->ep.gone != was_gone) {
            was_gone = p->ep.gone;
            progress = news = true;
        }
        if (progress) {
            if (news) platform_wake();
            // Inside a batch the door moves the ring on itself and says when
            // a run is worth writing: a write that was all that happened is
            // no reason to take the ring again at once, a piece at a time.
            bool only_wrote = wrote && !received && p->ep.blocked == was_blocked && !p->ep.gone && !p->dirty.load();
            if (!(only_wrote && p->batch_depth.load() > 0)) continue;
        }
        // Nothing to do: sleep until a descriptor or the door's kick.  While
        // a picture flows the door kicks only for runs worth a write (see
        // line_pump_kick), so a sleep and a wake-up cost little per run.
        p->sleeping.store(true);
        if (p->dirty.load() || p->suspend_state.load() == 1 || !p->running.load()) {
            p->sleeping.store(false);
            continue;
        }
        struct pollfd fds[3];
        int n = 0;
        fds[n++] = {p->wake_fd, POLLIN, 0};
        if (!p->ep.gone) {
            bool want_in = pump_wants_input(p);
            bool want_out = false;
            {
                IrqGuard irq;
                want_out = p->out_len > p->out_off;
            }
            // The input side is always watched for a hang-up (reported
            // whatever the events asked), even while RTS keeps it unread.
            fds[n++] = {p->ep.in_fd, short(want_in ? POLLIN : 0), 0};
            if (want_out) fds[n++] = {p->ep.out_fd, POLLOUT, 0};
        }
        // A serial device's modem lines change on their own and are
        // sampled; any other endpoint tells every change through its
        // descriptors, so the pump sleeps until one of them or a kick.
        int timeout_ms = p->ep.backend->device ? 100 : -1;
        int r = poll(fds, nfds_t(n), timeout_ms);
        p->sleeping.store(false);
        if (r > 0) {
            if (fds[0].revents & POLLIN) drain_wake(p);
            for (int i = 1; i < n; i++) {
                short ev = fds[i].revents;
                bool input_entry = i == 1;
                if (input_entry && (ev & POLLIN)) in_ready = true;
                if (ev & (POLLHUP | POLLERR | POLLNVAL)) {
                    // A hang-up with bytes still unread while they may be
                    // read: the reads take them, then meet the end of file.
                    if (!(input_entry && (ev & POLLIN))) p->ep.gone = true;
                }
                if (!input_entry && (ev & POLLOUT)) p->ep.blocked = false;
            }
        }
    }
}

LinePump* active_pump = nullptr;

}  // namespace

// ---------------------------------------------------------------- endpoints

bool line_endpoint_open(LineEndpoint* e, const char* setting) {
    *e = LineEndpoint{};
    if (!setting || !*setting) setting = "stdio";
    const LineBackend* b = nullptr;
    const char* rest = setting;
    if (std::strcmp(setting, "stdio") == 0) b = &kStdio;
    for (const BackendChoice& c : kChoices) {
        if (b) break;
        size_t n = std::strlen(c.prefix);
        if (std::strncmp(setting, c.prefix, n) == 0) {
            b = c.backend;
            rest = c.backend == &kDevice ? setting : setting + n;
        }
    }
    if (!b) return false;
    e->backend = b;
    e->setting = setting;
    if (!b->open(e, rest)) {
        *e = LineEndpoint{};
        return false;
    }
    return true;
}

void line_endpoint_close(LineEndpoint* e) {
    if (e->backend) e->backend->close(e);
    e->backend = nullptr;
}

// ---------------------------------------------------------------- pump

bool line_pump_open(LinePump* p, const char* setting, const LineClient& client) {
    if (p->running.load()) return false;
    if (!line_endpoint_open(&p->ep, setting)) return false;
    p->client = client;
    p->in_off = p->in_len = p->out_off = p->out_len = 0;
    line_filter_setup(&p->filter);
    pump_queue_replies(p);
    // A caller who is gone already has no carrier at open.
    struct pollfd f = {p->ep.in_fd, 0, 0};
    if (poll(&f, 1, 0) > 0 && (f.revents & (POLLHUP | POLLERR | POLLNVAL))) p->ep.gone = true;
    p->modem = p->ep.backend->modem_in(&p->ep);
    p->dirty.store(false);
    p->sleeping.store(false);
    p->suspend_state.store(0);
    p->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    p->running.store(true);
    p->thread = new std::thread(pump_main, p);
    return true;
}

namespace {
void wake_pump(LinePump* p) {
    if (p->sleeping.exchange(false) && p->wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t n = write(p->wake_fd, &one, sizeof one);
        (void)n;
    }
}

// The handler's work on this thread (see line_serving_here).
void serve_here(LinePump* p) {
    serving_here = true;
    p->client.service(p);
    serving_here = false;
}

// A batch's run, sent by the foreground itself while the pump has nothing
// of its own to write: a paced piece's slice, or what is held when the
// foreground goes to a long wait, then costs one write on this thread
// instead of a kick, the pump's wake-up and its write.
// Only the plain case is taken here (one burst of the handler's, the
// connection taking bytes and with carrier as last seen, nothing queued
// before); whatever is left over or unusual (a short or refused write, a
// gone connection, the handler's next burst) goes to the pump as before, and
// its own write sets the endpoint's flags.  True when nothing is left for
// the pump.
bool send_here(LinePump* p) {
    if (this_pump == p || !p->running.load() || p->suspend_state.load() != 0 || !p->client.service) return false;
    // The interrupt lock is never held across a system call.
    if (cpu_irq_held_here()) return false;
    std::unique_lock<std::mutex> w(p->writer, std::try_to_lock);
    if (!w.owns_lock()) return false;
    constexpr uint8_t kLinesUp = kMsrCts | kMsrDcd;
    size_t off = 0, len = 0;
    {
        IrqGuard irq;
        if (p->out_len != p->out_off || (p->modem & kLinesUp) != kLinesUp) return false;
        serve_here(p);
        off = p->out_off;
        len = p->out_len;
    }
    if (len <= off) return true;
    // Every back-end writes to its output descriptor; the endpoint's flags
    // are left to the pump's write (fd_write).
    ssize_t n = write(p->ep.out_fd, p->out_buf + off, len - off);
    if (n <= 0) return false;
    IrqGuard irq;
    p->out_off += size_t(n);
    if (p->out_off < p->out_len) return false;
    p->out_off = p->out_len = 0;
    if (p->client.output_empty) p->client.output_empty(p);
    // The handler takes the transmitter-empty interrupt here; what it sends
    // then (more than one burst held: a picture) is the pump's, which writes
    // it in large pieces.
    serve_here(p);
    return p->out_len == 0;
}

// A kick a batch held back goes now, or (here) the foreground sends the run
// itself.  Not in the middle of a picture: there the pump writes what the
// foreground queues meanwhile in large pieces.
void release_held_kick(LinePump* p, bool here = false) {
    if (!p->held.load() || !p->held.exchange(false)) return;
    if (here && send_here(p)) return;
    p->dirty.store(true);
    wake_pump(p);
}

// Output queued by the foreground's own service that is worth waking the
// line's thread for.
constexpr size_t kWakeRun = 32768;
}  // namespace

void line_pump_kick(LinePump* p) {
    // The pump itself (running a handler) writes and looks again anyway, and
    // so does the foreground sending its own run.
    if (this_pump == p || serving_here) return;
    // Inside a batch the pump is not told, not even while it is awake: it
    // takes the batch's output in large runs, at the flushes.
    if (p->batch_depth.load() > 0) {
        if (!p->held.load(std::memory_order_relaxed)) p->held.store(true);
        return;
    }
    p->dirty.store(true);
    wake_pump(p);
}

namespace {
std::atomic<void (*)()> foreground_wait_hook{nullptr};

void release_batch_kick(bool here) {
    LinePump* p = active_pump;
    if (p && p->batch_depth.load() > 0) release_held_kick(p, here);
}
}  // namespace

void platform_on_foreground_wait(void (*fn)()) { foreground_wait_hook.store(fn); }

void line_flush_for_wait(bool long_wait) {
    if (auto fn = foreground_wait_hook.load()) fn();
    release_batch_kick(long_wait);
}

void platform_line_flush() { release_batch_kick(false); }

bool line_serving_here() { return serving_here; }

bool platform_line_service() {
    LinePump* p = active_pump;
    if (!p || this_pump == p || !p->running.load() || p->suspend_state.load() != 0 || !p->client.service) return false;
    bool moved = false;
    size_t waiting = 0;
    {
        IrqGuard irq;
        size_t queued = p->out_len;
        p->client.service(p);
        moved = p->out_len != queued;
        waiting = p->out_len - p->out_off;
    }
    // The line's thread, if asleep, is woken for a run worth a write; the
    // rest goes with the batch's end or the sender's next wait.
    if (moved && waiting >= kWakeRun) release_held_kick(p);
    return moved;
}

void line_pump_close(LinePump* p, unsigned flush_ms) {
    if (!p->running.exchange(false)) return;
    p->suspend_state.store(0);
    p->suspend_state.notify_all();
    p->sleeping.store(true);
    line_pump_kick(p);
    auto* t = static_cast<std::thread*>(p->thread);
    if (t) {
        if (t->get_id() == std::this_thread::get_id()) t->detach();
        else t->join();
        delete t;
    }
    p->thread = nullptr;
    // What the UART or the FOSSIL still held leaves before the line goes.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(flush_ms);
    while (!p->ep.gone && p->out_len > p->out_off && std::chrono::steady_clock::now() < deadline) {
        bool emptied = false;
        if (!pump_write(p, &emptied)) {
            struct pollfd f = {p->ep.out_fd, POLLOUT, 0};
            poll(&f, 1, 20);
        }
    }
    line_endpoint_close(&p->ep);
    if (p->wake_fd >= 0) close(p->wake_fd);
    p->wake_fd = -1;
    if (active_pump == p) active_pump = nullptr;
}

int line_pump_take(LinePump* p) {
    if (p->in_off >= p->in_len) return -1;
    int b = p->in_buf[p->in_off++];
    if (p->in_off == p->in_len) {
        p->in_off = p->in_len = 0;
        line_pump_kick(p);  // room again: the pump may read
    }
    return b;
}

size_t line_pump_put(LinePump* p, const uint8_t* bytes, size_t n) {
    size_t room = kPumpOutSize - p->out_len;
    if (line_filter_active(&p->filter)) {
        size_t written = 0;
        n = line_filter_encode(&p->filter, bytes, n, p->out_buf + p->out_len, room, &written);
        p->out_len += written;
        if (n) line_pump_kick(p);
        return n;
    }
    if (n > room) n = room;
    std::memcpy(p->out_buf + p->out_len, bytes, n);
    p->out_len += n;
    if (n) line_pump_kick(p);
    return n;
}

bool line_pump_output_empty(const LinePump* p) { return p->out_len == p->out_off; }

bool line_pump_takes_burst(const LinePump* p) { return kPumpOutSize - p->out_len >= kPumpBurstRoom; }

void line_pump_discard_output(LinePump* p) {
    // The writer may be inside a write of [out_off, out_len): keep that
    // piece's bounds valid and drop only what follows it.
    p->out_len = p->out_off;
}

uint8_t line_pump_modem(const LinePump* p) { return p->modem; }

void line_pump_set_modem(LinePump* p, bool dtr, bool rts) {
    if (p->ep.backend) p->ep.backend->modem_out(&p->ep, dtr, rts);
}

int line_pump_suspend(LinePump* p, int* out_fd) {
    *out_fd = -1;
    if (!p->running.load()) return -1;
    p->suspend_state.store(1);
    line_pump_kick(p);
    for (int i = 0; i < 5000 && p->suspend_state.load() != 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    *out_fd = p->ep.out_fd;
    return p->ep.in_fd;
}

// Back from the child: returns once the pump has the endpoint again.
void line_pump_resume(LinePump* p) {
    int expected = 2;
    if (!p->suspend_state.compare_exchange_strong(expected, 3)) {
        p->suspend_state.store(0);
        return;
    }
    p->suspend_state.notify_all();
    for (int i = 0; i < 5000 && p->suspend_state.load() == 3 && p->running.load(); i++)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    line_pump_kick(p);
}

void line_set_active(LinePump* p) { active_pump = p; }

void platform_line_batch(bool on, bool here) {
    LinePump* p = active_pump;
    if (!p) return;
    if (on) {
        p->batch_depth.fetch_add(1);
        return;
    }
    int depth = p->batch_depth.load();
    if (depth <= 0) return;
    p->batch_depth.store(depth - 1);
    if (depth == 1) release_held_kick(p, here);
}

// ---------------------------------------------------------------- children

int line_suspend_for_child() {
    if (!active_pump) return -1;
    int out = -1;
    return line_pump_suspend(active_pump, &out);
}

int line_child_output_fd() {
    if (!active_pump || !active_pump->running.load()) return -1;
    return active_pump->ep.out_fd;
}

void line_resume_after_child() {
    if (active_pump) line_pump_resume(active_pump);
}

bool platform_line_is_stdio() { return active_pump && active_pump->ep.setting == "stdio"; }

// ---------------------------------------------------------------- the line's descriptors

bool platform_line_uses(int fd) {
    return active_pump && (same_file(fd, active_pump->ep.in_fd) || same_file(fd, active_pump->ep.out_fd));
}
