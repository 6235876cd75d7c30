// The telnet relay of dsz (see dsz_telnet.h).
//
// Both directions are buffered and moved only when poll says a side is ready,
// with non-blocking sends and receives, so a caller who is slow to read never
// keeps lrzsz's answers from arriving, and neither side can wedge the other.
#include "tools/dsz/dsz_telnet.h"

#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace {

constexpr uint8_t kIac = 0xFF;
constexpr uint8_t kSb = 0xFA;
constexpr uint8_t kWill = 0xFB;
constexpr uint8_t kDont = 0xFE;
enum : uint8_t { kData, kIacSeen, kOption, kSub, kSubIac };

constexpr size_t kChunk = 16384;

// recv/send when the descriptor is a socket, read/write otherwise; -1 with
// EAGAIN when nothing can move now.
ssize_t relay_read(int fd, uint8_t* buf, size_t n) {
    ssize_t got = recv(fd, buf, n, MSG_DONTWAIT);
    if (got < 0 && errno == ENOTSOCK) got = read(fd, buf, n);
    return got;
}

ssize_t relay_write(int fd, const uint8_t* buf, size_t n) {
    ssize_t put = send(fd, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put < 0 && errno == ENOTSOCK) put = write(fd, buf, n);
    return put;
}

struct Direction {
    std::vector<uint8_t> pending;
    size_t off = 0;
    bool source_open = true;
    bool sink_open = true;

    bool has_output() const { return off < pending.size(); }
    bool wants_input() const { return source_open && pending.size() - off < 4 * kChunk; }
    // Write what waits; a sink that is gone drops what it would have got.
    void flush(int fd) {
        while (sink_open && has_output()) {
            ssize_t put = relay_write(fd, pending.data() + off, pending.size() - off);
            if (put > 0) {
                off += size_t(put);
                continue;
            }
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) break;
            sink_open = false;  // the reader went: what it would have got is dropped
        }
        if (!sink_open || off == pending.size()) {
            pending.clear();
            off = 0;
        }
    }
};

}  // namespace

bool dsz_telnet_on() {
    const char* v = getenv("GLYPHDOOR_TELNET");
    return v && strcmp(v, "1") == 0;
}

size_t dsz_telnet_decode(DszTelnetIn* t, uint8_t* buf, size_t n) {
    size_t w = 0;
    for (size_t r = 0; r < n; r++) {
        uint8_t b = buf[r];
        switch (t->state) {
            case kData:
                if (b == kIac)
                    t->state = kIacSeen;
                else
                    buf[w++] = b;
                break;
            case kIacSeen:
                if (b == kIac) {
                    buf[w++] = b;
                    t->state = kData;
                } else if (b >= kWill && b <= kDont) {
                    t->state = kOption;
                } else {
                    t->state = b == kSb ? kSub : kData;
                }
                break;
            case kOption:
                t->state = kData;
                break;
            case kSub:
                if (b == kIac) t->state = kSubIac;
                break;
            default:
                // After IAC in a subnegotiation: IAC IAC is data inside it, IAC SE
                // (or anything else, a broken one) ends it.
                t->state = b == kIac ? kSub : kData;
                break;
        }
    }
    return w;
}

void dsz_telnet_relay(int inner, int err_fd, void (*on_err)(void*, const char*, size_t), void* ctx) {
    Direction out;  // lrzsz to the caller
    Direction in;   // the caller to lrzsz
    DszTelnetIn decoder;
    bool err_open = err_fd >= 0;
    bool inner_shut = false;
    uint8_t buf[kChunk];
    // What lrzsz sent last gets this long to reach a caller who does not read.
    constexpr auto kLastFlush = std::chrono::seconds(10);
    bool closing = false;
    std::chrono::steady_clock::time_point give_up{};
    // Until lrzsz has closed its end and what it sent is out.
    while (out.source_open || err_open || (out.has_output() && out.sink_open)) {
        if (!out.source_open && !err_open) {
            if (!closing) give_up = std::chrono::steady_clock::now() + kLastFlush;
            closing = true;
            if (std::chrono::steady_clock::now() > give_up) break;
        }
        struct pollfd fds[4];
        int n = 0;
        int i_inner = -1, i_line_in = -1, i_err = -1;
        short inner_events = 0;
        if (out.wants_input()) inner_events |= POLLIN;
        if (in.has_output() && in.sink_open) inner_events |= POLLOUT;
        if (out.source_open) {
            i_inner = n;
            fds[n++] = {inner, inner_events, 0};
        }
        if (in.wants_input() && out.source_open) {
            i_line_in = n;
            fds[n++] = {0, POLLIN, 0};
        }
        if (out.has_output() && out.sink_open) fds[n++] = {1, POLLOUT, 0};
        if (err_open) {
            i_err = n;
            fds[n++] = {err_fd, POLLIN, 0};
        }
        if (n == 0) break;
        if (poll(fds, nfds_t(n), 1000) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (i_err >= 0 && fds[i_err].revents) {
            ssize_t got = read(err_fd, buf, sizeof buf);
            if (got > 0)
                on_err(ctx, reinterpret_cast<const char*>(buf), size_t(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                err_open = false;
        }
        if (i_inner >= 0 && (fds[i_inner].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = relay_read(inner, buf, sizeof buf);
            if (got > 0) {
                for (ssize_t k = 0; k < got; k++) {
                    if (buf[k] == kIac) out.pending.push_back(kIac);
                    out.pending.push_back(buf[k]);
                }
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                out.source_open = false;
            }
        }
        if (i_line_in >= 0 && (fds[i_line_in].revents & (POLLIN | POLLHUP | POLLERR))) {
            ssize_t got = relay_read(0, buf, sizeof buf);
            if (got > 0) {
                size_t kept = dsz_telnet_decode(&decoder, buf, size_t(got));
                in.pending.insert(in.pending.end(), buf, buf + kept);
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                in.source_open = false;
            }
        }
        in.flush(inner);
        out.flush(1);
        // The caller hung up: once what came before it is through, lrzsz
        // reads the end of its input.
        if (!in.source_open && !in.has_output() && !inner_shut) {
            shutdown(inner, SHUT_WR);
            inner_shut = true;
        }
    }
}
