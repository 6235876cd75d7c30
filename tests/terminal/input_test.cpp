// The input layer: the poll's merge of local keys and hot keys, the line
// editor, the More prompt and the file display with its segments, paging and
// Ctrl-K abort.  Keys come from the local keyboard queue; answers to the More
// prompt are typed when the prompt reaches the line, as a caller would.
#include <cstring>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/terminal/kit_fixture.h"

using namespace kit_test;

namespace {
// Key words as the BIOS gives them (scan code, character).
uint16_t key_of(char c) {
    if (c == '\r') return 0x1C0D;
    if (c == '\b') return 0x0E08;
    return uint16_t(uint8_t(c));
}
void type(const std::string& keys) {
    for (char c : keys) platform_key_push(key_of(c));
}

// Typed when the More question reaches the line.
std::string answer_at_prompt;
int prompts_seen = 0;
void record_and_answer(const char* bytes, size_t n) {
    record_line(bytes, n);
    if (std::string(bytes, n) == door_prompts[10]) {
        prompts_seen++;
        type(answer_at_prompt + "\r");
    }
}

class Input : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        answer_at_prompt.clear();
        prompts_seen = 0;
        door_line_tap = record_and_answer;
        static uint8_t buffer[2048];
        if (!show_buffer) show_buffer = buffer;
    }
    std::string show(const std::string& bytes, int* result = nullptr) {
        dir.write("PIC", bytes);
        line_bytes().clear();
        int r = door_show_file(dir.file("PIC").c_str());
        if (result) *result = r;
        return line_bytes();
    }
    TempDir dir;
};

TEST_F(Input, LineEditor) {
    struct Case {
        const char* name;
        std::string keys;
        int n;
        std::string stored;
        std::string echoed;
    };
    const Case cases[] = {
        {"full buffer rings the bell", "abcd\r", 3, "abc", "abc\x07"},
        {"backspace at length 0 sends nothing", "\bab\b\r", 10, "a", "ab\x08 \x08"},
        {"backspaces down to nothing", "ab\b\b\b\r", 10, "", "ab\x08 \x08\x08 \x08"},
        {"controls ignored, DEL and high bytes kept", "a\x01\x1b\x7f\xe9\r", 10, "a\x7f\xe9", "a\x7f\xe9"},
        {"no room at all", "xy\r", 0, "", "\x07\x07"},
    };
    for (const Case& c : cases) {
        platform_key_clear();
        line_bytes().clear();
        type(c.keys);
        char buffer[16];
        std::memset(buffer, 'Z', sizeof buffer);
        door_input(buffer, c.n);
        EXPECT_EQ(std::string(buffer), c.stored) << c.name;
        EXPECT_EQ(buffer[c.n], 0) << c.name << ": n + 1 bytes are cleared";
        EXPECT_EQ(line_bytes(), c.echoed) << c.name;
    }
}

TEST_F(Input, LocalExtendedKeyEndsTheLine) {
    type("ab");
    platform_key_push(0x4800);  // Up
    type("cd\r");
    char buffer[11];
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(key_source, 0);
    EXPECT_EQ(extended_key_local, 1);
}

TEST_F(Input, LeavingEndsTheWaits) {
    type("x");
    door_leave(3);
    EXPECT_EQ(door_get_key(), 1) << "even with a key waiting";
    char buffer[11] = "untouched";
    door_input(buffer, 10);
    EXPECT_STREQ(buffer, "");
}

TEST_F(Input, PollHandsHotKeysToTheConsole) {
    platform_key_push(0x2300);  // Alt-H: the status line's help view
    EXPECT_EQ(door_poll_key(), 0);
    EXPECT_EQ(key_source, 1);
    EXPECT_EQ(extended_key, 0);
    platform_key_push(0x3B00);  // F1: not the console's
    EXPECT_EQ(door_poll_key(), 0x3B00);
    EXPECT_EQ(extended_key, 0x3B00);
    EXPECT_EQ(extended_key_local, 1);
    EXPECT_EQ(key_source, 1);
    type("q");
    EXPECT_EQ(door_poll_key(), 'q');
    EXPECT_EQ(extended_key, 0);
    EXPECT_EQ(door_poll_key(), 0);
    EXPECT_EQ(key_source, 0);
}

// Bytes as the line's handler leaves them in the receive ring.
bool receive(const std::string& bytes) {
    IrqGuard irq;
    for (char c : bytes) {
        serial_port.rx_ring[serial_port.rx_head] = uint8_t(c);
        serial_port.rx_head = uint16_t((serial_port.rx_head + 1) % sizeof serial_port.rx_ring);
        serial_port.rx_count.fetch_add(1);
    }
    return com_rx_count() == bytes.size();
}

TEST_F(Input, CallersExtendedKeysArriveAsEnter) {
    local_mode.store(0);
    struct Step {
        uint16_t key;
        uint16_t extended;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Step> polls;
    };
    const Case cases[] = {
        {"NUL then Down", std::string("\0\x50", 2), {{0, 0}, {13, 0x5000}}},
        {"NUL, 0Eh swallowed, then Up", std::string("\0\x0e\x48", 3), {{0, 0}, {0, 0}, {13, 0x4800}}},
        {"plain bytes", "a\x1bx", {{'a', 0}, {0, 0}, {27, 0}, {'x', 0}}},
        {"control bytes pass as keys", "\x08\x0d", {{8, 0}, {13, 0}}},
    };
    for (const Case& c : cases) {
        if (!receive(c.bytes)) GTEST_SKIP() << "the serial driver's receive ring is not in use yet";
        for (size_t i = 0; i < c.polls.size(); i++) {
            EXPECT_EQ(door_poll_key(), c.polls[i].key) << c.name << ", poll " << i;
            EXPECT_EQ(extended_key, c.polls[i].extended) << c.name << ", poll " << i;
            EXPECT_EQ(key_source, 2) << c.name << ", poll " << i;
            EXPECT_EQ(extended_key_local, 0) << c.name << ", poll " << i;
        }
        EXPECT_EQ(door_poll_key(), 0) << c.name;
        EXPECT_EQ(key_source, 0) << c.name;
    }
}

TEST_F(Input, CallersAnsiKeysArriveLikeTheScanCodes) {
    local_mode.store(0);
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::pair<uint16_t, uint16_t>> polls;  // key, extended_key
    };
    // clang-format off
    const Case cases[] = {
        {"Up", "\x1b[A", {{0, 0}, {0, 0}, {13, 0x4800}}},
        {"Down", "\x1b[B", {{0, 0}, {0, 0}, {13, 0x5000}}},
        {"Right", "\x1b[C", {{0, 0}, {0, 0}, {13, 0x4D00}}},
        {"Left", "\x1b[D", {{0, 0}, {0, 0}, {13, 0x4B00}}},
        {"Up in application mode", "\x1bOA", {{0, 0}, {0, 0}, {13, 0x4800}}},
        {"Home, xterm", "\x1b[H", {{0, 0}, {0, 0}, {13, 0x4700}}},
        {"End, xterm", "\x1b[F", {{0, 0}, {0, 0}, {13, 0x4F00}}},
        {"Home, application mode", "\x1bOH", {{0, 0}, {0, 0}, {13, 0x4700}}},
        {"Home, VT220", "\x1b[1~", {{0, 0}, {0, 0}, {0, 0}, {13, 0x4700}}},
        {"End, VT220", "\x1b[4~", {{0, 0}, {0, 0}, {0, 0}, {13, 0x4F00}}},
        {"Home, rxvt", "\x1b[7~", {{0, 0}, {0, 0}, {0, 0}, {13, 0x4700}}},
        {"End, ANSI-BBS", "\x1b[K", {{0, 0}, {0, 0}, {13, 0x4F00}}},
        {"two keys in a row", "\x1b[A\x1b[B", {{0, 0}, {0, 0}, {13, 0x4800}, {0, 0}, {0, 0}, {13, 0x5000}}},
        {"the probe's answer is one ESC", "\x1b[24;80Rq", {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
                                                   {27, 0}, {'q', 0}}},
        {"a key the door has no use for", "\x1b[5~q", {{0, 0}, {0, 0}, {0, 0}, {27, 0}, {'q', 0}}},
        {"ESC ESC [ A", "\x1b\x1b[A", {{0, 0}, {27, 0}, {0, 0}, {0, 0}, {13, 0x4800}}},
        {"ESC then NUL and a scan code", std::string("\x1b\0\x50", 3), {{0, 0}, {27, 0}, {0, 0}, {13, 0x5000}}},
        {"a control byte ends the sequence", "\x1b[2\r", {{0, 0}, {0, 0}, {0, 0}, {27, 0}}},
        {"NUL then ESC is a scan code", std::string("\0\x1b[A", 4), {{0, 0}, {13, 0x1B00}, {'[', 0}, {'A', 0}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        if (!receive(c.bytes)) GTEST_SKIP() << "the serial driver's receive ring is not in use yet";
        for (size_t i = 0; i < c.polls.size(); i++) {
            EXPECT_EQ(door_poll_key(), c.polls[i].first) << c.name << ", poll " << i;
            EXPECT_EQ(extended_key, c.polls[i].second) << c.name << ", poll " << i;
            EXPECT_EQ(key_source, 2) << c.name << ", poll " << i;
        }
        EXPECT_EQ(door_poll_key(), 0) << c.name;
        EXPECT_EQ(key_source, 0) << c.name;
    }
}

// Polls until a key comes, for at most two seconds of real time.
uint16_t poll_for_key() {
    for (int i = 0; i < 2000; i++) {
        uint16_t key = door_poll_key();
        if (key != 0) return key;
        platform_delay_ms(1);
    }
    return 0;
}

TEST_F(Input, ALoneEscIsAnEscAfterAShortWait) {
    local_mode.store(0);
    struct Case {
        const char* name;
        std::string first, later;  // `later` arrives once the ESC has been given
        std::vector<uint16_t> keys;
    };
    const Case cases[] = {
        {"ESC alone", "\x1b", "", {27}},
        {"ESC [ cut short", "\x1b[", "A", {27, 'A'}},
        {"the probe's answer cut short", "\x1b[24", ";80R", {27, ';', '8', '0', 'R'}},
    };
    for (const Case& c : cases) {
        if (!receive(c.first)) GTEST_SKIP() << "the serial driver's receive ring is not in use yet";
        for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(door_poll_key(), 0) << c.name << " at once";
        EXPECT_EQ(poll_for_key(), c.keys[0]) << c.name;
        EXPECT_EQ(extended_key, 0) << c.name;
        ASSERT_TRUE(receive(c.later)) << c.name;
        for (size_t i = 1; i < c.keys.size(); i++) EXPECT_EQ(door_poll_key(), c.keys[i]) << c.name << " key " << i;
        EXPECT_EQ(door_poll_key(), 0) << c.name;
    }
}

TEST_F(Input, LocalKeysComeBeforeTheCallers) {
    local_mode.store(0);
    if (!receive("r")) GTEST_SKIP() << "the serial driver's receive ring is not in use yet";
    type("l");
    EXPECT_EQ(door_poll_key(), 'l');
    EXPECT_EQ(key_source, 1);
    EXPECT_EQ(door_poll_key(), 'r');
    EXPECT_EQ(key_source, 2);
}

TEST_F(Input, KeyIsUsesThePolledKeyEitherWay) {
    type("a");
    EXPECT_EQ(door_key_is('b'), 0);
    EXPECT_EQ(door_poll_key(), 0) << "the a is gone";
    type("b");
    EXPECT_EQ(door_key_is('b'), 1);
}

TEST_F(Input, MorePromptAnswers) {
    struct Case {
        std::string answer;
        uint16_t abort;
        int result;
    };
    const Case cases[] = {
        {"NS", 0, 0}, {"ns", 0, 0},   {"nsx", 0, 0}, {"N", 0, 2},  {"NO", 0, 2},  {"no thanks", 0, 2},
        {"", 0, 1},   {"Y", 0, 1},    {"yes", 0, 1}, {" NS", 0, 2}, {";n", 0, 2}, {"  ", 0, 1},
        {"Y", 1, 2},  {"", 1, 1},
    };
    for (const Case& c : cases) {
        platform_key_clear();
        line_bytes().clear();
        // As inside a file display: armed, so output does not forget the Ctrl-K.
        abort_armed.store(c.abort);
        abort_seen.store(c.abort);
        type(c.answer + "\r");
        EXPECT_EQ(door_more_prompt(), c.result) << "answer '" << c.answer << "' abort " << c.abort;
        size_t erase = std::strlen(door_prompts[11]) + std::strlen(door_prompts[10]) + c.answer.size();
        std::string erasing;
        for (size_t i = 0; i < erase; i++) erasing += "\x08 \x08";
        const std::string& out = line_bytes();
        ASSERT_GE(out.size(), erasing.size()) << c.answer;
        EXPECT_EQ(out.substr(out.size() - erasing.size()), erasing) << "answer '" << c.answer << "'";
        EXPECT_EQ(out.find(std::string("\x1b[1;33m") + door_prompts[11] + "\x1b[1;32m" + door_prompts[10]), 0u)
            << c.answer;
    }
}

TEST_F(Input, MorePromptIgnoresAnAnswerEndedByAnArrow) {
    type("N");
    platform_key_push(0x5000);
    type("Y\r");
    EXPECT_EQ(door_more_prompt(), 1);
}

TEST_F(Input, ShowFileBytes) {
    struct Case {
        const char* name;
        std::string file;
        std::string shown;
    };
    const std::string x250(250, 'x');
    const std::string z10(10, 'z');
    const Case cases[] = {
        {"tab becomes a space", "a\tb\r\n", "a b\r\n"},
        {"Ctrl-Z ends the picture", "ab\x1a" "cd", "ab"},
        {"Ctrl-Z ends it in the next segment too", x250 + "\x1a" "yyy" + z10, x250},
        {"exactly 2000 bytes", std::string(2000, 'q'), std::string(2000, 'q')},
        {"2001 bytes", std::string(2000, 'q') + "r", std::string(2000, 'q') + "r"},
        {"empty file", "", ""},
        {"ANSI passes untouched", "\x1b[1;31mred\x1b[0m", "\x1b[1;31mred\x1b[0m"},
    };
    caller.page_length = 0;
    for (const Case& c : cases) {
        int result = -1;
        EXPECT_EQ(show(c.file, &result), "\r\n" + c.shown) << c.name;
        EXPECT_EQ(result, 0) << c.name;
        EXPECT_EQ(abort_armed.load(), 0) << c.name;
    }
}

TEST_F(Input, ShowFileSendsAndShowsNulsAsBlankCells) {
    // Blank cells saved as NUL, with colour and text after them in the same
    // segment, and a NUL as the last byte of a segment.
    static const char kPiece[] = "AB\0\0\x1b[1;31mCD\0E\r\n";
    const std::string piece(kPiece, sizeof kPiece - 1);
    const std::string full_segment = std::string(253, 'x') + std::string(1, '\0') + "yz";
    caller.page_length = 0;
    EXPECT_EQ(show(piece + "\x1a" + std::string(20, '\0')), "\r\n" + piece);
    EXPECT_EQ(screen_row(2).substr(0, 8), "AB  CD E");
    EXPECT_EQ(platform_screen()->attrs[1][4], 0x0C) << "the colour after the NULs applies";
    EXPECT_EQ(show(full_segment), "\r\n" + full_segment);
}

TEST_F(Input, ShowFileEndsAtCtrlZWhereverItFalls) {
    // A picture with a SAUCE record behind its end-of-file mark, the mark at
    // every position of the first segments and across a chunk's end.
    caller.page_length = 0;
    const std::string sauce = std::string("COMNT") + std::string(64, 'c') + "SAUCE00" + std::string(121, 's');
    std::vector<size_t> positions;
    for (size_t at = 0; at <= 2 * 254 + 1; at++) positions.push_back(at);
    for (size_t at : {size_t(1999), size_t(2000), size_t(2001), size_t(2254), size_t(15999), size_t(16000),
                      size_t(16001), size_t(18254)})
        positions.push_back(at);
    for (size_t at : positions) {
        std::string art;
        for (size_t i = 0; i < at; i++) art += char('A' + i % 26);
        std::string out = show(art + "\x1a" + sauce);
        EXPECT_EQ(out, "\r\n" + art) << "Ctrl-Z at " << at;
    }
}

TEST_F(Input, ShowFileSendsInSegments) {
    // The segments are what the line sees: 254 bytes at most, and the rest
    // of each 2000-byte chunk, however many chunks the file is read at once.
    std::vector<size_t> sizes;
    static std::vector<size_t>* seen = nullptr;
    seen = &sizes;
    door_line_tap = [](const char*, size_t n) { seen->push_back(n); };
    caller.page_length = 0;
    const int chunks = 9;
    dir.write("PIC", std::string(chunks * 2000 + 100, 'a'));
    door_show_file(dir.file("PIC").c_str());
    std::vector<size_t> expected = {2};  // the opening newline
    for (int chunk = 0; chunk < chunks; chunk++) {
        for (int i = 0; i < 7; i++) expected.push_back(254);
        expected.push_back(2000 - 7 * 254);
    }
    expected.push_back(100);
    EXPECT_EQ(sizes, expected);
}

TEST_F(Input, ShowFileMissing) {
    int result = door_show_file(dir.file("NOPE").c_str());
    EXPECT_EQ(result, 1);
    EXPECT_EQ(line_bytes(), "\r\nERROR: Unable to open file!\x07\r\n");
    EXPECT_EQ(abort_armed.load(), 0);
}

TEST_F(Input, ShowFileRestoresTheAttributeAndEmptiesTypeAhead) {
    door_set_attribute(0x1F);
    std::strcpy(type_ahead, "left over");
    caller.page_length = 0;
    show("\x1b[1;31mred");
    EXPECT_EQ(text_attribute, 0x1F);
    EXPECT_STREQ(type_ahead, "");
}

TEST_F(Input, PagingCountsLinesAndColumns) {
    struct Case {
        const char* name;
        std::string file;
        uint8_t page_length;
        std::string before_prompt;
    };
    const std::string a80(80, 'a');
    const Case cases[] = {
        {"three lines of a page of three", "1\r\n2\r\n3\r\n4\r\n", 3, "1\r\n2\r\n3\r\n"},
        {"81 bytes before the line feed are one line", a80 + "\r\nnext\r\n", 1, a80 + "\r\n"},
        {"82 bytes are two", a80 + "a\r\nnext\r\n", 1, a80 + "a\r"},
        {"a long line wraps every 82 bytes", std::string(200, 'w'), 2, std::string(164, 'w')},
    };
    for (const Case& c : cases) {
        caller.page_length = c.page_length;
        answer_at_prompt = "N";
        prompts_seen = 0;
        std::string out = show(c.file);
        size_t at = out.find(std::string("\x1b[1;33m") + door_prompts[11]);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(out.substr(0, at), "\r\n" + c.before_prompt) << c.name;
        EXPECT_EQ(prompts_seen, 1) << c.name;
        EXPECT_EQ(out.find("next"), std::string::npos) << c.name << ": N stops the display";
    }
}

TEST_F(Input, PagingAnswers) {
    std::string file;
    for (int i = 1; i <= 7; i++) file += std::to_string(i) + "\r\n";
    struct Case {
        const char* answer;
        int prompts;
        bool shows_all;
    };
    const Case cases[] = {
        {"", 3, true},     // every page, 2 lines each: after 2, 4 and 6
        {"Y", 3, true},
        {"NS", 1, true},   // nonstop from the first prompt on
        {"N", 1, false},
    };
    for (const Case& c : cases) {
        caller.page_length = 2;
        answer_at_prompt = c.answer;
        prompts_seen = 0;
        std::string out = show(file);
        EXPECT_EQ(prompts_seen, c.prompts) << "answer '" << c.answer << "'";
        EXPECT_EQ(out.find("7\r\n") != std::string::npos, c.shows_all) << "answer '" << c.answer << "'";
    }
}

TEST_F(Input, LocalCtrlKStopsTheDisplayWithinOneSegment) {
    caller.page_length = 0;
    platform_key_push(0x250B);
    int result = -1;
    std::string out = show(std::string(1000, 'k'), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\r\n" + std::string(254, 'k'));
    EXPECT_EQ(abort_seen.load(), 0) << "disarmed at the end";
}

// The line's handler notes a caller's Ctrl-K while the first segment goes out.
void ctrl_k_arrives(const char* bytes, size_t n) {
    record_line(bytes, n);
    if (n == 254) abort_seen.store(1);
}

TEST_F(Input, CallersCtrlKStopsTheDisplayWithinOneSegment) {
    caller.page_length = 0;
    door_line_tap = ctrl_k_arrives;
    int result = -1;
    std::string out = show(std::string(1000, 'k'), &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\r\n" + std::string(254, 'k'));
    EXPECT_EQ(abort_armed.load(), 0);
}

TEST_F(Input, ShowFileStopsWhenLeaving) {
    caller.page_length = 0;
    door_leave(1);
    EXPECT_EQ(show("never shown"), "\r\n");
}
}  // namespace
