// Line endpoints and the UART register model above them: which settings
// open, what a terminal endpoint looks like while the door has it and after,
// carrier and CTS on a connection, and handing the line to a child program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/line/line.h"
#include "platform/platform.h"
#include "tests/support/wait_until.h"

namespace {

// A listening TCP socket on 127.0.0.1; its port.
int listen_local(int* port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(s, 1);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return s;
}

constexpr uint16_t kBase = 0x3F8;
uint8_t reg(int r) { return platform_inb(uint16_t(kBase + r)); }
void set_reg(int r, uint8_t v) { platform_outb(uint16_t(kBase + r), v); }

class UartOnSocket : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("GLYPHDOOR_TICK_MS", "10000", 1);
        platform_start();
    }
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        setenv("GLYPHDOOR_COM1", ("fd:" + std::to_string(sv[1])).c_str(), 1);
        ASSERT_TRUE(platform_uart_attach(kBase, 4, 1));
    }
    void TearDown() override {
        platform_uart_detach();
        if (sv[0] >= 0) close(sv[0]);
        close(sv[1]);
    }
    int sv[2] = {-1, -1};
};

}  // namespace

TEST(LineEndpoint, WhichSettingsOpen) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    int port = 0;
    int listener = listen_local(&port);
    int closed_port = 0;
    int gone = listen_local(&closed_port);
    close(gone);
    struct Case {
        std::string setting;
        bool opens;
    };
    const Case cases[] = {
        {"fd:" + std::to_string(sv[1]), true},
        {"fd:", false},
        {"fd:12x", false},
        {"fd:-1", false},
        {"fd:987654", false},
        {"fd:99999999999999", false},
        {"tcp:127.0.0.1:" + std::to_string(port), true},
        {"tcp:127.0.0.1:" + std::to_string(closed_port), false},
        {"tcp:127.0.0.1", false},
        {"tcp::23", false},
        {"/nonexistent/ttyS0", false},
        {"COM1", false},
        {"stdio2", false},
    };
    for (const Case& c : cases) {
        LineEndpoint e;
        EXPECT_EQ(line_endpoint_open(&e, c.setting.c_str()), c.opens) << c.setting;
        line_endpoint_close(&e);
    }
    close(listener);
    close(sv[0]);
    close(sv[1]);
}

TEST(LineEndpoint, ATerminalIsRawWhileOpenAndRestoredAtClose) {
    int master = -1, slave = -1;
    char name[64];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct termios before {};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    cfsetispeed(&before, B9600);
    cfsetospeed(&before, B9600);
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    tcgetattr(slave, &before);

    // An inherited terminal, and the same one named as a device (which has no
    // modem lines: a pseudo-terminal).  Linux keeps a pseudo-terminal at 8
    // data bits, so only the speed shows that the line's settings are kept.
    struct Case {
        std::string setting;
    };
    const Case cases[] = {{"fd:" + std::to_string(slave)}, {name}};
    for (const Case& c : cases) {
        LineEndpoint e;
        ASSERT_TRUE(line_endpoint_open(&e, c.setting.c_str())) << c.setting;
        struct termios t {};
        ASSERT_EQ(tcgetattr(e.in_fd, &t), 0);
        EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u) << c.setting;
        EXPECT_EQ(t.c_iflag & (IXON | ICRNL), 0u) << c.setting;
        EXPECT_EQ(t.c_oflag & OPOST, 0u) << c.setting;
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600)) << c.setting;
        EXPECT_NE(fcntl(e.in_fd, F_GETFL) & O_NONBLOCK, 0) << c.setting;
        line_endpoint_close(&e);
        struct termios after {};
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << c.setting;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << c.setting;
        EXPECT_EQ(after.c_oflag, before.c_oflag) << c.setting;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << c.setting;
        EXPECT_EQ(fcntl(slave, F_GETFL) & O_NONBLOCK, 0) << c.setting;
    }
    close(master);
    close(slave);
}

TEST_F(UartOnSocket, AbsentUartsReadAsNothingThere) {
    EXPECT_EQ(platform_inb(0x2F8 + 6), 0xFF);  // not the attached base
    EXPECT_EQ(reg(6) & 0x80, 0x80);            // the attached one has carrier
    EXPECT_EQ(platform_uart_tx_burst(), 2047);
}

TEST_F(UartOnSocket, ReceivedBytesWaitWhileRtsIsLow) {
    set_reg(4, 0x09);  // DTR, OUT2: RTS low
    ASSERT_EQ(write(sv[0], "abc", 3), 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(reg(5) & 0x01, 0) << "no byte while RTS is low";
    set_reg(4, 0x0B);
    std::string got;
    ASSERT_TRUE(wait_until([&] {
        while (reg(5) & 0x01) got += char(reg(0));
        return got.size() == 3;
    }));
    EXPECT_EQ(got, "abc");
}

TEST_F(UartOnSocket, CarrierDropsWhenTheCallerGoes) {
    EXPECT_NE(reg(6) & 0x80, 0);
    close(sv[0]);
    sv[0] = -1;
    ASSERT_TRUE(wait_until([] { return (reg(6) & 0x80) == 0; }));
}

TEST_F(UartOnSocket, CtsIsLowWhileTheCallerTakesNothingMore) {
    set_reg(4, 0x0B);
    std::string block(4096, 'z');
    size_t queued = 0;
    // Write whenever THR is empty until the connection refuses more.
    ASSERT_TRUE(wait_until([&] {
        if (reg(5) & 0x20) {
            for (char ch : block) set_reg(0, uint8_t(ch));
            queued += block.size();
        }
        return (reg(6) & 0x10) == 0;
    }, 20000));
    EXPECT_EQ(reg(5) & 0x20, 0) << "THR stays busy while CTS is low";
    // The caller reads it all: CTS comes back, with its delta bit.
    size_t got = 0;
    char buf[65536];
    uint8_t msr = 0;
    ASSERT_TRUE(wait_until([&] {
        struct pollfd f = {sv[0], POLLIN, 0};
        while (poll(&f, 1, 0) > 0) {
            ssize_t n = read(sv[0], buf, sizeof buf);
            if (n <= 0) break;
            got += size_t(n);
        }
        msr |= reg(6);
        return got == queued && (msr & 0x10);
    }, 20000));
    EXPECT_NE(msr & 0x01, 0) << "delta CTS";
}

TEST_F(UartOnSocket, AChildGetsTheLineAndGivesItBack) {
    set_reg(4, 0x0B);
    int fd = line_suspend_for_child();
    ASSERT_EQ(fd, sv[1]);
    EXPECT_EQ(line_child_output_fd(), sv[1]);
    EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "a child gets a blocking descriptor";
    // What the caller sends now is the child's.
    ASSERT_EQ(write(sv[0], "for child", 9), 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char buf[16] = {};
    ASSERT_EQ(read(fd, buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "for child");
    EXPECT_EQ(reg(5) & 0x01, 0);
    ASSERT_EQ(write(fd, "from child", 10), 10);
    line_resume_after_child();
    EXPECT_NE(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
    ASSERT_EQ(write(sv[0], "d", 1), 1);
    ASSERT_TRUE(wait_until([] { return (reg(5) & 0x01) != 0; }));
    EXPECT_EQ(reg(0), 'd');
    char back[16] = {};
    ASSERT_EQ(read(sv[0], back, sizeof back), 10);
    EXPECT_STREQ(back, "from child");
}

TEST(LineTcp, TheDoorConnectsAndTalks) {
    platform_start();
    int port = 0;
    int listener = listen_local(&port);
    setenv("GLYPHDOOR_COM2", ("tcp:127.0.0.1:" + std::to_string(port)).c_str(), 1);
    ASSERT_TRUE(platform_uart_attach(0x2F8, 3, 2));
    int board = accept(listener, nullptr, nullptr);
    ASSERT_GE(board, 0);
    const uint16_t base = 0x2F8;
    platform_outb(base + 4, 0x0B);
    ASSERT_TRUE(wait_until([&] { return (platform_inb(base + 5) & 0x20) != 0; }));
    for (char ch : std::string("hello board")) platform_outb(base, uint8_t(ch));
    char buf[32] = {};
    ASSERT_EQ(read(board, buf, 11), 11);
    EXPECT_STREQ(buf, "hello board");
    close(board);
    ASSERT_TRUE(wait_until([&] { return (platform_inb(base + 6) & 0x80) == 0; }));
    platform_uart_detach();
    close(listener);
}
