// The real door for today's boards and callers: a telnet socket handed over
// raw (GLYPHDOOR_TELNET=1), a caller on a UTF-8 terminal
// (GLYPHDOOR_CHARSET=utf-8), and DOOR32.SYS starts with the caller's socket
// on an inherited descriptor or on standard input and output.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

std::string bytes(std::initializer_list<int> list) {
    std::string s;
    for (int b : list) s += char(b);
    return s;
}
const int IAC = 0xFF, WILL = 0xFB, WONT = 0xFC, DO = 0xFD, DONT = 0xFE, SB = 0xFA, SE = 0xF0, NOP = 0xF1;
const int BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;

// What a telnet client makes of the door's bytes: the data, the commands,
// and anything after an IAC that is neither a doubled FFh nor a command.
struct TelnetView {
    std::string data;
    std::string commands;
    std::string broken;
};
TelnetView telnet_view(const std::string& raw) {
    TelnetView v;
    for (size_t i = 0; i < raw.size(); i++) {
        uint8_t b = uint8_t(raw[i]);
        if (b != IAC) {
            v.data += char(b);
            continue;
        }
        if (i + 1 >= raw.size()) {
            v.broken += "(IAC at the end)";
            break;
        }
        uint8_t next = uint8_t(raw[++i]);
        if (next == IAC) {
            v.data += char(IAC);
        } else if (next >= WILL && next <= DONT && i + 1 < raw.size()) {
            v.commands += bytes({IAC, next, uint8_t(raw[++i])});
        } else {
            v.broken += char(next);
        }
    }
    return v;
}

// Every byte from 80h on is part of a well-formed UTF-8 character.
bool valid_utf8(const std::string& s, size_t* bad_at) {
    for (size_t i = 0; i < s.size();) {
        uint8_t b = uint8_t(s[i]);
        size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) {
            *bad_at = i;
            return false;
        }
        for (size_t k = 1; k < len; k++) {
            if ((uint8_t(s[i + k]) & 0xC0) != 0x80) {
                *bad_at = i;
                return false;
            }
        }
        i += len;
    }
    return true;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

class ModernLine : public ::testing::Test {
   protected:
    void start(std::vector<std::pair<std::string, std::string>> env, const std::string& picture) {
        copy_demo_gallery(dir);
        dir.write("DOOR.SYS", drop_door_sys());
        dir.write("1", picture);
        DoorOptions o;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = std::move(env);
        o.env.push_back({"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"});
        ASSERT_TRUE(door.start(o));
        ASSERT_TRUE(door.read_until("\x1b[6n")) << door.received();
    }
    TempDir dir;
    DoorProcess door;
};

}  // namespace

TEST_F(ModernLine, TelnetSocketBothWays) {
    start({{"GLYPHDOOR_TELNET", "1"}}, "\x1b[0mFF:\xff\xff:END");
    if (HasFatalFailure()) return;
    // The door asks for a binary line that it echoes itself, before anything else.
    EXPECT_EQ(door.received().substr(0, 15),
              bytes({IAC, WILL, ECHO, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, BINARY, IAC, DO, BINARY}));
    // A client's usual opening, and the probe's answer with a command inside it.
    std::string opening =
        bytes({IAC,    DO,  ECHO, IAC,   DO,  SGA, IAC,  WILL, SGA, IAC, DO, BINARY, IAC, WILL,
               BINARY, IAC, WILL, TTYPE, IAC, SB,  NAWS, 0,    80,  0,   24, IAC,    SE});
    ASSERT_TRUE(door.send(opening + "\x1b[1;" + bytes({IAC, NOP}) + "1R"));
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    ASSERT_TRUE(door.read_until(bytes({IAC, DONT, TTYPE}))) << "the terminal type offer is refused";
    TelnetView menu = telnet_view(door.received());
    EXPECT_EQ(menu.broken, "");
    EXPECT_NE(menu.data.find("ANSi"), std::string::npos);

    // The picture's FFh bytes reach the caller doubled; Enter as CR NUL.
    door.clear_received();
    ASSERT_TRUE(door.send("V"));
    ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
    ASSERT_TRUE(door.send(std::string("1\r\0", 3)));
    ASSERT_TRUE(door.read_until(":END")) << door.received();
    EXPECT_NE(door.received().find("FF:\xff\xff\xff\xff:END"), std::string::npos);
    TelnetView view = telnet_view(door.received());
    EXPECT_EQ(view.broken, "");
    EXPECT_NE(view.data.find("FF:\xff\xff:END"), std::string::npos);
    // A key after the picture, then the view question again: the NUL after
    // CR was not taken as a key of its own.
    door.clear_received();
    ASSERT_TRUE(door.send_key_until("\r\n", kViewQuestion)) << door.received();
}

TEST_F(ModernLine, Utf8CallerSeesTheMenusBoxDrawing) {
    start({{"GLYPHDOOR_CHARSET", "utf-8"}}, "\x1b[0m\xc9\xcd\xbb\x01\xfe:END");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(door.send("\x1b[1;1R"));
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    struct Glyph {
        const char* what;
        std::string text;
    };
    const Glyph glyphs[] = {
        {"the rule of 80 light horizontals", repeat("\u2500", 80)},
        {"lower half blocks", repeat("\u2584", 32)},
        {"upper half blocks", repeat("\u2580", 32)},
        {"a full block", "\u2588"},
    };
    for (const Glyph& g : glyphs) EXPECT_TRUE(door.read_until(g.text)) << g.what;
    size_t bad = 0;
    EXPECT_TRUE(valid_utf8(door.received(), &bad)) << "a byte that is no UTF-8 at " << bad;

    door.clear_received();
    ASSERT_TRUE(door.send("V"));
    ASSERT_TRUE(door.read_until(kViewQuestion)) << door.received();
    ASSERT_TRUE(door.send("1\r"));
    ASSERT_TRUE(door.read_until(":END")) << door.received();
    // Control bytes that are art glyphs stay control bytes.
    EXPECT_NE(door.received().find("\u2554\u2550\u2557\x01\u25a0:END"), std::string::npos);
}

TEST(Door32Start, TheCallersSocketOnItsHandleOrOnStdio) {
    struct Case {
        const char* what;
        bool on_handle;  // the socket on descriptor 7, standard input and output /dev/null
        const char* handle_line;
    };
    const Case cases[] = {
        {"socket on an inherited handle", true, "7"},
        {"socket with -1 on standard input and output", false, "-1"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        copy_demo_gallery(dir);
        dir.write("DOOR32.SYS",
                  std::string("2\r\n") + c.handle_line +
                      "\r\n38400\r\nMystic 1.12\r\n7\r\nJohn Smith\r\nJohnny\r\n20\r\n45\r\n1\r\n2\r\n");
        DoorOptions o;
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}};
        if (c.on_handle) {
            o.program = "/bin/sh";
            o.args = {"-c", "exec 7<&0 0</dev/null 1>/dev/null; exec \"$0\" \"$1\"", bin("glyphdoor"),
                      dir.file("door32.sys")};
        } else {
            o.args = {dir.file("door32.sys")};
        }
        DoorProcess door;
        ASSERT_TRUE(door.start(o)) << c.what;
        ASSERT_TRUE(answer_ansi_probe(door)) << c.what << ": " << door.received() << door.stderr_text();
        ASSERT_TRUE(door.read_until(kMenuMark)) << c.what << ": " << door.received();
        door.send("qy");
        EXPECT_TRUE(door.read_until("Please wait, Returning to System..."))
            << c.what << ": " << door.received();
        EXPECT_EQ(door.wait_exit(), 0) << c.what;
    }
}
