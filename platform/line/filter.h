// The line's translation filter inside platform/: telnet on a socket line
// (GLYPHDOOR_TELNET=1) and UTF-8 callers (GLYPHDOOR_CHARSET=utf-8), between
// the pump's buffers and the endpoint.  The device models above the pump (the
// UART, the FOSSIL) and their rings only ever see the door's own CP437 bytes,
// so ring sizes, XON/XOFF, Ctrl-K and the flow control count those.  Never
// included above platform/.
//
// Conventions:
// - Outbound, each of the door's bytes is written whole or not at all: CP437
//   to UTF-8 first, then telnet's doubling of FFh (UTF-8 never holds FFh, so
//   the two never meet).  Inbound, telnet is undone first, then UTF-8.
// - Decoding never makes more bytes than it took, so it works in place, and
//   it keeps its state between reads: a command, a subnegotiation or a UTF-8
//   character may arrive split across any number of reads.
// - Telnet answers (and the opening requests) collect in `replies`, which the
//   pump sends before the door's next bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// RFC 854 command bytes and the options the door negotiates.
constexpr uint8_t kTelnetIac = 0xFF;
constexpr uint8_t kTelnetDont = 0xFE;
constexpr uint8_t kTelnetDo = 0xFD;
constexpr uint8_t kTelnetWont = 0xFC;
constexpr uint8_t kTelnetWill = 0xFB;
constexpr uint8_t kTelnetSb = 0xFA;
constexpr uint8_t kTelnetSe = 0xF0;
constexpr uint8_t kTelnetOptBinary = 0;  // RFC 856
constexpr uint8_t kTelnetOptEcho = 1;    // RFC 857
constexpr uint8_t kTelnetOptSga = 3;     // RFC 858, suppress go-ahead

struct TelnetState {
    uint8_t state = 0;         // data, CR seen, IAC, option verb, subnegotiation, IAC in one
    uint8_t verb = 0;          // WILL, WONT, DO or DONT awaiting its option
    bool local_on[256] = {};   // options we have agreed to (or asked for) on our side
    bool remote_on[256] = {};  // options we have asked for (or agreed to) on the caller's side
};

struct Utf8State {
    uint32_t code = 0;
    uint8_t need = 0;    // continuation bytes still to come
    uint8_t length = 0;  // bytes of the character so far
};

constexpr size_t kTelnetReplyMax = 96;

struct LineFilter {
    bool telnet = false;
    bool utf8 = false;
    TelnetState tn;
    Utf8State u8;
    uint8_t replies[kTelnetReplyMax] = {};
    size_t reply_len = 0;
};

// From GLYPHDOOR_TELNET ("1" on) and GLYPHDOOR_CHARSET ("utf-8" or "utf8",
// any case; anything else, "cp437" included, means CP437 as it stands).
// With telnet on, the opening requests are queued in `replies`.
void line_filter_setup(LineFilter* f);
void line_filter_start(LineFilter* f, bool telnet, bool utf8);
bool line_filter_active(const LineFilter* f);

// Outbound: encode a prefix of src into dst (room bytes); returns how many of
// the door's bytes were taken, *written how many bytes they made.
size_t line_filter_encode(LineFilter* f, const uint8_t* src, size_t n, uint8_t* dst, size_t room,
                          size_t* written);
// Inbound, in place: returns the bytes left for the door.
size_t line_filter_decode(LineFilter* f, uint8_t* buf, size_t n);

// The pieces, each with its own state (the tests drive them one by one).
size_t telnet_decode(TelnetState* t, uint8_t* buf, size_t n, uint8_t* replies, size_t* reply_len,
                     bool fold_cr);
size_t telnet_greeting(TelnetState* t, uint8_t* out, size_t room);
size_t utf8_decode_cp437(Utf8State* u, uint8_t* buf, size_t n);
// One CP437 byte as the caller's UTF-8 terminal gets it (1 to 3 bytes).
struct Utf8Glyph {
    uint8_t length = 0;
    uint8_t bytes[3] = {};
};
const Utf8Glyph* utf8_cp437_table();  // all 256 bytes
