// Chat, the suspension around child programs and door_run_program, on the
// local screen in local mode with the door's hooks and tick installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "door/door.h"
#include "tests/support/local_screen.h"

namespace {

// A fast tick: a door minute of 59 x 19 ticks takes about 1.1 s, so the
// refresh request comes within seconds and the five-minute inactivity
// time-out after about 5.6 s.
const int kFastTick = setenv("GLYPHDOOR_TICK_MS", "1", 1);

std::string screen_text() {
    std::string out;
    for (int row = 1; row <= 25; row++) out += row_text(row) + "\n";
    return out;
}

bool screen_shows(const std::string& text) {
    for (int row = 1; row <= 23; row++)
        if (row_text(row).find(text) != std::string::npos) return true;
    return false;
}

template <typename Pred>
bool wait_for(Pred pred, int timeout_ms = 10000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        platform_delay_ms(5);
    }
    return pred();
}

void push_text(const char* text) {
    for (const char* p = text; *p != '\0'; p++) platform_key_push(uint8_t(*p));
}

class ConsoleChild : public ::testing::Test {
   protected:
    void SetUp() override {
        ASSERT_EQ(kFastTick, 0);
        platform_start();
        local_caller_start();
        strcpy(caller.connect_speed, "Local");
        local_mode = 1;
        screen_disturbed = 0;
        door_record_start();
        com_open(0);
        door_reset_idle();
        door_set_attribute(0x07);
        door_cls();
        door_status_clear();
        door_status_refresh();
    }
    void TearDown() override {
        door_leaving = 1;  // releases a chat left running by a failed test
        if (chat.valid()) chat.wait_for(std::chrono::seconds(10));
        com_close();
        door_prompts = door_default_prompts;
        door_leaving = 0;
    }
    void start_chat() {
        chat = std::async(std::launch::async, [] { door_chat(); });
    }
    bool chat_ended(int timeout_ms = 10000) {
        return chat.wait_for(std::chrono::milliseconds(timeout_ms)) == std::future_status::ready;
    }
    std::future<void> chat;
};

// ---------------------------------------------------------------- chat

TEST_F(ConsoleChild, ChatEchoesTheSysopsKeysAndEndsOnEsc) {
    start_chat();
    ASSERT_TRUE(wait_for([] { return cells(1, 1, 50) == kGalleryPrompts[3]; }));
    EXPECT_EQ(screen_disturbed.load(), 1);
    // Control characters travel as they are; CR also brings an LF.
    push_text("hi\rthere");
    ASSERT_TRUE(wait_for([] { return cells(3, 1, 5) == "there"; })) << row_text(2) << "\n" << row_text(3);
    EXPECT_EQ(cells(2, 1, 3), "hi ");
    platform_key_push(0x011B);
    ASSERT_TRUE(chat_ended());
    EXPECT_EQ(cells(1, 1, 17), "Chat mode ended. ");
    EXPECT_EQ(row_text(2), std::string(80, ' '));
    // The cleared screen spared the status line.
    EXPECT_EQ(cells(24, 1, 9), "1 (Local)");
}

TEST_F(ConsoleChild, ChatKeysOfNoSysopFunctionAreNotEchoed) {
    start_chat();
    ASSERT_TRUE(wait_for([] { return cells(1, 1, 50) == kGalleryPrompts[3]; }));
    platform_key_push(0x4800);  // Up: an extended key the dispatcher leaves alone
    push_text("ok");
    ASSERT_TRUE(wait_for([] { return cells(2, 1, 2) == "ok"; }));
    EXPECT_EQ(cells(2, 3, 1), " ");
    platform_key_push(0x011B);
    ASSERT_TRUE(chat_ended());
}

TEST_F(ConsoleChild, ChatEndsAtOnceWithTheExitKey) {
    start_chat();
    ASSERT_TRUE(wait_for([] { return cells(1, 1, 50) == kGalleryPrompts[3]; }));
    platform_key_push(0x4200);
    ASSERT_TRUE(chat_ended());
    EXPECT_EQ(door_leaving.load(), 1);
    EXPECT_EQ(leaving_reason.load(), 3);
    // Output stops clearing the screen once the door is leaving.
    EXPECT_TRUE(screen_shows("Chat mode ended."));
}

TEST_F(ConsoleChild, ChatKeyInsideChatDoesNotNestASecondChat) {
    start_chat();
    ASSERT_TRUE(wait_for([] { return cells(1, 1, 50) == kGalleryPrompts[3]; }));
    platform_key_push(0x4400);
    push_text("a");
    ASSERT_TRUE(wait_for([] { return cells(2, 1, 1) == "a"; }));
    platform_key_push(0x011B);
    ASSERT_TRUE(chat_ended()) << "one ESC must end the chat";
    EXPECT_EQ(door_leaving.load(), 0);
}

TEST_F(ConsoleChild, ChatWhileLeavingShowsOnlyItsTexts) {
    door_leaving = 1;
    door_chat();
    EXPECT_TRUE(screen_shows("Chat mode ended."));
    EXPECT_EQ(screen_disturbed.load(), 1);
}

// ---------------------------------------------------------------- child programs

class ScratchDir {
   public:
    ScratchDir() {
        char tmpl[] = "/tmp/glyconsoleXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
    std::string script(const std::string& name, const std::string& body) const {
        std::string file = path + "/" + name;
        std::ofstream(file) << "#!/bin/sh\n" << body;
        chmod(file.c_str(), 0755);
        return file;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path + "/" + name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

TEST_F(ConsoleChild, RunProgramArgumentsStatusAndPathSearch) {
    ScratchDir dir;
    std::string out = dir.path + "/args";
    dir.script("glyconsole-probe", "echo \"$#:$1\" > '" + out + "'\nexit 7\n");
    std::string old_path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir.path + ":" + old_path).c_str(), 1);
    std::string bin_dir = dir.path + "/BIN";
    mkdir(bin_dir.c_str(), 0755);
    dir.script("BIN/local-probe", "echo \"$#:$1\" > '" + out + "'\nexit 3\n");
    char old_cwd[4096] = "";
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);

    struct Case {
        const char* name;
        std::string program;
        const char* tail;
        int status;
        const char* args;
    };
    const Case cases[] = {
        {"tail is one argument", dir.path + "/glyconsole-probe", "sz -b one two", 7, "1:sz -b one two\n"},
        {"found through PATH", "glyconsole-probe", "rz", 7, "1:rz\n"},
        {"DOS spelling beside the door", "bin\\LOCAL-PROBE", "sz", 3, "1:sz\n"},
        {"empty tail gives no argument", dir.path + "/glyconsole-probe", "", 7, "0:\n"},
        {"missing program", dir.path + "/no-such-program", "x", -1, ""},
        {"missing on PATH too", "glyconsole-no-such-program", "x", -1, ""},
    };
    for (const Case& c : cases) {
        unlink(out.c_str());
        screen_disturbed = 0;
        door_set_attribute(0x1E);
        EXPECT_EQ(door_run_program(c.program.c_str(), c.tail), c.status) << c.name;
        EXPECT_EQ(dir.read("args"), c.args) << c.name;
        EXPECT_EQ(screen_disturbed.load(), 1) << c.name;
        EXPECT_EQ(door_get_attribute(), 0x1E) << c.name;
        EXPECT_EQ(window_bottom, 22) << c.name;
    }
    setenv("PATH", old_path.c_str(), 1);
    ASSERT_EQ(chdir(old_cwd), 0);
}

// What a child writes to its standard error reaches the sysop: each line on
// the local screen and on the door's standard error, its control bytes made
// visible.  A program it leaves running in the background with the same
// standard error does not hold the door up.
TEST_F(ConsoleChild, ChildsStandardErrorReachesTheSysop) {
    ScratchDir dir;
    std::string body = "printf 'dsz: cannot start sz\\n' >&2\n"
                       "printf 'bad \\033]0;OWNED\\007 title\\r\\n' >&2\n"
                       "sleep 60 & echo $! > '" + dir.path + "/pid'\n"
                       "exit 1\n";
    std::string program = dir.script("noisy", body);
    std::string err_file = dir.path + "/stderr";
    int saved = dup(2);
    int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(err, 0);
    dup2(err, 2);
    close(err);
    auto started = std::chrono::steady_clock::now();
    int status = door_run_program(program.c_str(), "port 1 sz x");
    auto took = std::chrono::steady_clock::now() - started;
    dup2(saved, 2);
    close(saved);
    long background = std::atol(dir.read("pid").c_str());
    if (background > 0) kill(pid_t(background), SIGKILL);

    EXPECT_EQ(status, 1);
    EXPECT_LT(took, std::chrono::seconds(30)) << "waited for the background program";
    // On the status line until read, the next one after it; on standard error
    // with its control bytes shown as '_'.
    EXPECT_EQ(cells(24, 1, 20), "dsz: cannot start sz") << screen_text();
    EXPECT_EQ(door_notices_unread(), 2);
    door_notice_mark_read();
    ASSERT_NE(door_notice_unread(), nullptr);
    EXPECT_STREQ(door_notice_unread(), "bad \x1b]0;OWNED\x07 title");
    door_notice_mark_read();
    EXPECT_EQ(dir.read("stderr"), "glyphdoor: dsz: cannot start sz\nglyphdoor: bad _]0;OWNED_ title\n");
}

TEST_F(ConsoleChild, MissingProgramLeavesViewOneAndTheTickRunning) {
    door_hot_key(0x2300);
    door_hot_key(0x2300);
    ASSERT_EQ(status_mode, 3);
    EXPECT_EQ(door_run_program("/nonexistent/glyphora/dsz", "port 1 sz x"), -1);
    EXPECT_EQ(status_mode, 1);
    EXPECT_EQ(cells(24, 1, 9), "1 (Local)");
    EXPECT_EQ(cells(25, 46, 10), "ALT-H=Help");
    EXPECT_EQ(cells(25, 68, 12), "-=Glyphora=-");
    // The tick's refresh request comes again once the pause is off.
    status_refresh_request = 0;
    EXPECT_TRUE(wait_for([] { return status_refresh_request.load() == 1; }));
}

TEST_F(ConsoleChild, IdleTimeIsNotCountedWhileAProgramRuns) {
    // The child outlasts the whole inactivity time-out; with the tick paused
    // the door is still there when it ends, and the count goes on afterwards
    // from where it stood.
    door_reset_idle();
    EXPECT_EQ(door_run_program("/bin/sleep", "7"), 0);
    EXPECT_EQ(door_leaving.load(), 0);
    EXPECT_EQ(keyboard_timed_out.load(), 0);
    EXPECT_TRUE(wait_for([] { return door_leaving.load() == 1; }, 20000));
    EXPECT_EQ(leaving_reason.load(), 2);
}

}  // namespace
