// The line's translation filter: telnet byte streams both ways (commands,
// negotiation answers, subnegotiations and CR folding, split across reads at
// every point), UTF-8 callers' characters both ways, and outbound bytes that
// never leave half-written when the room runs out.
#include "platform/line/filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}

const int IAC = 0xFF, WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE, SB = 0xFA, SE = 0xF0;
const int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// The caller's bytes read in pieces of `piece` bytes (0: all at once).
std::string decode(LineFilter* f, const std::string& in, size_t piece, std::string* replies) {
    std::string out;
    size_t step = piece == 0 ? in.size() : piece;
    for (size_t at = 0; at < in.size(); at += step) {
        std::string chunk = in.substr(at, step);
        size_t n = line_filter_decode(f, reinterpret_cast<uint8_t*>(chunk.data()), chunk.size());
        EXPECT_LE(n, chunk.size());
        out += chunk.substr(0, n);
    }
    replies->assign(reinterpret_cast<const char*>(f->replies), f->reply_len);
    f->reply_len = 0;
    return out;
}

TEST(TelnetIn, StreamsFromTheCaller) {
    struct Case {
        const char* name;
        std::string in;
        std::string data;
        std::string replies;  // after the opening requests were agreed to
    };
    // clang-format off
    const Case cases[] = {
        {"plain text", "hello", "hello", ""},
        {"IAC IAC is a data FFh", bytes({'a', IAC, IAC, 'b'}), bytes({'a', 0xFF, 'b'}), ""},
        {"two data FFh", bytes({IAC, IAC, IAC, IAC}), bytes({0xFF, 0xFF}), ""},
        {"agreeing to what we asked: no answer", bytes({IAC, DO, ECHO, IAC, DO, SGA, IAC, WILL, SGA, IAC, DO, BINARY,
                                                        IAC, WILL, BINARY, 'x'}), "x", ""},
        {"a terminal type offer is refused", bytes({IAC, WILL, TTYPE, 'y'}), "y", bytes({IAC, DONT, TTYPE})},
        {"a request we cannot do", bytes({IAC, DO, NAWS}), "", bytes({IAC, WONT, NAWS})},
        {"the caller will not echo for us", bytes({IAC, WILL, ECHO}), "", bytes({IAC, DONT, ECHO})},
        {"the caller refuses binary", bytes({IAC, WONT, BINARY, IAC, DONT, BINARY}), "",
         bytes({IAC, DONT, BINARY, IAC, WONT, BINARY})},
        {"a subnegotiation is dropped whole", bytes({'a', IAC, SB, NAWS, 0, 80, 0, 24, IAC, SE, 'b'}), "ab", ""},
        {"IAC IAC inside a subnegotiation", bytes({IAC, SB, NAWS, 0, IAC, IAC, 0, 24, IAC, SE, 'c'}), "c", ""},
        {"NOP, AYT and GA are dropped", bytes({'a', IAC, 0xF1, IAC, 0xF6, IAC, 0xF9, 'b'}), "ab", ""},
        {"CR NUL is one CR", bytes({'a', '\r', 0, 'b'}), "a\rb", ""},
        {"CR LF is one CR", "a\r\nb", "a\rb", ""},
        {"CR CR LF", "\r\r\n", "\r\r", ""},
        {"a lone LF stays", "a\nb", "a\nb", ""},
        {"CR then a command", bytes({'\r', IAC, DO, ECHO, 'x'}), "\rx", ""},
        {"CR then data FFh", bytes({'\r', IAC, IAC}), bytes({'\r', 0xFF}), ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (size_t piece : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
            LineFilter f;
            line_filter_start(&f, true, false);
            f.reply_len = 0;  // the opening requests, tested below
            std::string replies;
            EXPECT_EQ(decode(&f, c.in, piece, &replies), c.data) << c.name << ", pieces of " << piece;
            EXPECT_EQ(replies, c.replies) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(TelnetIn, OpeningRequestsAndNoLoops) {
    LineFilter f;
    line_filter_start(&f, true, false);
    std::string opening(reinterpret_cast<const char*>(f.replies), f.reply_len);
    EXPECT_EQ(opening,
              bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY}));
    f.reply_len = 0;
    std::string replies;
    // A client that says the same thing twice gets one answer.
    decode(&f, bytes({IAC, DONT, ECHO, IAC, DONT, ECHO}), 0, &replies);
    EXPECT_EQ(replies, bytes({IAC, WONT, ECHO}));
    // Asking again turns it back on, once.
    decode(&f, bytes({IAC, DO, ECHO, IAC, DO, ECHO}), 0, &replies);
    EXPECT_EQ(replies, bytes({IAC, WILL, ECHO}));
    // A flood of refusals never overflows the answers.
    std::string flood;
    for (int i = 0; i < 200; i++) flood += bytes({IAC, DO, 40 + i % 50});
    decode(&f, flood + "z", 0, &replies);
    EXPECT_LE(replies.size(), kTelnetReplyMax);
}

TEST(TelnetIn, WithoutTelnetEveryByteIsData) {
    LineFilter f;
    line_filter_start(&f, false, false);
    EXPECT_FALSE(line_filter_active(&f));
    EXPECT_EQ(f.reply_len, 0u);
}

// ---------------------------------------------------------------- outbound

std::string encode(LineFilter* f, const std::string& in, size_t room, size_t* taken) {
    std::vector<uint8_t> out(room + 8, 0xEE);
    size_t written = 0;
    *taken = line_filter_encode(f, reinterpret_cast<const uint8_t*>(in.data()), in.size(), out.data(), room,
                                &written);
    EXPECT_LE(written, room);
    EXPECT_EQ(out[room], 0xEE) << "wrote past the room";
    return std::string(reinterpret_cast<const char*>(out.data()), written);
}

TEST(LineOut, EachByteWholeOrNotAtAll) {
    struct Case {
        const char* name;
        bool telnet, utf8;
        std::string in;
        size_t room;
        std::string out;
        size_t taken;
    };
    // clang-format off
    const Case cases[] = {
        {"telnet doubles FFh", true, false, bytes({'a', 0xFF, 'b'}), 16, bytes({'a', 0xFF, 0xFF, 'b'}), 3},
        {"a file of FFh", true, false, std::string(4, '\xff'), 16, std::string(8, '\xff'), 4},
        {"no room for the pair", true, false, bytes({'a', 0xFF}), 2, "a", 1},
        {"room for exactly the pair", true, false, bytes({'a', 0xFF}), 3, bytes({'a', 0xFF, 0xFF}), 2},
        {"telnet keeps CR and NUL", true, false, bytes({'\r', 0, '\n'}), 16, bytes({'\r', 0, '\n'}), 3},
        {"UTF-8 box drawing", false, true, bytes({0xC9, 0xCD, 0xBB}), 16, "\u2554\u2550\u2557", 3},
        {"UTF-8 shades and blocks", false, true, bytes({0xB0, 0xB1, 0xB2, 0xDB, 0xDF}), 32,
         "\u2591\u2592\u2593\u2588\u2580", 5},
        {"UTF-8 keeps control bytes and ESC sequences", false, true, "\x1b[1;31m\x01\x02\r\n\x07", 32,
         "\x1b[1;31m\x01\x02\r\n\x07", 12},
        {"UTF-8 FFh is a no-break space", false, true, bytes({0xFF}), 8, "\u00a0", 1},
        {"UTF-8 under telnet has no FFh to double", true, true, bytes({0xFF, 0xDB}), 16, "\u00a0\u2588", 2},
        {"a character that does not fit waits", false, true, bytes({'a', 0xDB}), 3, "a", 1},
        {"nothing fits", false, true, bytes({0xDB}), 2, "", 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        LineFilter f;
        line_filter_start(&f, c.telnet, c.utf8);
        size_t taken = 0;
        EXPECT_EQ(encode(&f, c.in, c.room, &taken), c.out) << c.name;
        EXPECT_EQ(taken, c.taken) << c.name;
    }
}

// ---------------------------------------------------------------- UTF-8 in

TEST(Utf8In, CharactersBackToCp437) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // clang-format off
    const Case cases[] = {
        {"ASCII", "Yes\r", "Yes\r"},
        {"accented letters", "\u00e9\u00fc\u00c7", bytes({0x82, 0x81, 0x80})},
        {"box drawing", "\u2554\u2550", bytes({0xC9, 0xCD})},
        {"no glyph for it", "\u20ac!", "?!"},
        {"outside the BMP", "\U0001F600x", "?x"},
        {"a stray continuation byte passes", bytes({0x82, 'a'}), bytes({0x82, 'a'})},
        {"a cut character is dropped", bytes({0xC3, 'a'}), "a"},
        {"cut by another lead", bytes({0xE2, 0x95, 0xC3, 0xA9}), bytes({0x82})},
        {"overlong slash", bytes({0xE0, 0x80, 0xAF}), "?"},
        {"C0 and C1 leads pass", bytes({0xC0, 0xC1}), bytes({0xC0, 0xC1})},
        {"a surrogate", bytes({0xED, 0xA0, 0x80}), "?"},
        {"ESC sequences pass", "\x1b[A", "\x1b[A"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (size_t piece : {size_t(0), size_t(1), size_t(2)}) {
            LineFilter f;
            line_filter_start(&f, false, true);
            std::string replies;
            EXPECT_EQ(decode(&f, c.in, piece, &replies), c.out) << c.name << ", pieces of " << piece;
        }
    }
}

TEST(Utf8In, UnderTelnet) {
    // Telnet first: a UTF-8 character split by a command still arrives.
    LineFilter f;
    line_filter_start(&f, true, true);
    f.reply_len = 0;
    std::string replies;
    EXPECT_EQ(decode(&f, bytes({0xE2, IAC, 0xF1, 0x95, 0x94, '\r', 0}), 0, &replies), bytes({0xC9, '\r'}));
}

}  // namespace
