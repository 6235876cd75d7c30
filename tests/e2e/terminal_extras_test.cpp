// The real glyphdoor with the extras on, its caller a fake terminal on a
// socket pair that answers the door's questions as CTerm (SyncTERM), as
// xterm, with the cursor position only, or not at all: what each is asked,
// the exact bytes before, around and after an iCE piece with a SAUCE font,
// what is put back (after a Ctrl-K and at the door's own end too), and the
// SAUCE facts at the viewer's question.  With the extras off the same terminals get today's bytes.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

const char kAskAttributes[] = "\x1b[c\x1b[6n";
const char kAskCterm[] = "\x1b[<c\x1b[6n";
const char kCursorAnswer[] = "\x1b[1;1R";
const char kProceedQuestion[] = "Do you wish to proceed [Y/N]? ";
const char kClearAndWhite[] = "\x1b[2J\x1b[H\x1b[0;37m";
const char kBackAtQuestion[] = "\x1b[24;25H";
const char kCtermLeadIn[] = "\x1b[?33h\x1b[0;40 D";
const char kCtermPutBack[] = "\x1b[0;0 D\x1b[?33l";
// The end of the viewer's question, and the key the extras add to it.
const char kQuestionEnd[] = "\x1b[1mQ\x1b[0;32m]  ";
const char kFactsKey[] = "\x1b[1mS\x1b[0;32mauce,\x1b[1mB";

struct FakeTerminal {
    const char* name;
    bool answers_probe;           // the ANSI probe's cursor request
    const char* attributes;       // its answer to CSI c, nullptr for none
    const char* capabilities;     // its answer to CSI < c, nullptr for none
};
const FakeTerminal kCterm = {"CTerm", true, "\x1b[=67;84;101;114;109;1;316c", "\x1b[<0;1;2;3;5;6c"};
const FakeTerminal kXterm = {"xterm", true, "\x1b[?64;1;2;6;9;15;18;21;22c", nullptr};
const FakeTerminal kCursorOnly = {"cursor only", true, nullptr, nullptr};
const FakeTerminal kSilent = {"silent", false, nullptr, nullptr};

std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

// A SAUCE record: character art, ANSi, 80 x `rows`, the flags and the font.
std::string sauce(int rows, uint8_t flags, const std::string& font) {
    std::string r = "SAUCE00" + pad("Harbour", 35) + pad("Artie", 20) + pad("Blocktronics", 20) + "20241221";
    r += std::string(4, '\0');
    r += "\x01\x01";
    r += std::string("\x50\x00", 2) + char(rows) + '\0' + std::string(4, '\0');
    r += '\0';  // no comments
    r += char(flags);
    r += font + std::string(22 - font.size(), '\0');
    return r;
}

// An iCE piece (blink on a blue background) in Amiga Topaz 2+, 9-pixel letters.
const std::string kIcePieceArt = "\x1b[0;1;5;37;44mICE\x1b[0m\r\nEND\r\n";
const std::string kIcePiece = kIcePieceArt + "\x1a" + sauce(2, 0x01 | 0x04, "Amiga Topaz 2+");
// What an xterm-class caller gets of it: a bright background, no blink,
// inside the local screen's scroll window (which setting homes the cursor),
// and the whole screen back with the cursor where the piece left it.
const char kXtermLeadIn[] = "\x1b[1;23r\x1b[1;1H";
const std::string kIcePieceForXterm = "\x1b[0;1;37;104mICE\x1b[0m\r\nEND\r\n\x1b[r\x1b[4;1H";

class TerminalExtras : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<DoorProcess> door_ptr = std::make_unique<DoorProcess>();
    DoorProcess& door() { return *door_ptr; }

    void SetUp() override {
        copy_demo_gallery(dir);
        dir.write("6", kIcePiece);
        // Without the board's last-call dates no piece counts as new, so the
        // extras' question about new pieces never comes between these screens.
        DoorSysCaller caller;
        caller.changes = {{17, ""}, {43, ""}};
        dir.write("DOOR.SYS", drop_door_sys(caller));
    }

    // Starts the door and answers as `t` does, up to the drawn menu.
    void start_as(const FakeTerminal& t, bool extras, const char* tick_ms = "55") {
        DoorOptions o;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"},
                 {"GLYPHDOOR_EXTRAS", extras ? "1" : "0"},
                 {"GLYPHDOOR_TICK_MS", tick_ms}};
        ASSERT_TRUE(door().start(o));
        ASSERT_TRUE(door().read_until("\x1b[6n")) << door().received();
        if (!t.answers_probe) {
            ASSERT_TRUE(door().read_until(kProceedQuestion)) << door().received();
            ASSERT_TRUE(door().send("Y"));
        } else {
            ASSERT_TRUE(door().send(kCursorAnswer));
        }
        if (extras && t.answers_probe) {
            ASSERT_TRUE(door().read_until(kAskAttributes)) << t.name << door().received();
            ASSERT_TRUE(door().send(std::string(t.attributes ? t.attributes : "") + kCursorAnswer));
            if (t.capabilities) {
                ASSERT_TRUE(door().read_until(kAskCterm)) << t.name << door().received();
                ASSERT_TRUE(door().send(std::string(t.capabilities) + kCursorAnswer));
            }
        }
        ASSERT_TRUE(door().read_until(kMenuMark)) << t.name << door().received();
    }

    // From the menu: piece n shown, up to the cursor put back for the
    // question after the key that ends it; what the caller got from the
    // entry's echo on.
    std::string view(const std::string& n, const std::string& last_bytes) {
        door().clear_received();
        EXPECT_TRUE(door().send("v"));
        EXPECT_TRUE(door().read_until(kViewQuestion)) << door().received();
        door().clear_received();
        EXPECT_TRUE(door().send(n + "\r"));
        EXPECT_TRUE(door().read_until(last_bytes)) << door().received();
        EXPECT_TRUE(door().send_key_until("k", kBackAtQuestion)) << door().received();
        EXPECT_TRUE(door().read_until(kQuestionEnd)) << door().received();
        std::string got = door().received();
        return got.substr(0, got.find(kBackAtQuestion) + sizeof kBackAtQuestion - 1);
    }

    // Q at the viewer's question: what came before the menu's clear.
    std::string leave_viewer() {
        door().clear_received();
        EXPECT_TRUE(door().send("q\r"));
        EXPECT_TRUE(door().read_until(kMenuMark)) << door().received();
        return door().received().substr(0, door().received().find("\x1b[2J"));
    }
};

TEST_F(TerminalExtras, EachTerminalGetsItsOwnBytesAroundAnIcePiece) {
    struct Case {
        const FakeTerminal* terminal;
        bool extras;
        const char* lead_in;
        std::string piece;
        const char* put_back;
    } cases[] = {
        {&kCterm, true, kCtermLeadIn, kIcePieceArt, kCtermPutBack},
        {&kXterm, true, kXtermLeadIn, kIcePieceForXterm, ""},
        {&kCursorOnly, true, "", kIcePieceArt, ""},
        {&kSilent, true, "", kIcePieceArt, ""},
        {&kCterm, false, "", kIcePieceArt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.terminal->name) + (c.extras ? ", extras on" : ", extras off"));
        door_ptr = std::make_unique<DoorProcess>();
        start_as(*c.terminal, c.extras);
        const std::string start = door().received();
        bool asked = c.extras && c.terminal->answers_probe;
        EXPECT_EQ(start.find("\x1b[c") != std::string::npos, asked);
        EXPECT_EQ(start.find("\x1b[<c") != std::string::npos, c.extras && c.terminal == &kCterm);

        EXPECT_EQ(view("6", "END\r\n"), "6" + std::string(kClearAndWhite) + c.lead_in + "\r\n" + c.piece + kBackAtQuestion);
        EXPECT_EQ(door().received().find(kFactsKey) != std::string::npos, c.extras);
        EXPECT_EQ(leave_viewer(), std::string("q") + c.put_back);
        door().hang_up();
        EXPECT_EQ(door().wait_exit(10000), 0) << door().stderr_text();
    }
}

TEST_F(TerminalExtras, CtermModesStayWhileThePieceDoesAndLeaveBeforeTheNext) {
    start_as(kCterm, true);
    std::string first = view("6", "END\r\n");
    EXPECT_NE(first.find(kCtermLeadIn), std::string::npos) << first;
    // A piece without SAUCE next: the modes go with the first one's clear.
    door().clear_received();
    ASSERT_TRUE(door().send("2\r"));
    ASSERT_TRUE(door().send_key_until("k", kBackAtQuestion)) << door().received();
    ASSERT_TRUE(door().read_until(kQuestionEnd)) << door().received();
    const std::string second = door().received();
    EXPECT_EQ(second.find(std::string("2") + kClearAndWhite + kCtermPutBack + "\r\n"), 0u) << second;
    EXPECT_EQ(second.find("\x1b[?33h"), std::string::npos) << second;
    EXPECT_EQ(leave_viewer(), "q");
    door().hang_up();
    EXPECT_EQ(door().wait_exit(10000), 0);
}

TEST_F(TerminalExtras, CtrlKDuringACtermIcePieceStillPutsItAllBack) {
    // Far more than the socket holds, so the Ctrl-K comes while it is sent.
    std::string art = "\x1b[0;5;41m";
    for (int i = 0; i < 40000; i++) art += "ICE ICE ICE ICE ICE ICE ICE ICE ICE ICE ICE ICE ICE\r\n";
    art += "END OF THE PIECE\r\n";
    dir.write("6", art + "\x1a" + sauce(0, 0x01, "Amiga Topaz 2+"));
    start_as(kCterm, true);
    door().clear_received();
    ASSERT_TRUE(door().send("v"));
    ASSERT_TRUE(door().read_until(kViewQuestion)) << door().received();
    door().clear_received();
    ASSERT_TRUE(door().send("6\r"));
    ASSERT_TRUE(door().read_until(std::string(kCtermLeadIn) + "\r\n\x1b[0;5;41m")) << door().received().substr(0, 200);
    ASSERT_TRUE(door().send("\x0b"));
    // Any byte after it would cancel the Ctrl-K: the display must see it first.
    door().drain_for(1500);
    ASSERT_TRUE(door().send_key_until("k", kBackAtQuestion)) << door().received().size();
    ASSERT_TRUE(door().read_until(kQuestionEnd)) << door().received();
    EXPECT_EQ(door().received().find("END OF THE PIECE"), std::string::npos);
    EXPECT_EQ(leave_viewer(), std::string("q") + kCtermPutBack);
    door().hang_up();
    EXPECT_EQ(door().wait_exit(10000), 0);
}

TEST_F(TerminalExtras, TheDoorsOwnEndPutsItBackBeforeItsLeavingText) {
    // Ticks of 2 ms: the keyboard time-out strikes within seconds.
    start_as(kCterm, true, "2");
    std::string shown = view("6", "END\r\n");
    ASSERT_NE(shown.find(kCtermLeadIn), std::string::npos) << shown;
    door().clear_received();
    ASSERT_TRUE(door().read_until("Keyboard Timeout!", 60000)) << door().received();
    const std::string& end = door().received();
    size_t put_back = end.find(kCtermPutBack);
    EXPECT_NE(put_back, std::string::npos) << end;
    EXPECT_LT(put_back, end.find("Keyboard Timeout!")) << end;
    EXPECT_EQ(door().wait_exit(10000), 0);
}

TEST_F(TerminalExtras, ATerminalThatAnswersOnlyTheCursorCostsOneRoundTrip) {
    // Ticks of two seconds: waiting out the questions' bound would take
    // two of them at least, the answer to the cursor request none.
    DoorProcess timed;
    DoorOptions o;
    o.args = {dir.file("DOOR.SYS")};
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_EXTRAS", "1"}, {"GLYPHDOOR_TICK_MS", "2000"}};
    ASSERT_TRUE(timed.start(o));
    ASSERT_TRUE(timed.read_until("\x1b[6n"));
    ASSERT_TRUE(timed.send(kCursorAnswer));
    ASSERT_TRUE(timed.read_until(kAskAttributes)) << timed.received();
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(timed.send(kCursorAnswer));
    ASSERT_TRUE(timed.read_until(kMenuMark, 20000)) << timed.received();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_LT(ms, 1800) << "the door waited out its bound";
    // The carrier watch would take twenty seconds of these ticks.
    timed.signal(SIGHUP);
    EXPECT_EQ(timed.wait_exit(10000), 0);
}

TEST_F(TerminalExtras, SauceFactsAtTheViewersQuestion) {
    start_as(kCursorOnly, true);
    door().clear_received();
    ASSERT_TRUE(door().send("v"));
    ASSERT_TRUE(door().read_until(kViewQuestion)) << door().received();
    // The question names the key.
    ASSERT_TRUE(door().read_until(kFactsKey)) << door().received();
    struct Case {
        const char* before;  // the piece shown first, "" for none
        std::vector<std::string> shown;
    } cases[] = {
        {"", {"No ANSi shown yet."}},
        {"6",
         {"\x1b[0;32mTitle   \x1b[1;32mHarbour\r\n", "Artist  \x1b[1;32mArtie\r\n", "Group   \x1b[1;32mBlocktronics\r\n",
          "Date    \x1b[1;32m2024-12-21\r\n", "Size    \x1b[1;32m80 x 2\r\n", "Font    \x1b[1;32mAmiga Topaz 2+\r\n",
          "Flags   \x1b[1;32miCE colours, 9-pixel letters\r\n"}},
        {"2", {"No SAUCE record."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        if (*c.before) {
            door().clear_received();
            ASSERT_TRUE(door().send(std::string(c.before) + "\r"));
            ASSERT_TRUE(door().send_key_until("k", kBackAtQuestion)) << door().received();
            ASSERT_TRUE(door().read_until(kQuestionEnd)) << door().received();
        }
        door().clear_received();
        ASSERT_TRUE(door().send("s\r"));
        ASSERT_TRUE(door().read_until("Show which ANSi?")) << door().received();
        for (const std::string& text : c.shown) EXPECT_NE(door().received().find(text), std::string::npos) << text;
    }
    door().hang_up();
    EXPECT_EQ(door().wait_exit(10000), 0);
}

}  // namespace
