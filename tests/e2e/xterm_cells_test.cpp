// Every piece on a real xterm-class terminal: the real glyphdoor with the
// extras on, its caller a tmux pane (which answers the door's questions
// itself, as tmux), the sysop's console another tmux pane; after each piece
// the caller's cells (rows 1 to 23, the local screen's scroll window) must
// be the local screen's: glyph, colour, brightness.
//
// The caller's pane runs a relay of two FIFOs in raw mode, so the test sees
// every byte the door sends (the end of a piece is where the door puts the
// caller's scroll region back); keys are typed into the pane with tmux.
// Both screens are read with `capture-pane -e`.  tmux before 3.4 leaves out
// the cells of a line past its last written one (a clear's or a scroll's
// background), so a caller's cell that tmux does not report is checked as a
// blank only; the sysop's console writes every cell, so all of its are
// reported.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/drop_files.h"
#include "tests/support/wait_until.h"

namespace {

constexpr int kRows = 25;
constexpr int kCols = 80;
constexpr int kWindowRows = 23;  // above the sysop's status line
const char kRegionBack[] = "\x1b[r";

// ---------------------------------------------------------------- running tmux

// A program's standard output, run without a shell; false when it failed.
bool run(const std::vector<std::string>& argv, std::string* out = nullptr) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return false;
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        dup2(pipe_fds[1], 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 2);
        for (int fd = 3; fd < 1024; fd++) close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) got.append(buf, size_t(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) *out = got;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool tmux_present() { return run({"tmux", "-V"}); }

// A tmux server of the test's own (a private socket, no configuration).
struct Tmux {
    std::string socket = "glyphora-cells-" + std::to_string(getpid());
    ~Tmux() { run({"tmux", "-L", socket, "kill-server"}); }
    bool command(std::vector<std::string> args, std::string* out = nullptr) {
        args.insert(args.begin(), {"tmux", "-L", socket, "-f", "/dev/null"});
        return run(args, out);
    }
    bool session(const std::string& name, const std::string& shell_command, int cols = kCols, int rows = kRows) {
        return command({"new-session", "-d", "-x", std::to_string(cols), "-y", std::to_string(rows), "-s", name,
                        shell_command});
    }
    std::string capture(const std::string& name) {
        std::string out;
        command({"capture-pane", "-p", "-e", "-N", "-t", name}, &out);
        return out;
    }
};

// ---------------------------------------------------------------- cells

struct Cell {
    std::string glyph = " ";
    int fg = 7, bg = 0;  // 0-15, bold counted as the bright colour
    bool blink = false;
    bool reported = false;  // tmux showed this cell
};
using Grid = std::vector<std::vector<Cell>>;

struct Pen {
    int fg = -1, bg = -1;  // -1 the terminal's default
    bool bold = false, blink = false, reverse = false;
};

void apply_sgr(Pen* pen, const std::string& params) {
    std::vector<int> p;
    std::stringstream ss(params);
    std::string item;
    while (std::getline(ss, item, ';')) p.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    if (p.empty()) p.push_back(0);
    for (size_t i = 0; i < p.size(); i++) {
        int c = p[i];
        if (c == 0) *pen = Pen{};
        else if (c == 1) pen->bold = true;
        else if (c == 22) pen->bold = false;
        else if (c == 5 || c == 6) pen->blink = true;
        else if (c == 25) pen->blink = false;
        else if (c == 7) pen->reverse = true;
        else if (c == 27) pen->reverse = false;
        else if (c >= 30 && c <= 37) pen->fg = c - 30;
        else if (c == 39) pen->fg = -1;
        else if (c >= 40 && c <= 47) pen->bg = c - 40;
        else if (c == 49) pen->bg = -1;
        else if (c >= 90 && c <= 97) pen->fg = c - 90 + 8;
        else if (c >= 100 && c <= 107) pen->bg = c - 100 + 8;
        else if ((c == 38 || c == 48) && i + 2 < p.size() && p[i + 1] == 5) {
            (c == 38 ? pen->fg : pen->bg) = p[i + 2] < 16 ? p[i + 2] : 99;
            i += 2;
        }
    }
}

Cell cell_of(const Pen& pen, const std::string& glyph) {
    Cell c;
    c.glyph = glyph;
    c.fg = pen.fg < 0 ? 7 : pen.fg;
    c.bg = pen.bg < 0 ? 0 : pen.bg;
    if (pen.bold && c.fg < 8) c.fg += 8;
    if (pen.reverse) std::swap(c.fg, c.bg);
    c.blink = pen.blink;
    c.reported = true;
    return c;
}

// capture-pane -e -p: one line a row, SGR sequences between the glyphs.
Grid parse_capture(const std::string& text) {
    Grid grid(kRows, std::vector<Cell>(kCols));
    Pen pen;
    int row = 0, col = 0;
    for (size_t i = 0; i < text.size() && row < kRows;) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b == '\n') {
            row++;
            col = 0;
            i++;
            continue;
        }
        if (b == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) end++;
            if (end < text.size() && text[end] == 'm') apply_sgr(&pen, text.substr(i + 2, end - i - 2));
            i = end + 1;
            continue;
        }
        size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (col < kCols) grid[row][col] = cell_of(pen, text.substr(i, length));
        col++;
        i += length;
    }
    return grid;
}

bool blank(const std::string& glyph) { return glyph == " " || glyph == "\xc2\xa0"; }

std::string describe(const Cell& c) {
    return "'" + c.glyph + "' fg " + std::to_string(c.fg) + " bg " + std::to_string(c.bg) + (c.blink ? " blink" : "") +
           (c.reported ? "" : " (not reported)");
}

// The caller's cells against the local screen's, rows 1 to 23; "" when they
// agree.  An iCE piece's blink on the local screen is its bright background.
std::string differences(const Grid& caller, const Grid& local, bool ice) {
    std::string report;
    int count = 0;
    for (int r = 0; r < kWindowRows; r++) {
        for (int c = 0; c < kCols; c++) {
            Cell want = local[r][c];
            if (ice && want.blink) {
                want.bg += 8;
                want.blink = false;
            }
            const Cell& got = caller[r][c];
            bool same = got.glyph == want.glyph;
            if (same && got.reported) {
                same = got.bg == want.bg && (blank(want.glyph) || (got.fg == want.fg && got.blink == want.blink));
            }
            if (same) continue;
            if (count++ < 12) {
                report += "  row " + std::to_string(r + 1) + " col " + std::to_string(c + 1) + ": caller " +
                          describe(got) + ", local " + describe(want) + "\n";
            }
        }
    }
    if (count > 12) report += "  ... " + std::to_string(count - 12) + " more\n";
    return report;
}

std::string glyph_rows(const Grid& g) {
    std::string text;
    for (int r = 0; r < kWindowRows; r++) {
        for (const Cell& c : g[r]) text += c.glyph;
        text += "\n";
    }
    return text;
}

// ---------------------------------------------------------------- the pieces

std::string read_source(const std::string& path) {
    std::ifstream f(std::string(GLYPHORA_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

std::string pad(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

// A SAUCE record for character art, ANSi, 80 x `rows`, with the flags and
// the font.
std::string sauce(int rows, uint8_t flags, const std::string& font) {
    std::string r = "SAUCE00" + pad("Cells", 35) + pad("Tester", 20) + pad("Glyphora", 20) + "20261220";
    r += std::string(4, '\0');
    r += "\x01\x01";
    r += std::string("\x50\x00", 2) + char(rows) + '\0' + std::string(4, '\0');
    r += '\0';
    r += char(flags);
    r += font + std::string(22 - font.size(), '\0');
    return r;
}
constexpr uint8_t kIceFlag = 0x01;

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += s;
    return out;
}

// A line of exactly 80 glyphs in colour `k`.
std::string full_line(int k) {
    std::string colour = "\x1b[0;" + std::string(k % 2 ? "1;" : "") + std::to_string(30 + k % 8) + ";" +
                         std::to_string(40 + (k + 3) % 8) + "m";
    return colour + std::string(1, char('A' + k % 26)) + std::string(78, '\xb1') + std::string(1, char('a' + k % 26));
}

struct Piece {
    std::string name;
    std::string bytes;
    bool ice = false;
};

std::vector<Piece> pieces() {
    std::vector<Piece> list;
    for (int n = 1; n <= 5; n++) list.push_back({"demo/" + std::to_string(n), read_source("demo/" + std::to_string(n))});
    for (const char* screen : {"INFO.ANS", "PROTOCOL.ANS", "PROT2.ANS", "PROT3.ANS"})
        list.push_back({std::string("share/glyphora/") + screen, read_source(std::string("share/glyphora/") + screen)});
    // The terminal tests' iCE piece.
    list.push_back({"iCE piece of the terminal tests",
                    "\x1b[0;1;5;37;44mICE\x1b[0m\r\nEND\r\n\x1a" + sauce(2, kIceFlag | 0x04, "Amiga Topaz 2+"), true});

    // iCE: blink backgrounds on text, a line's end cleared, a clear, and a
    // scroll under a bright background with text after the new line's blanks.
    std::string ice = "\x1b[2J\x1b[0;1;5;33;41m bright red ground \x1b[0;5;30;46m cyan \x1b[K\r\n";
    ice += "\x1b[0;37;44mplain blue\x1b[5m now bright\x1b[25m and back\r\n";
    for (int k = 0; k < 26; k++) ice += "\x1b[0;5;3" + std::to_string(k % 8) + ";4" + std::to_string(7 - k % 8) + "mline " + std::to_string(k) + "\r\n";
    ice += "\x1b[40Cafter the scroll\x1b[0m\r\n";
    list.push_back({"fixture: iCE colours", ice + "\x1a" + sauce(30, kIceFlag, "IBM VGA"), true});

    // A SAUCE font (CTerm's business; an xterm shows the cells alike).
    std::string font = "\x1b[2J\x1b[0;1;36m\xc9" + std::string(30, '\xcd') + "\xbb\r\n\xba\x1b[0;35m \xb0\xb1\xb2\xdb Topaz \xdb\xb2\xb1\xb0 " +
                       std::string(14, ' ') + "\x1b[1;36m\xba\r\n\xc8" + std::string(30, '\xcd') + "\xbc\x1b[0m\r\n";
    list.push_back({"fixture: a SAUCE font", font + "\x1a" + sauce(3, 0x02, "Amiga Topaz 2+")});

    // Lines of 80 followed by CR LF: a blank line after each on ANSI.SYS,
    // also at the bottom where each scrolls; then one that runs on.
    std::string lines = "\x1b[2J";
    for (int k = 0; k < 14; k++) lines += full_line(k) + "\r\n";
    lines += full_line(20) + "runs on\x1b[0m\r\n";
    list.push_back({"fixture: 80-column lines with CR LF", lines});

    // Moves past the margins: below the window (the first scrolls, a repeat
    // to the same row does not), past column 80, a restore, the last cell
    // of the window, erasing in part.
    std::string moves = "\x1b[2J\x1b[16;40H\x1b[0;42m\x1b[J\x1b[0;1;32m\x1b[30;5Hbelow\x1b[30;20Hagain\x1b[99Bdown"
                        "\x1b[25;80H\x1b[45m#\x1b[0;32mwrapped\x1b[1;10H\x1b[0;33mtop\x1b[200Cright\x1b[3;1H\x1b[0;1;32m" +
                        std::string(80, '=') +
                        "\x1b[Cpast\x1b[7;200HP\x1b[10;70H\x1b[s\x1b[44mSAVED\x1b[0m\x1b[99A\x1b[u\x1b[B\x1b[1;31mback"
                        "\x1b[0;0H\x1b[0;36mhome\x1b[12;1H\x1b[43mmid\x1b[K\x1b[0m\x1b[14;40H\x1b[1K\x1b[5;79Hxyz\x1b[D\x1b[D*";
    list.push_back({"fixture: moves past the margins", moves});

    // What ANSI.SYS reads its own way: reverse and conceal, codes it lacks,
    // a TAB, NULs, private modes, other escapes, a full clear by mode 3.
    std::string sgr = "\x1b[41m\x1b[3J\x1b[0;1;7;34;43mreversed bold\x1b[0m \x1b[8;32mhidden\x1b[28m shown\x1b[0m\r\n";
    sgr += "\x1b[4;31munderline is nothing\x1b[24m \x1b[93mbright code is nothing\x1b[0m \x1b[38;5;33m256 reads as blink\x1b[0m\r\n";
    sgr += "tab\there\tand\there" + std::string("\0\0nul", 5) + "\r\n";
    sgr += "\x1b[?7l" + repeat("wrap", 25) + "\x1b[?7h\r\n";
    sgr += "\x1b" "7esc seven \x1b" "8\x1b" "D\x1b" "Mgone\r\n";
    sgr += "back\x08\x08\x08\x08\x08\x08XY\r\n\x07";
    list.push_back({"fixture: codes ANSI.SYS reads its own way", sgr});

    // A piece longer than the window, on coloured backgrounds.
    std::string tall = "\x1b[2J";
    for (int k = 0; k < 60; k++)
        tall += "\x1b[0;3" + std::to_string(k % 8) + ";4" + std::to_string((k / 8) % 8) + "mrow " + std::to_string(k) + " \xdb\xdb\x1b[K\r\n";
    tall += "\x1b[0mend";
    list.push_back({"fixture: longer than the window", tall});
    return list;
}

// ---------------------------------------------------------------- the door between two panes

class XtermCells : public ::testing::Test {
protected:
    TempDir dir;
    Tmux tmux;
    DoorProcess door;
    int to_pane = -1, from_pane = -1;
    std::thread relay;
    std::atomic<bool> stop{false};
    std::mutex sent_mutex;
    std::string sent;  // what the door sent the caller

    void TearDown() override {
        stop = true;
        if (relay.joinable()) relay.join();
        if (to_pane >= 0) close(to_pane);
        if (from_pane >= 0) close(from_pane);
    }

    std::string door_sent() {
        std::lock_guard<std::mutex> g(sent_mutex);
        return sent;
    }

    void relay_loop() {
        char buf[65536];
        while (!stop) {
            struct pollfd p[2] = {{door.line_fd(), POLLIN, 0}, {from_pane, POLLIN, 0}};
            if (poll(p, 2, 20) <= 0) continue;
            if (p[0].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(door.line_fd(), buf, sizeof buf);
                if (n <= 0) return;
                {
                    std::lock_guard<std::mutex> g(sent_mutex);
                    sent.append(buf, size_t(n));
                }
                for (ssize_t off = 0; off < n;) {
                    ssize_t w = write(to_pane, buf + off, size_t(n - off));
                    if (w <= 0) return;
                    off += w;
                }
            }
            if (p[1].revents & POLLIN) {
                ssize_t n = read(from_pane, buf, sizeof buf);
                if (n > 0 && write(door.line_fd(), buf, size_t(n)) != n) return;
            }
        }
    }

    bool type(const std::string& keys) { return tmux.command({"send-keys", "-t", "caller", "-l", keys}); }
    bool enter() { return tmux.command({"send-keys", "-t", "caller", "Enter"}); }

    bool sent_after(size_t from, const std::string& needle, int timeout_ms = 15000) {
        return wait_until([&] { return door_sent().find(needle, from) != std::string::npos; }, timeout_ms);
    }

    void start(int cols, int rows) {
        std::vector<Piece> list = pieces();
        copy_demo_gallery(dir);
        for (size_t i = 5; i < list.size(); i++) dir.write(std::to_string(i + 1), list[i].bytes);
        DoorSysCaller caller;
        caller.changes = {{17, ""}, {43, ""}};  // no last-call dates: no new-pieces question
        dir.write("DOOR.SYS", drop_door_sys(caller));

        const std::string out_fifo = dir.file("to-caller"), in_fifo = dir.file("from-caller");
        ASSERT_EQ(mkfifo(out_fifo.c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(in_fifo.c_str(), 0600), 0);
        // Read and write ends held by the test, so neither open waits.
        to_pane = open(out_fifo.c_str(), O_RDWR);
        from_pane = open(in_fifo.c_str(), O_RDWR);
        ASSERT_GE(to_pane, 0);
        ASSERT_GE(from_pane, 0);
        ASSERT_TRUE(tmux.session("caller", "stty raw -echo; cat '" + out_fifo + "' & exec cat > '" + in_fifo + "'",
                                 cols, rows));
        ASSERT_TRUE(tmux.session("sysop", "exec sleep 100000"));
        std::string console_tty;
        ASSERT_TRUE(tmux.command({"display-message", "-p", "-t", "sysop", "#{pane_tty}"}, &console_tty));
        while (!console_tty.empty() && console_tty.back() == '\n') console_tty.pop_back();
        // The relay's raw mode must be on before the door's first byte.
        ASSERT_TRUE(wait_until([&] {
            std::string flags;
            return tmux.command({"display-message", "-p", "-t", "caller", "#{pane_current_command}"}, &flags) &&
                   flags.find("cat") != std::string::npos;
        }));

        DoorOptions o;
        o.args = {dir.file("DOOR.SYS")};
        o.cwd = dir.path;
        o.env = {{"GLYPHDOOR_CLOCK", "2026-12-20 22:30:00"},
                 {"GLYPHDOOR_EXTRAS", "1"},
                 {"GLYPHDOOR_CHARSET", "utf-8"},
                 {"GLYPHDOOR_CONSOLE", console_tty}};
        ASSERT_TRUE(door.start(o));
        relay = std::thread([this] { relay_loop(); });
        // tmux answers the ANSI probe and the identification itself.
        ASSERT_TRUE(sent_after(0, "\x1b[c\x1b[6n")) << door_sent();
        ASSERT_TRUE(sent_after(0, kMenuMark)) << door_sent();
    }

    // Each piece from the viewer; the caller's cells after it against the
    // local screen's.
    void show_every_piece(int cols, int rows) {
        start(cols, rows);
        if (HasFatalFailure()) return;
        std::vector<Piece> list = pieces();
        size_t mark = door_sent().size();
        ASSERT_TRUE(type("v"));
        ASSERT_TRUE(sent_after(mark, kViewQuestion)) << door_sent().substr(mark);
        std::vector<std::string> differing;
        for (size_t i = 0; i < list.size(); i++) {
            const Piece& piece = list[i];
            SCOPED_TRACE(piece.name);
            mark = door_sent().size();
            ASSERT_TRUE(type(std::to_string(i + 1)));
            ASSERT_TRUE(enter());
            ASSERT_TRUE(sent_after(mark, "\x1b[2J")) << door_sent().substr(mark);
            ASSERT_TRUE(sent_after(mark, kRegionBack)) << door_sent().substr(mark);
            std::string report;
            bool same = wait_until(
                [&] {
                    report = differences(parse_capture(tmux.capture("caller")), parse_capture(tmux.capture("sysop")), piece.ice);
                    return report.empty();
                },
                10000);
            if (!same) {
                differing.push_back(piece.name);
                ADD_FAILURE() << piece.name << ": the caller's cells differ from the local screen's\n"
                              << report << "caller:\n"
                              << glyph_rows(parse_capture(tmux.capture("caller"))) << "local:\n"
                              << glyph_rows(parse_capture(tmux.capture("sysop")));
            }
            mark = door_sent().size();
            ASSERT_TRUE(type(" "));
            ASSERT_TRUE(sent_after(mark, kViewQuestion)) << door_sent().substr(mark);
        }
        EXPECT_TRUE(differing.empty()) << differing.size() << " of " << list.size() << " pieces differ";
    }
};

TEST_F(XtermCells, EveryPieceEndsUpAsTheLocalScreenShowsIt) {
    if (!tmux_present()) GTEST_SKIP() << "tmux is not installed: the caller's terminal of this test";
    show_every_piece(kCols, kRows);
}

// A larger terminal keeps the piece in its top left 80 x 23 cells.
TEST_F(XtermCells, ALargerTerminalShowsItInItsTopLeft) {
    if (!tmux_present()) GTEST_SKIP() << "tmux is not installed: the caller's terminal of this test";
    show_every_piece(100, 30);
}

}  // namespace
