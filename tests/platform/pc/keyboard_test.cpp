// Terminal bytes to PC key words, and the BIOS key queue behind int 16h.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace {
std::vector<uint16_t> pushed;
void collect(uint16_t key) { pushed.push_back(key); }

std::string hex(const std::vector<uint16_t>& keys) {
    std::string out;
    char buf[8];
    for (uint16_t k : keys) {
        std::snprintf(buf, sizeof buf, "%04X ", k);
        out += buf;
    }
    return out;
}

struct Case {
    const char* name;
    std::vector<std::string> writes;  // fed in turn
    bool timeout;                     // then ~50 ms of silence
    std::vector<uint16_t> want;
};
}  // namespace

TEST(KeyDecoder, TurnsTerminalBytesIntoKeyWords) {
    // clang-format off
    const Case cases[] = {
        {"letters and digits", {"aZ1"}, false, {0x1E61, 0x2C5A, 0x0231}},
        {"punctuation and space", {" /?"}, false, {0x3920, 0x352F, 0x353F}},
        {"Enter, Tab, Backspace (DEL and BS)", {"\r\t\x7f\b"}, false, {0x1C0D, 0x0F09, 0x0E08, 0x0E08}},
        {"Ctrl-letters", {"\x01\x0b\x1a"}, false, {0x1E01, 0x250B, 0x2C1A}},
        {"arrows", {"\x1b[A\x1b[B\x1b[D\x1b[C"}, false, {0x4800, 0x5000, 0x4B00, 0x4D00}},
        {"arrows in SS3 form", {"\x1bOA\x1bOD"}, false, {0x4800, 0x4B00}},
        {"Home and End, every form", {"\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~"}, false,
         {0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00, 0x4700, 0x4F00}},
        {"Ins Del PgUp PgDn", {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~"}, false, {0x5200, 0x5300, 0x4900, 0x5100}},
        {"F1-F4 in SS3 form", {"\x1bOP\x1bOQ\x1bOR\x1bOS"}, false, {0x3B00, 0x3C00, 0x3D00, 0x3E00}},
        {"F1-F10 in tilde form", {"\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~"}, false,
         {0x3B00, 0x3C00, 0x3D00, 0x3E00, 0x3F00, 0x4000, 0x4100, 0x4200, 0x4300, 0x4400}},
        {"Linux console F1 and F5", {"\x1b[[A\x1b[[E"}, false, {0x3B00, 0x3F00}},
        {"modifiers are ignored", {"\x1b[1;5A\x1b[1;2P\x1b[3;5~\x1b[15;2~"}, false, {0x4800, 0x3B00, 0x5300, 0x3F00}},
        {"Alt-letters", {"\x1bh\x1bn\x1bx\x1bX"}, false, {0x2300, 0x3100, 0x2D00, 0x2D00}},
        {"Alt-digits", {"\x1b" "1\x1b" "0"}, false, {0x7800, 0x8100}},
        {"lone ESC after silence", {"\x1b"}, true, {0x011B}},
        {"lone ESC waits for silence", {"\x1b"}, false, {}},
        {"ESC ESC: the first is a key", {"\x1b\x1b"}, true, {0x011B, 0x011B}},
        {"ESC then a control byte", {"\x1b\x01"}, false, {0x011B, 0x1E01}},
        {"Alt-[ and Alt-O typed alone", {"\x1b["}, true, {0x1A00}},
        {"Alt-O alone", {"\x1bO"}, true, {0x1800}},
        {"sequence split across reads", {"\x1b", "[", "1", "5~"}, false, {0x3F00}},
        {"unknown sequences vanish", {"\x1b[99~\x1b[200~x\x1b[<0;1;1M\x1b[Xy"}, false, {0x2D78, 0x1579}},
        {"unfinished sequence dropped after silence", {"\x1b[1;5"}, true, {}},
        {"a control byte cuts a sequence off", {"\x1b[1\r"}, false, {0x1C0D}},
        {"overlong sequence swallowed", {"\x1b[" + std::string(40, '1') + "~q"}, false, {0x1071}},
        // A UTF-8 terminal: characters the PC can show become CP437 bytes.
        {"UTF-8 accents", {"\xC3\xA9\xC3\xBC"}, false, {0x0082, 0x0081}},
        {"UTF-8 box drawing", {"\xE2\x94\x80\xE2\x96\x88"}, false, {0x00C4, 0x00DB}},
        {"UTF-8 split across reads", {"\xE2", "\x94", "\x80"}, false, {0x00C4}},
        {"no CP437 glyph: dropped", {"\xE2\x82\xAC" "a"}, false, {0x1E61}},
        {"four-byte character: dropped", {"\xF0\x9F\x98\x80" "b"}, false, {0x3062}},
        // An 8-bit terminal's Latin-1 bytes.
        {"Latin-1 e acute", {"\xE9" "a"}, false, {0x0082, 0x1E61}},
        {"Latin-1 byte last, after silence", {"\xE9"}, true, {0x0082}},
        {"stray continuation byte", {"\x80" "a"}, false, {0x1E61}},
    };
    // clang-format on
    for (const Case& c : cases) {
        KeyDecoder d;
        pushed.clear();
        for (const std::string& w : c.writes)
            key_decoder_feed(&d, reinterpret_cast<const uint8_t*>(w.data()), w.size(), collect);
        if (c.timeout) key_decoder_timeout(&d, collect);
        EXPECT_EQ(hex(pushed), hex(c.want)) << c.name;
    }
}

namespace {
Regs key_call(uint8_t ah) {
    Regs r;
    r.set_ah(ah);
    bios_keyboard_handler(r);
    return r;
}
}  // namespace

TEST(KeyQueue, CheckPeeksAndReadRemovesInOrder) {
    platform_key_clear();
    EXPECT_TRUE(key_call(0x01).zero);
    platform_key_push(0x4800);
    platform_key_push(0x1E61);
    Regs r = key_call(0x01);
    EXPECT_FALSE(r.zero);
    EXPECT_EQ(r.ax, 0x4800);
    EXPECT_EQ(key_call(0x01).ax, 0x4800);  // still there
    EXPECT_EQ(key_call(0x00).ax, 0x4800);
    EXPECT_EQ(key_call(0x00).ax, 0x1E61);
    EXPECT_TRUE(key_call(0x01).zero);
}

TEST(KeyQueue, FullQueueDropsNewKeysKeepsOldOnes) {
    platform_key_clear();
    for (int i = 0; i < 1000; i++) platform_key_push(uint16_t(i + 1));
    int n = 0;
    uint16_t expect = 1;
    while (!key_call(0x01).zero) {
        EXPECT_EQ(key_call(0x00).ax, expect++);
        n++;
    }
    EXPECT_GT(n, 15);  // more than the PC's 15, so pasted lines survive
    EXPECT_LT(n, 1000);
}

TEST(KeyQueue, ReadWaitsForAKey) {
    platform_key_clear();
    uint16_t got = 0;
    std::thread reader([&] { got = key_call(0x00).ax; });
    platform_key_push(0x011B);
    reader.join();
    EXPECT_EQ(got, 0x011B);
}
