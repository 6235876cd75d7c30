// The sysop's console end to end: the real glyphdoor with the caller on a
// socket pair and the sysop's keys and screen on a pseudo-terminal.
//
// The sysop's screen arrives as the renderer's output (only changed cells are
// redrawn, with cursor moves between them), so it is searched for words
// without blanks; the caller's line is checked byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/xterm_keys.h"

namespace {

// A current-layout PCBOARD.SYS for the same caller on COM1, node 1.
std::string pcboard_sys() {
    std::string b(131, ' ');
    drop_put(b, 0, "-1 0 0 0 ");
    drop_put(b, 9, " 0Y 19200 2400 ");
    drop_put_word(b, 23, 5);
    drop_put(b, 25, "JOHN");
    drop_put_word(b, 52, 22 * 60 + 20);
    drop_put_word(b, 54, 0);
    drop_put(b, 56, "22:20");
    drop_put_word(b, 61, 60);
    drop_put_word(b, 63, 0);
    b[65] = 0;
    drop_put_word(b, 76, 0);
    drop_put_word(b, 78, 0);
    drop_put(b, 84, "JOHN SMITH");
    drop_put_word(b, 109, 60);
    b[111] = 1;
    drop_put(b, 112, "23:59 0 0");
    drop_put(b, 125, "1");
    b[128] = 1;
    return b;
}

// Wait until `needle` shows on the sysop's screen after position `from` of
// what the terminal has received.
bool console_shows_after(DoorProcess& door, const std::string& needle, size_t from, int timeout_ms = 10000) {
    for (int waited = 0; waited < timeout_ms; waited += 100) {
        if (door.console_received().find(needle, from) != std::string::npos) return true;
        door.console_read_until("\x01(never sent)", 100);
    }
    return door.console_received().find(needle, from) != std::string::npos;
}

const char kChatBegins[] = "Sysop has entered chat mode.  Press [ESC] to exit.";
const char kChatEnds[] = "Chat mode ended.";

class Console : public ::testing::Test {
   protected:
    void start(std::vector<std::pair<std::string, std::string>> env = {}, bool pcboard = false) {
        copy_demo_gallery(dir);
        const char* drop = pcboard ? "PCBOARD.SYS" : "DOOR.SYS";
        dir.write(drop, pcboard ? pcboard_sys() : drop_door_sys());
        DoorOptions o;
        o.args = {dir.file(drop)};
        o.cwd = dir.path;
        o.console = true;
        o.env = std::move(env);
        o.env.push_back({"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"});
        ASSERT_TRUE(door.start(o));
        ASSERT_TRUE(answer_ansi_probe(door)) << door.received();
        ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
        ASSERT_TRUE(door.console_read_until("ALT-H=Help")) << door.console_received();
        ASSERT_TRUE(door.console_read_until("-=Glyphora=-")) << door.console_received();
    }
    TempDir dir;
    DoorProcess door;
};

TEST_F(Console, ChatRelaysBothSidesAndRepaintsTheMenu) {
    start();
    if (HasFatalFailure()) return;
    door.clear_received();
    ASSERT_TRUE(door.console_send(kF10));
    ASSERT_TRUE(door.read_until(kChatBegins)) << door.received();

    // The caller's keys come back to the caller and reach the sysop's screen.
    ASSERT_TRUE(door.send("hello\r"));
    ASSERT_TRUE(door.read_until("hello\r\n")) << door.received();
    ASSERT_TRUE(door.console_read_until("hello")) << door.console_received();

    // The sysop's keys reach the caller; a CR starts a new line there too.
    ASSERT_TRUE(door.console_send("sysop\rhere"));
    ASSERT_TRUE(door.read_until("sysop\r\nhere")) << door.received();
    ASSERT_TRUE(door.console_read_until("here")) << door.console_received();

    // Nothing is interpreted in chat: a backspace travels as it is.
    ASSERT_TRUE(door.send("x\b"));
    ASSERT_TRUE(door.read_until("x\b")) << door.received();

    door.clear_received();
    ASSERT_TRUE(door.console_send(kEsc));
    ASSERT_TRUE(door.read_until(kChatEnds)) << door.received();
    // The chat-ended text comes on a cleared screen, and the menu paints itself again.
    std::string got = door.received();
    size_t ended = got.find(kChatEnds);
    EXPECT_NE(got.rfind("\x1b[2J", ended), std::string::npos) << got;
    ASSERT_TRUE(door.read_until(kMenuMark)) << door.received();
    EXPECT_TRUE(door.running());
}

TEST_F(Console, ExitKeyDuringChatEndsTheDoor) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(door.console_send(kF10));
    ASSERT_TRUE(door.read_until(kChatBegins)) << door.received();
    door.clear_received();
    ASSERT_TRUE(door.console_send(kF8));
    ASSERT_TRUE(door.read_until("Sysop has requested you back to the board...")) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST_F(Console, ExitKeyInTheMenuEndsTheDoor) {
    start();
    if (HasFatalFailure()) return;
    door.clear_received();
    ASSERT_TRUE(door.console_send(kF8));
    ASSERT_TRUE(door.read_until("Sysop has requested you back to the board...")) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
}

TEST_F(Console, HelpAndPortViewsOnTheSysopsScreen) {
    start();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(door.console_send(kAltH));
    ASSERT_TRUE(door.console_read_until("CallAlarm")) << door.console_received();
    ASSERT_TRUE(door.console_send(kAltH));
    ASSERT_TRUE(door.console_read_until("ErrCorr")) << door.console_received();
    ASSERT_TRUE(door.console_read_until("16450")) << door.console_received();
    // None of it went to the caller.
    door.drain_for(200);
    EXPECT_EQ(door.received().find("CallAlarm"), std::string::npos);
    EXPECT_EQ(door.received().find("ErrCorr"), std::string::npos);
}

TEST_F(Console, PcboardTogglesAreWrittenBack) {
    start({}, true);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(door.console_send(kF3));
    ASSERT_TRUE(door.console_read_until("(P)")) << door.console_received();
    ASSERT_TRUE(door.console_send(kAltN));
    door.drain_for(300);
    ASSERT_TRUE(door.console_send(kF8));
    ASSERT_TRUE(door.read_until("Sysop has requested you back to the board...")) << door.received();
    ASSERT_EQ(door.wait_exit(), 0);
    std::string back = dir.read("PCBOARD.SYS");
    ASSERT_GE(back.size(), 9u);
    EXPECT_EQ(back.substr(0, 9), "-1-1 0 0N");
}

TEST_F(Console, ShellRunsOnTheSysopsTerminalAndTheTickComesBack) {
    std::string shell = dir.file("sysop-shell");
    dir.write("sysop-shell", "#!/bin/sh\necho SHELL-RAN-$#\n");
    chmod(shell.c_str(), 0755);
    // A fast tick, so that the inactivity time-out after the shell comes
    // within seconds: it shows the tick's work was resumed.
    start({{"COMSPEC", shell}, {"GLYPHDOOR_TICK_MS", "2"}});
    if (HasFatalFailure()) return;
    // The help view is up when the shell starts; view 1 must come back.
    ASSERT_TRUE(door.console_send(kAltH));
    ASSERT_TRUE(door.console_read_until("CallAlarm")) << door.console_received();
    door.clear_received();
    ASSERT_TRUE(door.console_send(kF5));
    ASSERT_TRUE(door.read_until("Sysop has shelled to DOS.  Please wait.")) << door.received();
    ASSERT_TRUE(door.console_read_until("SHELL-RAN-0")) << door.console_received();
    ASSERT_TRUE(door.read_until("Sysop has returned from DOS.  Thanks for waiting.")) << door.received();

    // The door's screen is drawn again on the terminal, status line included.
    size_t after_shell = door.console_received().find("SHELL-RAN-0");
    EXPECT_TRUE(console_shows_after(door, "ALT-H=Help", after_shell)) << door.console_received();
    EXPECT_TRUE(console_shows_after(door, "-=Glyphora=-", after_shell)) << door.console_received();

    ASSERT_TRUE(door.read_until("Keyboard Timeout!", 60000)) << door.received();
    EXPECT_EQ(door.wait_exit(), 0);
}

}  // namespace
