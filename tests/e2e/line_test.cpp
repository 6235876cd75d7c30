// The real glyphdoor with the caller on a socket pair: a caller who hangs up
// at any moment, who stops reading, who is held by Ctrl-S, or who sends
// garbage, always sees the door end with status 0 within seconds.  The tick
// runs every 2 ms, so the carrier watch (ten samples, nine ticks apart) needs
// about 0.2 s and the inactivity time-out about 11 s.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

// A picture of 1 MiB of plain text lines (no Ctrl-Z, which ends a display).
std::string big_picture() {
    std::string line;
    for (int i = 0; i < 78; i++) line += char('!' + i % 90);
    line += "\r\n";
    std::string p;
    while (p.size() < (1u << 20)) p += line;
    return p;
}

class Line : public ::testing::Test, public RenewableDoor {
public:
    void start(LineKind kind = LineKind::socket_pair, const char* port_option = nullptr) {
        copy_demo_gallery(dir());
        dir().write("1", big_picture());
        dir().write("DOOR.SYS", drop_door_sys());
        DoorOptions o;
        o.args = {dir().file("DOOR.SYS")};
        if (port_option) o.args.push_back(port_option);
        o.cwd = dir().path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_TICK_MS", "2"}};
        o.line = kind;
        ASSERT_TRUE(door().start(o));
        ASSERT_TRUE(answer_ansi_probe(door())) << door().received();
        ASSERT_TRUE(door().read_until(kMenuMark)) << door().received();
    }
    void to_view_question() {
        door().send("V");
        ASSERT_TRUE(door().read_until(kViewQuestion)) << door().received();
    }
    void show_picture_partly() {
        to_view_question();
        door().clear_received();
        door().send("1\r");
        ASSERT_TRUE(door().read_until("!\"#$%&'()", 10000)) << door().received();
    }
};

// The line takes the next rings while the system writes the last, and a
// sender that fills the ring has the handler take it on its own thread:
// every byte still arrives once, in order, across a caller who pauses.
TEST_F(Line, ABigPictureArrivesWholeAndInOrder) {
    start();
    std::string picture;
    for (int n = 0; picture.size() < (2u << 20); n++) {
        char row[96];
        std::snprintf(row, sizeof row, "\x1b[1;3%dm%07d \xdb\xb2\xb1\xb0 %-60.*s\r\n", n % 8, n, n % 61,
                      "the quick brown fox jumps over the lazy dog and on to the end");
        picture += row;
    }
    const std::string end_mark = "\x1b[0m<<THE END>>";
    picture += end_mark;
    dir().write("1", picture);
    to_view_question();
    door().clear_received();
    door().send("1\r");
    // The caller stops reading for a while: the connection fills, refuses
    // more (CTS low) and takes bytes again once the caller reads on.
    ASSERT_TRUE(door().read_until("0003000 ", 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(door().read_until(end_mark, 60000));
    const std::string& got = door().received();
    size_t at = got.find(picture.substr(0, 32));
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(got.size() - at, picture.size());
    EXPECT_TRUE(got.compare(at, picture.size(), picture) == 0) << "the picture arrived changed";
}

TEST_F(Line, HangingUpEndsTheDoorWithStatusZero) {
    struct Case {
        const char* moment;
        void (*reach)(Line*);
    };
    const Case cases[] = {
        {"at the main menu", [](Line*) {}},
        {"while the door waits for input", [](Line* t) { t->to_view_question(); }},
        {"during a picture", [](Line* t) { t->show_picture_partly(); }},
        {"while output is held by Ctrl-S", [](Line* t) {
             t->show_picture_partly();
             t->door().send("\x13");
             t->door().drain_for(200);
         }},
    };
    // On a socket pair, and on a pseudo-terminal as many boards give a door.
    for (LineKind kind : {LineKind::socket_pair, LineKind::pty}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.moment) + (kind == LineKind::pty ? " (pty)" : " (socket)"));
            fresh();
            start(kind);
            c.reach(this);
            if (HasFatalFailure()) return;
            door().hang_up();
            EXPECT_EQ(door().wait_exit(10000), 0) << c.moment << "\n" << door().stderr_text();
        }
    }
}

TEST_F(Line, AFossilLineShowsPicturesAndEndsOnHangUp) {
    // PORT:F:1: the FOSSIL driver serves the line (GLYPHDOOR_FOSSIL, stdio).
    start(LineKind::socket_pair, "PORT:F:1");
    show_picture_partly();
    door().hang_up();
    EXPECT_EQ(door().wait_exit(10000), 0) << door().stderr_text();
}

TEST_F(Line, TheBoardsHangUpSignalEndsAHeldDoor) {
    for (int sig : {SIGHUP, SIGTERM}) {
        SCOPED_TRACE(sig);
        fresh();
        start();
        show_picture_partly();
        door().send("\x13");
        door().signal(sig);
        EXPECT_EQ(door().wait_exit(10000), 0) << door().stderr_text();
    }
}

TEST_F(Line, ACallerWhoNeverReadsIsTimedOut) {
    start();
    to_view_question();
    door().send("1\r");
    // From here on nothing is read: the door's writes back up, and only the
    // inactivity time-out (about 11 s here) can end it.
    EXPECT_EQ(door().wait_exit(60000), 0) << door().stderr_text();
}

TEST_F(Line, GarbageFromTheCallerNeverCrashesTheDoor) {
    start();
    std::mt19937 rng(20261220);
    // NUL prefixes, Ctrl-K, Ctrl-S, FFh and other bytes that are no command.
    const std::string alphabet = std::string("\x00\x0b\x13\xff\x1b\x7f[;\x0e\x80\xb0\xdb\xfe", 14);
    for (int round = 0; round < 20; round++) {
        std::string junk;
        for (int i = 0; i < 64; i++) junk += alphabet[rng() % alphabet.size()];
        ASSERT_TRUE(door().send(junk));
        door().drain_for(20);
    }
    to_view_question();
    door().send("1\r");
    for (int round = 0; round < 20; round++) {
        std::string junk;
        for (int i = 0; i < 64; i++) junk += alphabet[rng() % alphabet.size()];
        door().send(junk);
        door().drain_for(20);
    }
    EXPECT_TRUE(door().running());
    door().hang_up();
    EXPECT_EQ(door().wait_exit(10000), 0) << door().stderr_text();
}

}  // namespace

// A board port that never answers: a listener whose backlog is full takes no
// more connections, and nothing ever accepts.  The door gives up within its
// connect limit (a couple of seconds at this tick), says so and leaves.
TEST(TcpLine, ABoardPortThatNeverAnswersDoesNotHoldTheDoor) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    std::vector<int> fillers;
    for (int i = 0; i < 8; i++) {
        int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers.push_back(c);
    }
    TempDir dir;
    copy_demo_gallery(dir);
    dir.write("DOOR.SYS", drop_door_sys());
    DoorOptions o;
    o.args = {dir.file("DOOR.SYS")};
    o.cwd = dir.path;
    o.env = {{"GLYPHDOOR_TICK_MS", "10"},
             {"GLYPHDOOR_COM1", "tcp:127.0.0.1:" + std::to_string(ntohs(a.sin_port))}};
    DoorProcess door;
    ASSERT_TRUE(door.start(o));
    EXPECT_EQ(door.wait_exit(30000), 0);
    EXPECT_NE(door.stderr_text().find("cannot open the line"), std::string::npos) << door.stderr_text();
    for (int c : fillers) close(c);
    close(listener);
}
