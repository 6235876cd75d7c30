// The renderer's frames, and the sysop terminal over a real pseudo-terminal:
// UTF-8 glyphs drawn, keys read, the terminal lent to a child and given back,
// and its mode restored at stop and after a fatal signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/pc/pc.h"
#include "platform/sysop/sysop.h"

TEST(Renderer, GlyphsOfCp437) {
    struct Case {
        uint8_t byte;
        const char* utf8;
    };
    // clang-format off
    const Case cases[] = {
        {0x00, " "},   {0x01, "☺"}, {0x0D, "♪"}, {0x1F, "▼"}, {'A', "A"},  {0x7F, "⌂"},
        {0x80, "Ç"},   {0xB0, "░"}, {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"}, {0xDB, "█"},
        {0xE1, "ß"},   {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    // clang-format on
    for (const Case& c : cases) {
        char out[4];
        size_t n = cp437_utf8(c.byte, out);
        EXPECT_EQ(std::string(out, n), c.utf8) << "byte " << int(c.byte);
    }
    // Every byte has a glyph of its own (only NUL and blank share one).
    for (int a = 1; a < 256; a++)
        for (int b = a + 1; b < 256; b++)
            if (cp437_to_unicode(uint8_t(a)) == cp437_to_unicode(uint8_t(b)))
                ADD_FAILURE() << "bytes " << a << " and " << b << " share a glyph";
}

TEST(Renderer, AttributesBecomeSgr) {
    struct Case {
        uint8_t attr;
        const char* sgr;
    };
    // clang-format off
    const Case cases[] = {
        {0x07, "\x1b[0;37;40m"},    {0x0E, "\x1b[0;93;40m"},   {0x1F, "\x1b[0;97;44m"},
        {0x74, "\x1b[0;31;47m"},    {0x61, "\x1b[0;34;43m"},   {0x8C, "\x1b[0;91;40;5m"},
        {0x30, "\x1b[0;30;46m"},    {0xFF, "\x1b[0;97;47;5m"},
    };
    // clang-format on
    for (const Case& c : cases) {
        std::string out;
        renderer_sgr(c.attr, &out);
        EXPECT_EQ(out, c.sgr) << "attribute " << int(c.attr);
    }
}

TEST(Renderer, OnlyChangedCellsAreRedrawn) {
    RendererState st;
    VideoScreen s;
    std::string out;
    renderer_frame(&st, &s, &out);
    EXPECT_EQ(out.rfind("\x1b[?25l\x1b[0m\x1b[H\x1b[2J", 0), 0u) << "the first frame clears and draws all";
    EXPECT_GE(out.size(), 2000u);

    struct Step {
        const char* name;
        void (*change)(VideoScreen* s);
        const char* want;
    };
    // clang-format off
    const Step steps[] = {
        {"nothing changed", [](VideoScreen*) {}, ""},
        {"one cell", [](VideoScreen* s) { s->chars[2][4] = 0xC4; },
         "\x1b[?25l\x1b[3;5H\xE2\x94\x80\x1b[1;1H\x1b[?25h"},
        {"neighbours need one move", [](VideoScreen* s) { s->chars[5][0] = 'a'; s->chars[5][1] = 'b'; },
         "\x1b[?25l\x1b[6;1Hab\x1b[1;1H\x1b[?25h"},
        {"a colour change", [](VideoScreen* s) { s->attrs[0][79] = 0x1E; },
         "\x1b[?25l\x1b[1;80H\x1b[0;93;44m \x1b[1;1H\x1b[?25h"},
        {"the cursor alone", [](VideoScreen* s) { s->row = 9; s->col = 3; }, "\x1b[10;4H\x1b[?25h"},
    };
    // clang-format on
    for (const Step& step : steps) {
        step.change(&s);
        out.clear();
        renderer_frame(&st, &s, &out);
        EXPECT_EQ(out, step.want) << step.name;
    }
}

TEST(Renderer, SmallTerminalShowsWhatFits) {
    RendererState st;
    st.rows = 10;
    st.cols = 40;
    VideoScreen s;
    for (auto& row : s.chars)
        for (auto& c : row) c = 'x';
    s.row = 20;
    std::string out;
    renderer_frame(&st, &s, &out);
    EXPECT_EQ(out.find("\x1b[11;"), std::string::npos);
    EXPECT_EQ(out.find(";41H"), std::string::npos);
    size_t cells = 0;
    for (char c : out) cells += c == 'x';
    EXPECT_EQ(cells, 400u);
    EXPECT_EQ(out.substr(out.size() - 6), "\x1b[?25l") << "cursor below what is shown: hidden";
}

namespace {
// Collects what the door writes to the terminal.
struct PtyReader {
    int master = -1;
    std::mutex m;
    std::string seen;
    std::atomic<bool> stop{false};
    std::thread thread;

    void start(int fd) {
        master = fd;
        thread = std::thread([this] {
            while (!stop.load()) {
                struct pollfd p = {master, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) continue;
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                if (n <= 0) continue;
                std::lock_guard<std::mutex> g(m);
                seen.append(buf, size_t(n));
            }
        });
    }
    void finish() {
        stop.store(true);
        if (thread.joinable()) thread.join();
    }
    bool wait_for(const std::string& text, size_t from = 0) {
        for (int i = 0; i < 1000; i++) {
            {
                std::lock_guard<std::mutex> g(m);
                if (seen.find(text, from) != std::string::npos) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    size_t size() {
        std::lock_guard<std::mutex> g(m);
        return seen.size();
    }
    std::string text() {
        std::lock_guard<std::mutex> g(m);
        return seen;
    }
};

bool same_mode(const struct termios& a, const struct termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The next key from int 16h, waiting up to ten seconds; 0 when none came.
uint16_t next_key() {
    for (int i = 0; i < 1000; i++) {
        Regs r;
        r.set_ah(0x01);
        bios_keyboard_handler(r);
        if (!r.zero) {
            r.set_ah(0x00);
            bios_keyboard_handler(r);
            return r.ax;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

void put(int fd, const char* bytes) {
    ssize_t n = write(fd, bytes, std::strlen(bytes));
    ASSERT_EQ(n, ssize_t(std::strlen(bytes)));
}
}  // namespace

TEST(SysopTerminal, MirrorsTheScreenReadsKeysAndPutsTheTerminalBack) {
    int master = -1, slave = -1;
    char name[256] = "";
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    struct winsize ws = {};
    ws.ws_row = 40;
    ws.ws_col = 120;
    ioctl(master, TIOCSWINSZ, &ws);
    struct termios original {};
    ASSERT_EQ(tcgetattr(slave, &original), 0);
    ASSERT_TRUE(original.c_lflag & ICANON);

    PtyReader reader;
    reader.start(master);
    platform_key_clear();
    *platform_screen() = VideoScreen{};
    setenv("GLYPHDOOR_CONSOLE", name, 1);
    platform_console_start(false);
    ASSERT_TRUE(platform_console_present());

    struct termios raw {};
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);

    VideoScreen* s = platform_screen();
    video_set_cursor(s, 3, 10);
    for (uint8_t b : {0xC4, 0xB3, 0xDB}) video_teletype(s, b);
    EXPECT_TRUE(reader.wait_for("\xE2\x94\x80\xE2\x94\x82\xE2\x96\x88")) << "box characters as UTF-8";
    EXPECT_TRUE(reader.wait_for("\x1b[4;14H")) << "cursor placed after them";

    struct KeyCase {
        const char* bytes;
        uint16_t want;
    };
    // clang-format off
    const KeyCase keys[] = {
        {"\x1b[A", 0x4800}, {"\x1bOP", 0x3B00}, {"\x1bh", 0x2300}, {"\x1b", 0x011B}, {"\xC3\xA9", 0x0082}, {"y", 0x1579},
    };
    // clang-format on
    for (const KeyCase& k : keys) {
        put(master, k.bytes);
        EXPECT_EQ(next_key(), k.want) << "key " << k.want;
    }

    size_t before_bell = reader.size();
    platform_console_bell();
    EXPECT_TRUE(reader.wait_for("\a", before_bell));

    // A child program gets the terminal in its own mode, and its keys.
    int child_fd = console_release_for_child();
    EXPECT_GE(child_fd, 0);
    struct termios lent {};
    tcgetattr(slave, &lent);
    EXPECT_TRUE(same_mode(lent, original));
    put(master, "q\n");
    struct pollfd p = {slave, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the door left the child's input alone";
    char line[8] = "";
    EXPECT_EQ(read(slave, line, sizeof line), 2);
    EXPECT_EQ(std::string(line, 2), "q\n");

    size_t before_resume = reader.size();
    console_resume_after_child();
    tcgetattr(slave, &raw);
    EXPECT_FALSE(raw.c_lflag & ICANON);
    EXPECT_TRUE(reader.wait_for("\x1b[2J", before_resume)) << "a full redraw after the child";
    EXPECT_TRUE(reader.wait_for("\xE2\x96\x88", before_resume));

    size_t before_stop = reader.size();
    console_stop();
    EXPECT_FALSE(platform_console_present());
    struct termios after {};
    tcgetattr(slave, &after);
    EXPECT_TRUE(same_mode(after, original));
    EXPECT_TRUE(reader.wait_for("\x1b[0m\x1b[?25h\x1b[25;1H\r\n", before_stop))
        << "reset, cursor shown, below the screen";

    size_t after_stop = reader.size();
    console_stop();  // a second stop does nothing
    platform_console_bell();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(reader.size(), after_stop);

    reader.finish();
    unsetenv("GLYPHDOOR_CONSOLE");
    close(slave);
    close(master);
}

TEST(SysopTerminal, NoTerminalMeansAVirtualScreenOnly) {
    setenv("GLYPHDOOR_CONSOLE", "/dev/null", 1);  // not a terminal
    platform_console_start(false);
    EXPECT_FALSE(platform_console_present());
    setenv("GLYPHDOOR_CONSOLE", "/nonexistent/tty", 1);
    platform_console_start(false);
    EXPECT_FALSE(platform_console_present());
    unsetenv("GLYPHDOOR_CONSOLE");

    // A local start whose standard input and output are not a terminal.
    int null_fd = open("/dev/null", O_RDWR);
    int saved_in = dup(0), saved_out = dup(1);
    dup2(null_fd, 0);
    dup2(null_fd, 1);
    platform_console_start(true);
    bool present = platform_console_present();
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    close(null_fd);
    EXPECT_FALSE(present);
    EXPECT_EQ(console_release_for_child(), -1);
}

TEST(SysopTerminal, FatalSignalRestoresTheTerminal) {
    struct Case {
        const char* name;
        int sig;     // raised in the door; SIGABRT through abort()
        bool exact;  // the process must end by that signal (a sanitizer may report a SEGV itself)
    };
    const Case cases[] = {
        {"abort", SIGABRT, true},
        {"quit from outside", SIGQUIT, true},
        {"segmentation fault", SIGSEGV, false},
    };
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        char name[256] = "";
        ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
        struct termios original {};
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        setenv("GLYPHDOOR_CONSOLE", name, 1);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A sanitizer's report of the fault is expected: keep it out of the log.
            int null_fd = open("/dev/null", O_WRONLY);
            dup2(null_fd, 2);
            platform_console_start(false);
            if (!platform_console_present()) _exit(3);
            if (c.sig == SIGABRT) std::abort();
            raise(c.sig);
            _exit(4);
        }
        unsetenv("GLYPHDOOR_CONSOLE");
        int status = 0;
        for (int i = 0; i < 1000 && waitpid(pid, &status, WNOHANG) == 0; i++) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 10) == 1) {
                char buf[4096];
                ssize_t n = read(master, buf, sizeof buf);
                (void)n;
            }
        }
        EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4))
            << c.name << ": status " << status;
        if (c.exact) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << c.name << ": status " << status;
        }
        struct termios after {};
        tcgetattr(slave, &after);
        EXPECT_TRUE(same_mode(after, original)) << c.name;
        close(slave);
        close(master);
    }
}

TEST(SysopTerminal, AHandedOverTerminalGoesOnItsDetachKeyOrAHangUp) {
    struct Case {
        const char* name;
        bool hang_up;  // the terminal's far side closes instead of the key
    };
    const Case cases[] = {{"detach key", false}, {"hang-up", true}};
    for (const Case& c : cases) {
        int master = -1, slave = -1;
        ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        struct termios original {};
        ASSERT_EQ(tcgetattr(slave, &original), 0);
        PtyReader reader;
        reader.start(master);
        platform_key_clear();
        *platform_screen() = VideoScreen{};
        video_set_cursor(platform_screen(), 0, 0);
        video_teletype(platform_screen(), 'Q');

        ASSERT_TRUE(console_attach_terminal(dup(slave))) << c.name;
        int second = dup(slave);
        EXPECT_FALSE(console_attach_terminal(second)) << c.name << ": one terminal at a time";
        close(second);
        EXPECT_TRUE(reader.wait_for("\x1b[2J")) << c.name << ": drawn whole when taken";
        EXPECT_TRUE(reader.wait_for("Q")) << c.name;
        EXPECT_FALSE(console_detach_wanted()) << c.name;

        if (c.hang_up) {
            reader.finish();
            close(master);
            master = -1;
        } else {
            put(master, "ab\x1d" "cd");
            EXPECT_EQ(next_key(), 0x1E61) << c.name << ": keys before the detach key count";
            EXPECT_EQ(next_key(), 0x3062) << c.name;
        }
        bool wanted = false;
        for (int i = 0; i < 1000 && !(wanted = console_detach_wanted()); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(wanted) << c.name;
        EXPECT_EQ(console_detach_terminal(), 1) << c.name;
        EXPECT_FALSE(platform_console_present()) << c.name;
        EXPECT_EQ(console_detach_terminal(), -1) << c.name << ": nothing left to detach";
        Regs r;
        r.set_ah(0x01);
        bios_keyboard_handler(r);
        EXPECT_TRUE(r.zero) << c.name << ": neither the detach key nor what follows reaches the door";
        if (!c.hang_up) {
            struct termios after {};
            tcgetattr(slave, &after);
            EXPECT_TRUE(same_mode(after, original)) << c.name;
            EXPECT_FALSE(fcntl(slave, F_GETFL) & O_NONBLOCK) << c.name;
            reader.finish();
        }
        close(slave);
        if (master >= 0) close(master);
    }
}

TEST(SysopTerminal, ATerminalThatTakesNothingNeverHoldsUpTheDoor) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    *platform_screen() = VideoScreen{};
    ASSERT_TRUE(console_attach_terminal(dup(slave)));

    // Nobody reads the terminal: fill it with frames until it takes no more.
    VideoScreen* s = platform_screen();
    bool full = false;
    uint8_t last = 'A';
    for (int i = 0; i < 2000 && !full; i++) {
        last = uint8_t('A' + i % 26);
        video_set_cursor(s, 0, 0);
        video_write_char_attr(s, last, 0x07, 80 * 25);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        struct pollfd p = {slave, POLLOUT, 0};
        full = poll(&p, 1, 0) == 0;
    }
    ASSERT_TRUE(full) << "the terminal never filled up";

    // What the door does with its terminal still comes back.
    std::atomic<int> done{0};
    std::thread door([&] {
        for (int i = 0; i < 20; i++) {
            video_write_char_attr(s, 'z', 0x07, 80);
            platform_console_bell();
            (void)platform_console_present();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        done.store(1);
        int fd = console_release_for_child();
        if (fd >= 0) console_resume_after_child();
        done.store(2);
    });
    for (int i = 0; i < 1000 && done.load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(done.load(), 2) << "the door waited on its terminal";
    door.join();

    // Once read again, the terminal catches up with the screen as it is now.
    video_set_cursor(s, 0, 0);
    video_write_char_attr(s, 0xDB, 0x07, 80 * 25);
    PtyReader reader;
    reader.start(master);
    EXPECT_TRUE(reader.wait_for("\xE2\x96\x88\xE2\x96\x88\xE2\x96\x88"));
    EXPECT_EQ(console_detach_terminal(), 1);
    reader.finish();
    close(slave);
    close(master);
}
