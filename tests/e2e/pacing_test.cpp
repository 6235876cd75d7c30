// The display speed on the real glyphdoor, the caller on a socket pair read
// by a timestamping reader: the rate a paced piece arrives at, the rest at
// once after a key (and nothing after a Ctrl-K or a hang-up), the same bytes
// as at full speed, the question before a long piece, the speed picked in
// the viewer and the sysop's speeds from glyphora.ini; with the extras off
// the same gallery shows everything at full speed with today's question.
//
// Rates are measured on the wall clock, so their tolerance is wide enough
// for a loaded machine; bench_pacing measures them closely.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kEndMark[] = "<<END>>";
const char kBackAtQuestion[] = "\x1b[24;25H";
const char kQuestionEnd[] = "\x1b[1mQ\x1b[0;32m]  ";
const char kQuestionAgainEnd[] = "\x1b[1mQ\x1b[0;32m] ";
const char kSpeedKey[] = "\x1b[1mB\x1b[0;32maud,";
const char kFullQuestion[] = "Show it at full speed? ";

// A piece of `bytes` plain lines ending in the end mark, then a Ctrl-Z and
// what follows it (never shown, never counted).
std::string piece(size_t bytes, const std::string& after_eof = "") {
    std::string line;
    for (int i = 0; i < 60; i++) line += char('A' + i % 26);
    line += "\r\n";
    std::string p;
    while (p.size() + line.size() + sizeof kEndMark < bytes) p += line;
    p.resize(bytes - (sizeof kEndMark - 1), '.');
    p += kEndMark;
    if (!after_eof.empty()) p += "\x1a" + after_eof;
    return p;
}

std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

// A SAUCE record of character data with this file type (2: ANSiMation).
std::string sauce(uint8_t file_type) {
    std::string r = "SAUCE00" + pad("Reveal", 35) + pad("Artie", 20) + pad("Group", 20) + "20241221";
    r += std::string(4, '\0');
    r += '\x01';
    r += char(file_type);
    r += std::string("\x50\x00\x19\x00", 4) + std::string(4, '\0');
    r += '\0';
    r += '\0';
    r += std::string(22, '\0');
    return r;
}

// Arrivals: when each run of bytes came, from the caller's side.
struct Arrival {
    Clock::time_point at;
    size_t total;  // bytes received up to and including this run
};

class Pacing : public ::testing::Test, public RenewableDoor {
protected:
    std::string seen;  // what the timestamping reader took
    std::vector<Arrival> arrivals;

    // The door with the extras as asked, this glyphora.ini and `piece6` as
    // picture 6, to the menu; every cursor request on the way is answered as
    // an ANSI terminal does.
    void start(bool extras, const std::string& ini, const std::string& piece6) {
        fresh();
        copy_demo_gallery(dir());
        dir().write("6", piece6);
        // Without the board's last-call dates no piece counts as new, so the
        // extras' question about new pieces never comes before the menu.
        DoorSysCaller caller;
        caller.changes = {{17, ""}, {43, ""}};
        dir().write("DOOR.SYS", drop_door_sys(caller));
        if (!ini.empty()) dir().write("glyphora.ini", ini);
        DoorOptions o;
        o.args = {dir().file("DOOR.SYS")};
        o.cwd = dir().path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"}, {"GLYPHDOOR_EXTRAS", extras ? "1" : "0"}};
        ASSERT_TRUE(door().start(o));
        size_t answered = 0;
        auto end = Clock::now() + std::chrono::seconds(20);
        while (!door().read_until(kMenuMark, 200)) {
            ASSERT_LT(Clock::now(), end) << door().received();
            for (size_t at; (at = door().received().find("\x1b[6n", answered)) != std::string::npos;) {
                answered = at + 4;
                ASSERT_TRUE(door().send("\x1b[1;1R"));
            }
        }
    }

    void to_question() {
        door().clear_received();
        ASSERT_TRUE(door().send("v"));
        ASSERT_TRUE(door().read_until(kQuestionEnd)) << door().received();
    }

    // Reads the line until `needle` has come or `ms` pass, noting when each
    // run arrived; true when it came.
    bool read_timed(const std::string& needle, int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        char buf[65536];
        while (seen.find(needle) == std::string::npos) {
            int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (left <= 0) return false;
            struct pollfd p = {door().line_fd(), POLLIN, 0};
            if (poll(&p, 1, left) <= 0) continue;
            ssize_t n = read(door().line_fd(), buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, size_t(n));
            arrivals.push_back({Clock::now(), seen.size()});
        }
        return true;
    }

    // Piece 6 asked for at the viewer's question; the reader starts there.
    void ask_for_piece() {
        seen.clear();
        arrivals.clear();
        ASSERT_TRUE(door().send("6\r"));
    }

    // Bytes a second between the first run after `from` bytes and the last.
    double rate_after(size_t from) const {
        const Arrival* first = nullptr;
        for (const Arrival& a : arrivals)
            if (a.total > from) {
                first = &a;
                break;
            }
        if (first == nullptr || &arrivals.back() == first) return 0;
        double secs = std::chrono::duration<double>(arrivals.back().at - first->at).count();
        return double(arrivals.back().total - first->total) / secs;
    }
};

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Picked with B in the viewer: each speed's rate, and the bytes are the
// ones the same piece gets at full speed.
TEST_F(Pacing, APieceArrivesAtTheSpeedPickedInTheViewer) {
    struct Case {
        char key;
        double bytes_per_s;
        size_t piece_bytes;  // about two seconds at that speed
    } cases[] = {{'3', 240, 500}, {'4', 960, 2000}};
    std::string unpaced;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        start(true, "", piece(c.piece_bytes, sauce(1)));
        if (unpaced.empty()) {
            // The same piece at full speed first: the bytes to compare with.
            to_question();
            ask_for_piece();
            ASSERT_TRUE(read_timed(kEndMark, 10000)) << seen;
            unpaced = seen;
            ASSERT_TRUE(door().send_key_until("k", kQuestionEnd)) << door().received();
        } else {
            to_question();
        }
        ASSERT_NE(door().received().find(kSpeedKey), std::string::npos) << door().received();
        ASSERT_TRUE(door().send("b\r"));
        ASSERT_TRUE(door().read_until("Which? ")) << door().received();
        door().clear_received();
        ASSERT_TRUE(door().send(std::string(1, c.key)));
        ASSERT_TRUE(door().read_until(kQuestionAgainEnd)) << door().received();
        EXPECT_NE(door().received().find(c.key == '3' ? "2400 bps" : "9600 bps"), std::string::npos);
        ask_for_piece();
        auto asked = Clock::now();
        ASSERT_TRUE(read_timed(kEndMark, 20000)) << seen;
        double took = seconds_between(asked, arrivals.back().at);
        double expected = double(c.piece_bytes) / c.bytes_per_s;
        EXPECT_GT(took, expected * 0.75);
        EXPECT_LT(took, expected * 1.25 + 0.5);
        double rate = rate_after(200);
        EXPECT_GT(rate, c.bytes_per_s * 0.75);
        EXPECT_LT(rate, c.bytes_per_s * 1.25);
        if (c.key == '3') {
            EXPECT_EQ(seen, unpaced) << "paced bytes differ from the same piece at full speed";
        }
    }
}

// During a paced piece: a key brings the rest at once and is no answer to
// the wait after the picture; Ctrl-K stops it; a hang-up ends the door.
TEST_F(Pacing, AKeyShowsTheRestCtrlKStopsAndAHangUpEnds) {
    struct Case {
        const char* what;
        const char* key;  // nullptr: hang up
        bool rest_comes;
    } cases[] = {
        {"a key", "x", true},
        {"Ctrl-K", "\x0b", false},
        {"hang-up", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true, "pace_default = 2400\n", piece(6000));  // 25 s at 2400 bps
        to_question();
        ask_for_piece();
        ASSERT_TRUE(read_timed("ABCDEFGHIJ", 5000)) << seen;
        EXPECT_EQ(seen.find(kEndMark), std::string::npos);
        if (c.key == nullptr) {
            door().hang_up();
            EXPECT_EQ(door().wait_exit(15000), 0);
            continue;
        }
        ASSERT_TRUE(door().send(c.key));
        auto sent = Clock::now();
        bool came = read_timed(kEndMark, 3000);
        EXPECT_EQ(came, c.rest_comes) << seen.size() << " bytes";
        if (came) {
            EXPECT_LT(seconds_between(sent, arrivals.back().at), 1.0);
        }
        // The key was used up: the picture still waits for one.
        door().clear_received();
        door().drain_for(300);
        EXPECT_EQ(door().received().find(kBackAtQuestion), std::string::npos);
        EXPECT_TRUE(door().send_key_until("k", kBackAtQuestion)) << door().received();
    }
}

// The sysop's speeds: pace_default for every piece, pace_animation for
// ANSiMation pieces; a piece longer than 30 s at its speed is asked about,
// counted up to its Ctrl-Z.
TEST_F(Pacing, ALongPieceIsAskedAboutAtTheSysopsSpeed) {
    struct Case {
        const char* what;
        const char* ini;
        std::string piece;
        const char* told;  // nullptr: no question
        const char* answer;
        bool paced;
    } cases[] = {
        {"default speed, Y: full speed", "pace_default = 300\n", piece(2000, std::string(9000, 'z')),
         "This ANSi takes 1 min 07 s at 300 bps.", "y", false},
        {"default speed, N: paced", "pace_default = 300\n", piece(2000), "This ANSi takes 1 min 07 s at 300 bps.",
         "n", true},
        {"short at its speed: no question", "pace_default = 9600\n", piece(2000), nullptr, "", true},
        {"ANSiMation at its own speed", "pace_animation = 1200\n", piece(4000, sauce(2)),
         "This ANSi takes 0 min 34 s at 1200 bps.", "n", true},
        {"ANSi: not the animation speed", "pace_animation = 1200\n", piece(4000, sauce(1)), nullptr, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(true, c.ini, c.piece);
        to_question();
        door().clear_received();
        ASSERT_TRUE(door().send("6\r"));
        if (c.told != nullptr) {
            ASSERT_TRUE(door().read_until(kFullQuestion)) << door().received();
            EXPECT_NE(door().received().find(c.told), std::string::npos) << door().received();
            seen.clear();
            arrivals.clear();
            ASSERT_TRUE(door().send(c.answer));
        } else {
            seen = door().received();
            arrivals.clear();
        }
        bool came_soon = read_timed(kEndMark, 1000);
        EXPECT_EQ(came_soon, !c.paced) << seen.size() << " bytes in a second";
        EXPECT_EQ(seen.find(kFullQuestion), std::string::npos);
        if (c.paced) {
            EXPECT_GT(seen.size(), 0u);
        }
    }
}

// Extras off: the speeds in glyphora.ini do nothing, the question has no
// speed key and B is no choice.
TEST_F(Pacing, ExtrasOffShowsEveryPieceAtFullSpeed) {
    start(false, "pace_default = 300\npace_animation = 300\n", piece(2000, sauce(2)));
    to_question();
    EXPECT_EQ(door().received().find(kSpeedKey), std::string::npos);
    EXPECT_NE(door().received().find("\x1b[1m?\x1b[0;32m,\x1b[1mQ\x1b[0;32m]  "), std::string::npos);
    ask_for_piece();
    EXPECT_TRUE(read_timed(kEndMark, 1000)) << seen.size() << " bytes in a second";
    EXPECT_EQ(seen.find(kFullQuestion), std::string::npos);
    ASSERT_TRUE(door().send_key_until("k", kQuestionEnd)) << door().received();
    door().clear_received();
    ASSERT_TRUE(door().send("b\r"));
    EXPECT_TRUE(door().read_until("Invalid input.")) << door().received();
}

}  // namespace
