// The door's way in and way out: drop-file identification by name, the
// CHAIN.TXT start block, the line decision, and door_exit's leaving message
// for each state of the line.  door_exit runs once per process, so each of
// its cases runs in a child process of its own.
#include <cstring>

#include "tests/support/door_harness.h"
#include "tests/support/kit_clock.h"
#include "tests/terminal/kit_fixture.h"

using namespace kit_test;

namespace {
class Lifecycle : public KitTest {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        KitTest::SetUp();
        com_close();  // door_init installs the hooks itself
        record_prefilled = 0;
        drop_kind = DropKind::door_sys;
    }
    void TearDown() override {
        record_prefilled = 0;
        KitTest::TearDown();
    }
};

TEST_F(Lifecycle, IdentifiesTheDropFileByName) {
    struct Case {
        const char* path;
        uint16_t level;
        DropKind kind;
        const char* upper;
        const char* node;
        const char* node_name;
    };
    // The files do not exist: a recognised name gets as far as its reader,
    // which cannot open it (level 1); an unknown one never opens anything.
    const Case cases[] = {
        {"/nonexistent/c/doors/door.sys", 1, DropKind::door_sys, "/NONEXISTENT/C/DOORS/DOOR.SYS", "  ", "0"},
        {"/nonexistent/PCBOARD/DOOR.SYS", 1, DropKind::pcboard, "/NONEXISTENT/PCBOARD/DOOR.SYS", "  ", "0"},
        {"/nonexistent/bbs/dorinfo3.def", 1, DropKind::dorinfo, "/NONEXISTENT/BBS/DORINFO3.DEF", "3 ", "3"},
        {"/nonexistent/bbs/dorinfob.def", 1, DropKind::dorinfo, "/NONEXISTENT/BBS/DORINFOB.DEF", "B ", "b"},
        {"/nonexistent/bbs/dorinfo.def", 1, DropKind::dorinfo, "/NONEXISTENT/BBS/DORINFO.DEF", ". ", "0"},
        {"/nonexistent/CALLINFO.BBS", 1, DropKind::callinfo, "/NONEXISTENT/CALLINFO.BBS", "  ", "0"},
        {"/nonexistent/Generic.Sys", 1, DropKind::generic_sys, "/NONEXISTENT/GENERIC.SYS", "  ", "0"},
        {"/nonexistent/bbs/user.dat", 3, DropKind::door_sys, "/NONEXISTENT/BBS/USER.DAT", "  ", "0"},
        {"", 3, DropKind::door_sys, "", "  ", "0"},
        {"DOOR.SY", 3, DropKind::door_sys, "DOOR.SY", "  ", "0"},
    };
    for (const Case& c : cases) {
        caller = CallerRecord{};
        drop_kind = DropKind::door_sys;
        char path[128];
        std::snprintf(path, sizeof path, "%s", c.path);
        EXPECT_EQ(door_init(path, nullptr), c.level) << c.path;
        EXPECT_STREQ(path, c.upper) << c.path;
        EXPECT_EQ(int(drop_kind), int(c.kind)) << c.path;
        EXPECT_STREQ(caller.node_text, c.node) << c.path;
        EXPECT_STREQ(caller.node_name, c.node_name) << c.path;
    }
}

TEST_F(Lifecycle, ChainStartBlock) {
    struct Case {
        const char* port_text;
        const char* speed_before;
        const char* port_option;
        uint16_t level;
        uint16_t local;
        uint16_t com_port;
        const char* speed_after;
    };
    const Case cases[] = {
        {"COM0:", "38400", nullptr, 0, 1, 0, "Local"},
        {"COM0:", "38400", "PORT:garbage", 0, 1, 0, "Local"},  // local mode never looks at the option
        // A malformed option falls back to local mode as it fails.
        {"COM1:", "2400", "PORT:1", 7, 1, 1, "2400"},    // one colon
        {"COM1:", "9600", "PORT:F:1:", 7, 1, 1, "9600"},  // three colons
    };
    kit_clock_set(9, 5);
    for (const Case& c : cases) {
        caller = CallerRecord{};
        std::snprintf(caller.connect_speed, sizeof caller.connect_speed, "%s", c.speed_before);
        local_display.store(0);
        ChainStartBlock block;
        std::memcpy(block.port_text, c.port_text, 6);
        block.minutes_left = 42;
        record_prefilled = 1;
        char option[32] = "";
        if (c.port_option) std::snprintf(option, sizeof option, "%s", c.port_option);
        uint16_t level = door_init(reinterpret_cast<char*>(&block), c.port_option ? option : nullptr);
        if (level == 0) com_close();
        EXPECT_EQ(level, c.level) << c.port_text << " " << (c.port_option ? c.port_option : "-");
        EXPECT_EQ(local_mode.load(), c.local) << c.port_text;
        EXPECT_EQ(caller.com_port, c.com_port) << c.port_text;
        EXPECT_EQ(caller.com_port_text[0], c.port_text[3]) << c.port_text;
        EXPECT_STREQ(caller.connect_speed, c.speed_after) << c.port_text;
        EXPECT_EQ(caller.minutes_left, 42) << c.port_text;
        EXPECT_STREQ(caller.logon_time, "09:05") << c.port_text;
        EXPECT_EQ(local_display.load(), 1) << c.port_text;
        if (level == 0) {
            EXPECT_NE(show_buffer, nullptr);
            EXPECT_EQ(text_attribute, 7);
        }
    }
    platform_set_clock(nullptr);
}

// ---------------------------------------------------------------- door_exit

const char* const kGalleryLeaving[5] = {
    "Please wait, Returning to System...",
    "Carrier Dropped.  Returning to System...",
    "Keyboard Timeout!  Returning to System...",
    "Sysop has requested you back to the board...",
    "Time expired.  Returning to System...",
};

// Start a local door the way the gallery does, then leave for `reason`.
void start_local_door() {
    record_prefilled = 1;
    ChainStartBlock block;
    caller.page_length = 0;
    if (door_init(reinterpret_cast<char*>(&block), nullptr) != 0) _exit(90);
    door_leaving_texts = kGalleryLeaving;
    leaving_colour = 14;
    line_bytes().clear();
    door_line_tap = record_line;
}

[[noreturn]] void finish(bool ok, const std::string& what) {
    if (!ok) std::fprintf(stderr, "MISMATCH %s\n", what.c_str());
    std::fflush(stderr);
    _exit(ok ? 0 : 1);
}

std::string local_text() {
    std::string all;
    for (int r = 1; r <= 23; r++) all += screen_row(r);
    return all;
}

TEST_F(Lifecycle, SysopExitKeyReachesTheCallerInColour) {
    EXPECT_EXIT(
        {
            start_local_door();
            colour_enabled = 1;
            door_leave(3);
            door_exit();
            std::string want = "\r\n\x1b[1;33mSysop has requested you back to the board...";
            finish(line_bytes() == want && local_text().find("Sysop has requested you back") != std::string::npos,
                   line_bytes());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, OwnEndWithoutColour) {
    EXPECT_EXIT(
        {
            start_local_door();
            colour_enabled = 0;
            door_exit();
            finish(line_bytes() == "\r\nPlease wait, Returning to System...", line_bytes());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, MutedLineShowsCarrierLossLocallyOnly) {
    EXPECT_EXIT(
        {
            start_local_door();
            colour_enabled = 1;
            local_display.store(0);
            remote_muted.store(1);
            door_leave(3);
            door_exit();
            bool ok = line_bytes().empty() && leaving_reason.load() == 1 && local_display.load() == 1 &&
                      local_text().find("Carrier Dropped.  Returning to System...") != std::string::npos;
            finish(ok, line_bytes());
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, StalledLineKeepsItsReasonAndDropsTheQueue) {
    EXPECT_EXIT(
        {
            start_local_door();
            local_display.store(0);
            remote_muted.store(1);
            serial_port.cts_lost.store(1);
            serial_port.xoff_held.store(1);
            serial_port.tx_count.store(5);
            door_leave(2);
            door_exit();
            bool ok = line_bytes().empty() && leaving_reason.load() == 2 && local_display.load() == 0 &&
                      serial_port.tx_count.load() == 0 && serial_port.xoff_held.load() == 0;
            finish(ok, "stalled");
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Lifecycle, ExitRunsOnceAndRestoresTheVectors) {
    EXPECT_EXIT(
        {
            start_local_door();
            bool hooked = platform_get_vector(kVecVideo) == door_video_hook;
            door_leave(4);
            door_exit();
            bool flag_back = door_leaving.load() == 1;
            bool restored = platform_get_vector(kVecVideo) != door_video_hook &&
                            platform_get_vector(kVecDos) != door_dos_hook;
            line_bytes().clear();
            door_exit();
            finish(hooked && flag_back && restored && line_bytes().empty(), "once");
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------- the real program

TEST(LifecycleProgram, HangupEndsAsLostCarrierWithStatusZero) {
    TempDir dir;
    copy_demo_gallery(dir);
    std::string chain;
    for (int i = 1; i <= 21; i++) {
        const char* v = i == 2 ? "Caller" : i == 14 ? "1" : i == 15 ? "1" : i == 16 ? "3600" : i == 20 ? "38400"
                                                                                                    : i == 21 ? "1" : "";
        chain += std::string(v) + "\n";
    }
    dir.write("CHAIN.TXT", chain);
    DoorProcess door;
    DoorOptions o;
    o.args = {"CHAIN.TXT"};
    o.cwd = dir.path;
    ASSERT_TRUE(door.start(o));
    ASSERT_TRUE(door.read_until("ANSi Autodetecting")) << door.received();
    door.signal(SIGHUP);
    EXPECT_EQ(door.wait_exit(10000), 0) << door.stderr_text();
}
}  // namespace
