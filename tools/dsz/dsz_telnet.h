// dsz on a telnet line (GLYPHDOOR_TELNET=1): lrzsz talks to a socket pair of
// dsz's own, and dsz relays between it and the caller's line, doubling FFh
// towards the caller and undoing telnet's escaping and commands from the
// caller, so that ZMODEM's binary data crosses the telnet connection intact.
#pragma once

#include <cstddef>
#include <cstdint>

bool dsz_telnet_on();

// Caller to lrzsz: the telnet stream undone, in place; the state carries
// across reads.  Commands and subnegotiations are dropped (the door
// negotiated the line before the transfer); CR is data on a binary line.
struct DszTelnetIn {
    uint8_t state = 0;
};
size_t dsz_telnet_decode(DszTelnetIn* t, uint8_t* buf, size_t n);

// Relays between the line (standard input and output) and `inner`, lrzsz's
// end of the socket pair, while reading lrzsz's standard error (err_fd) into
// on_err, until lrzsz's side has closed both.  Returns when everything lrzsz
// sent has reached the line (or the line is gone).
void dsz_telnet_relay(int inner, int err_fd, void (*on_err)(void* ctx, const char* data, size_t n),
                      void* ctx);
