// dsz on a telnet line (GLYPHDOOR_TELNET=1) against a real lrzsz on the
// caller's side, with the test playing the caller's telnet client between
// the two: it doubles FFh towards dsz and mixes telnet commands into what it
// sends, and it undoes the doubling of what dsz sends, refusing any FFh that
// is not doubled.  Files full of FFh cross both ways intact.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/line_child.h"

namespace {

bool write_all(int fd, const std::string& bytes) {
    for (size_t off = 0; off < bytes.size();) {
        ssize_t w = write(fd, bytes.data() + off, bytes.size() - off);
        if (w <= 0) return false;
        off += size_t(w);
    }
    return true;
}

struct Client {
    std::string undoubled_errors;  // what dsz sent that no telnet client could read
    int commands_sent = 0;
};

// Caller's lrzsz (peer) <-> telnet client (here) <-> dsz.
Client relay(int peer_fd, int dsz_fd) {
    Client c;
    bool iac_pending = false;
    static const char kChatter[] = "\xff\xf1\xff\xfa\x1f\x00\x50\x00\x18\xff\xf0";  // NOP, a window size
    const std::string chatter(kChatter, sizeof kChatter - 1);
    while (peer_fd >= 0 || dsz_fd >= 0) {
        struct pollfd fds[2] = {{peer_fd, POLLIN, 0}, {dsz_fd, POLLIN, 0}};
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; i++) {
            int& from = i == 0 ? peer_fd : dsz_fd;
            int& to = i == 0 ? dsz_fd : peer_fd;
            if (from < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0) {
                close(from);
                from = -1;
                if (to >= 0) shutdown(to, SHUT_WR);
                continue;
            }
            std::string out;
            if (i == 0) {
                // Towards dsz: FFh doubled, and a command now and then.
                if (c.commands_sent < 20) {
                    out += chatter;
                    c.commands_sent++;
                }
                for (ssize_t k = 0; k < n; k++) {
                    if (uint8_t(buf[k]) == 0xFF) out += '\xff';
                    out += buf[k];
                }
            } else {
                for (ssize_t k = 0; k < n; k++) {
                    uint8_t b = uint8_t(buf[k]);
                    if (iac_pending) {
                        iac_pending = false;
                        if (b == 0xFF)
                            out += '\xff';
                        else
                            c.undoubled_errors += char(b);
                    } else if (b == 0xFF) {
                        iac_pending = true;
                    } else {
                        out += char(b);
                    }
                }
            }
            if (to >= 0 && !write_all(to, out)) {
                close(to);
                to = -1;
            }
        }
    }
    if (peer_fd >= 0) close(peer_fd);
    if (dsz_fd >= 0) close(dsz_fd);
    return c;
}

TEST(DszTelnet, FilesOfFFhCrossBothWays) {
    const std::string all_ff(150000, '\xff');
    std::string mixed;
    for (int i = 0; i < 70000; i++) mixed += char(i % 3 == 0 ? 0xFF : (i * 7) & 0xFF);
    struct Case {
        const char* what;
        bool upload;  // the caller sends
        std::string content;
    };
    const Case cases[] = {
        {"download of a file of FFh", false, all_ff},
        {"upload of a file of FFh", true, all_ff},
        {"download with FFh among other bytes", false, mixed},
    };
    signal(SIGPIPE, SIG_IGN);
    for (const Case& c : cases) {
        TempDir root;
        std::string caller = root.file("caller"), work = root.file("work");
        mkdir(caller.c_str(), 0755);
        mkdir(work.c_str(), 0755);
        std::string from_dir = c.upload ? caller : work;
        {
            FILE* f = fopen((from_dir + "/FF.ANS").c_str(), "wb");
            ASSERT_NE(f, nullptr);
            fwrite(c.content.data(), 1, c.content.size(), f);
            fclose(f);
        }
        int peer_pair[2], dsz_pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, peer_pair), 0);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, dsz_pair), 0);
        std::vector<std::string> peer =
            c.upload ? std::vector<std::string>{"sz", "-b", "FF.ANS"} : std::vector<std::string>{"rz", "-b"};
        std::string tail = c.upload ? "port 1 rz -m" : "port 1 sz -m FF.ANS";
        pid_t peer_pid =
            line_child_start(peer, caller, peer_pair[1], {{"DSZLOG", ""}, {"GLYPHDOOR_TELNET", ""}});
        pid_t dsz_pid = line_child_start({bin("dsz"), tail}, work, dsz_pair[1],
                                         {{"DSZLOG", ""}, {"GLYPHDOOR_TELNET", "1"}});
        close(peer_pair[1]);
        close(dsz_pair[1]);
        Client client = relay(peer_pair[0], dsz_pair[0]);
        EXPECT_EQ(line_child_wait(peer_pid, 60000), 0) << c.what;
        EXPECT_EQ(line_child_wait(dsz_pid, 60000), 0) << c.what;
        EXPECT_EQ(client.undoubled_errors, "") << c.what << ": an FFh reached the caller undoubled";
        EXPECT_GT(client.commands_sent, 0) << c.what;
        std::string to_dir = c.upload ? work : caller;
        std::string got;
        if (FILE* f = fopen((to_dir + "/FF.ANS").c_str(), "rb")) {
            char buf[8192];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
            fclose(f);
        }
        EXPECT_EQ(got.size(), c.content.size()) << c.what;
        EXPECT_TRUE(got == c.content) << c.what << ": the file arrived changed";
    }
}

}  // namespace
