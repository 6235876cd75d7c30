// Telnet (RFC 854) on the caller's line, for boards that hand the door the
// raw socket of the caller's connection.
//
// The door asks for a line that is binary both ways (RFC 856), with itself
// echoing (RFC 857) and no go-ahead (RFC 858), and refuses every other
// option.  A request is answered only when it changes what was agreed, so two
// sides that disagree never loop.  Subnegotiations (terminal type, window
// size) are read and dropped whole.  IAC IAC is a data byte FFh, CR NUL and
// CR LF are one CR (what clients send for Enter), and every other command
// (NOP, AYT, GA ...) is dropped.
#include <cstring>

#include "platform/line/filter.h"

namespace {

enum : uint8_t { kData, kCr, kIac, kVerb, kSub, kSubIac };

// What the door does on its own side / wants on the caller's side.
bool telnet_local_wanted(uint8_t option) {
    return option == kTelnetOptBinary || option == kTelnetOptEcho || option == kTelnetOptSga;
}
bool telnet_remote_wanted(uint8_t option) { return option == kTelnetOptBinary || option == kTelnetOptSga; }

void telnet_reply(uint8_t* replies, size_t* len, uint8_t verb, uint8_t option) {
    // Answers that find no room are dropped: the caller's side then keeps
    // what it had, which is always a working line.
    if (*len + 3 > kTelnetReplyMax) return;
    replies[(*len)++] = kTelnetIac;
    replies[(*len)++] = verb;
    replies[(*len)++] = option;
}

void telnet_negotiate(TelnetState* t, uint8_t verb, uint8_t option, uint8_t* replies, size_t* len) {
    switch (verb) {
        case kTelnetDo:
            if (t->local_on[option]) return;
            if (telnet_local_wanted(option)) {
                t->local_on[option] = true;
                telnet_reply(replies, len, kTelnetWill, option);
            } else {
                telnet_reply(replies, len, kTelnetWont, option);
            }
            return;
        case kTelnetDont:
            if (!t->local_on[option]) return;
            t->local_on[option] = false;
            telnet_reply(replies, len, kTelnetWont, option);
            return;
        case kTelnetWill:
            if (t->remote_on[option]) return;
            if (telnet_remote_wanted(option)) {
                t->remote_on[option] = true;
                telnet_reply(replies, len, kTelnetDo, option);
            } else {
                telnet_reply(replies, len, kTelnetDont, option);
            }
            return;
        case kTelnetWont:
            if (!t->remote_on[option]) return;
            t->remote_on[option] = false;
            telnet_reply(replies, len, kTelnetDont, option);
            return;
        default:
            return;
    }
}

}  // namespace

size_t telnet_greeting(TelnetState* t, uint8_t* out, size_t room) {
    struct Request {
        uint8_t verb, option;
    };
    const Request requests[] = {
        {kTelnetWill, kTelnetOptEcho},   {kTelnetWill, kTelnetOptSga},  {kTelnetDo, kTelnetOptSga},
        {kTelnetWill, kTelnetOptBinary}, {kTelnetDo, kTelnetOptBinary},
    };
    size_t len = 0;
    for (const Request& r : requests) {
        if (len + 3 > room) break;
        out[len++] = kTelnetIac;
        out[len++] = r.verb;
        out[len++] = r.option;
        if (r.verb == kTelnetWill) t->local_on[r.option] = true;
        if (r.verb == kTelnetDo) t->remote_on[r.option] = true;
    }
    return len;
}

size_t telnet_decode(TelnetState* t, uint8_t* buf, size_t n, uint8_t* replies, size_t* reply_len,
                     bool fold_cr) {
    size_t w = 0;
    for (size_t r = 0; r < n; r++) {
        uint8_t b = buf[r];
        switch (t->state) {
            case kCr:
                t->state = kData;
                if (b == 0 || b == '\n') continue;
                [[fallthrough]];
            case kData:
                if (b == kTelnetIac) {
                    t->state = kIac;
                    continue;
                }
                if (b == '\r' && fold_cr) t->state = kCr;
                buf[w++] = b;
                continue;
            case kIac:
                if (b == kTelnetIac) {
                    t->state = kData;
                    buf[w++] = b;
                } else if (b == kTelnetWill || b == kTelnetWont || b == kTelnetDo || b == kTelnetDont) {
                    t->verb = b;
                    t->state = kVerb;
                } else if (b == kTelnetSb) {
                    t->state = kSub;
                } else {
                    t->state = kData;
                }
                continue;
            case kVerb:
                t->state = kData;
                telnet_negotiate(t, t->verb, b, replies, reply_len);
                continue;
            case kSub:
                if (b == kTelnetIac) t->state = kSubIac;
                continue;
            case kSubIac:
                // IAC SE ends it; IAC IAC is a data byte inside it.  Anything
                // else is a broken subnegotiation: take it as ended.
                t->state = b == kTelnetIac ? kSub : kData;
                continue;
            default:
                t->state = kData;
                continue;
        }
    }
    return w;
}
