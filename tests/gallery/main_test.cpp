// The door's entry: CHAIN.TXT fields and the chain start block, SYSOP.LST
// matching, the text helpers, the ANSI check, and the exit statuses of the
// real program.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "gallery/gallery.h"
#include "tests/support/door_harness.h"
#include "tests/terminal/kit_fixture.h"

using namespace kit_test;

namespace {
// A CHAIN.TXT with the given lines (1-based; missing ones empty), each ended
// by `eol` (or by the entry of `eols` for that line when given).
std::string chain_txt(const std::vector<std::pair<int, std::string>>& set, const std::string& eol,
                      int lines = 31, const std::vector<std::string>& eols = {}) {
    std::vector<std::string> text(size_t(lines) + 1);
    for (auto& [n, v] : set)
        if (n <= lines) text[size_t(n)] = v;
    std::string out;
    for (int i = 1; i <= lines; i++) out += text[size_t(i)] + (eols.empty() ? eol : eols[size_t(i - 1) % eols.size()]);
    return out;
}

class Chain : public KitTest {
protected:
    TempDir dir;
};

TEST_F(Chain, FieldsAndStartBlock) {
    struct Case {
        const char* name;
        std::string file;
        const char* full_name;
        const char* security;
        uint16_t colour;
        uint16_t ansi;
        const char* speed;
        const char* port_text;
        int16_t minutes;
    };
    const auto std_lines = [](const std::string& remote, const std::string& seconds, const std::string& port) {
        return std::vector<std::pair<int, std::string>>{
            {1, "7"}, {2, "Bob Alias"}, {11, "255"}, {14, "1"}, {15, remote}, {16, seconds}, {20, "38400"}, {21, port}};
    };
    const std::string long_alias(30, 'A');
    const Case cases[] = {
        {"CR LF, local", chain_txt(std_lines("0", "1234.50", "1"), "\r\n"), "Bob Alias", "255", 1, 1, "38400",
         "COM0:", 20},
        {"LF, remote on COM2", chain_txt(std_lines("1", "59.9", "2"), "\n"), "Bob Alias", "255", 1, 1, "38400",
         "COM2:", 0},
        {"mixed line ends", chain_txt(std_lines("1", "600", "3"), "", 31, {"\r\n", "\n"}), "Bob Alias", "255", 1,
         1, "38400", "COM3:", 10},
        {"leading blanks before the seconds", chain_txt(std_lines("1", "   3600.9", "1"), "\r\n"), "Bob Alias", "255",
         1, 1, "38400", "COM1:", 60},
        {"negative seconds truncate toward zero", chain_txt(std_lines("0", "-150", "1"), "\r\n"), "Bob Alias", "255",
         1, 1, "38400", "COM0:", -2},
        {"huge seconds are clamped", chain_txt(std_lines("0", "1e30", "1"), "\r\n"), "Bob Alias", "255", 1, 1,
         "38400", "COM0:", 32767},
        {"fields cut to their widths",
         chain_txt({{2, long_alias}, {11, "12345"}, {14, "0"}, {15, "1"}, {20, "115200"}, {21, "4x"}}, "\r\n"),
         "AAAAAAAAAAAAAAAAAAAAAAAAA", "1234", 0, 0, "11520", "COM4:", 0},
        {"a short file leaves the rest empty", "1\r\nShorty\r\n", "Shorty", "", 0, 0, "", "COM0:", 0},
        {"no line end at the end", chain_txt(std_lines("0", "60", "1"), "\r\n", 20) + "x", "Bob Alias", "255", 1, 1,
         "38400", "COM0:", 1},
        {"only the first 1024 bytes count",
         chain_txt({{2, "Far"}, {19, std::string(1100, 'f')}, {20, "2400"}, {15, "0"}}, "\r\n"), "Far", "", 0, 0, "",
         "COM0:", 0},
    };
    for (const Case& c : cases) {
        caller = CallerRecord{};
        colour_enabled = 0;
        ansi_enabled = 0;
        chain_start_block = ChainStartBlock{};
        dir.write("CHAIN.TXT", c.file);
        ASSERT_EQ(gallery_read_chain_txt(dir.file("CHAIN.TXT").c_str()), 0) << c.name;
        EXPECT_STREQ(caller.full_name, c.full_name) << c.name;
        EXPECT_STREQ(caller.security_text, c.security) << c.name;
        EXPECT_EQ(colour_enabled, c.colour) << c.name;
        EXPECT_EQ(ansi_enabled, c.ansi) << c.name;
        EXPECT_STREQ(caller.connect_speed, c.speed) << c.name;
        EXPECT_STREQ(caller.dte_speed, c.speed) << c.name;
        EXPECT_STREQ(caller.node_text, "0") << c.name;
        EXPECT_STREQ(chain_start_block.port_text, c.port_text) << c.name;
        EXPECT_EQ(chain_start_block.minutes_left, c.minutes) << c.name;
    }
}

// The record's node stays "0"; the node's own name comes from the instance
// WWIV writes on line 32, so that its nodes do not all share node0.
TEST_F(Chain, NodeNameFromTheInstanceLine) {
    struct Case {
        const char* name;
        std::string file;
        const char* node_name;
    };
    const Case cases[] = {
        {"WWIV's instance 1", chain_txt({{2, "Bob"}, {32, "1"}}, "\n", 37), "1"},
        {"instance 150, CR LF", chain_txt({{2, "Bob"}, {32, "150"}}, "\r\n", 32), "150"},
        {"the last line without its end", chain_txt({{2, "Bob"}}, "\r\n", 31) + "1234", "1234"},
        {"31 lines: no instance", chain_txt({{2, "Bob"}}, "\r\n", 31), "0"},
        {"an instance that is no name", chain_txt({{32, "../1"}}, "\n", 32), "0"},
        {"an instance past the first 1024 bytes",
         chain_txt({{19, std::string(1100, 'f')}, {32, "7"}}, "\n", 32), "0"},
    };
    for (const Case& c : cases) {
        caller = CallerRecord{};
        dir.write("CHAIN.TXT", c.file);
        ASSERT_EQ(gallery_read_chain_txt(dir.file("CHAIN.TXT").c_str()), 0) << c.name;
        EXPECT_STREQ(caller.node_text, "0") << c.name;
        EXPECT_STREQ(caller.node_name, c.node_name) << c.name;
    }
}

TEST_F(Chain, MissingFile) { EXPECT_EQ(gallery_read_chain_txt(dir.file("CHAIN.TXT").c_str()), -1); }

class SysopList : public KitTest {
protected:
    void SetUp() override {
        KitTest::SetUp();
        ASSERT_TRUE(getcwd(old_cwd, sizeof old_cwd));
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
    }
    void TearDown() override {
        EXPECT_EQ(chdir(old_cwd), 0);
        KitTest::TearDown();
    }
    TempDir dir;
    char old_cwd[4096] = "";
};

TEST_F(SysopList, Matching) {
    struct Case {
        const char* name;
        std::string list;
        const char* caller_name;
        uint16_t sysop;
    };
    const std::string name24 = "ABCDEFGHIJKLMNOPQRSTUVWX";
    const std::string name25 = name24 + "Y";
    const Case cases[] = {
        {"case and trailing blanks of the name do not matter", "john doe\r\n", "John Doe   ", 1},
        {"a trailing blank in the list does", "john doe \r\n", "John Doe", 0},
        {"LF line ends", "someone\njohn doe\n", "JOHN DOE", 1},
        {"last line without a line end", "x\r\nJOHN DOE", "John Doe", 1},
        {"24 characters match", name24 + "\r\n", name24.c_str(), 1},
        {"25 characters never match", name25 + "\r\n", name25.c_str(), 0},
        {"a long line is compared in chunks", "xxxxxxxxxxxxxxxxxxxxxxxxJOHN DOE\r\n", "John Doe", 1},
        {"not listed", "jane doe\r\n", "John Doe", 0},
        {"Ctrl-Z ends the list", "x\r\n\x1aJOHN DOE\r\n", "John Doe", 0},
        {"a blank name is never a sysop", "\r\n\r\n", "   ", 0},
        {"a blank name after a 24-character line", name24 + "\r\n", "", 0},
    };
    for (const Case& c : cases) {
        sysop_flag = 0;
        dir.write("SYSOP.LST", c.list);
        std::snprintf(caller.full_name, sizeof caller.full_name, "%s", c.caller_name);
        gallery_check_sysop_list();
        EXPECT_EQ(sysop_flag, c.sysop) << c.name;
        EXPECT_STREQ(caller.full_name, c.caller_name) << c.name << ": the record keeps its name";
    }
}

TEST_F(SysopList, LowerCaseFileNameAndMissingFile) {
    sysop_flag = 0;
    std::snprintf(caller.full_name, sizeof caller.full_name, "Sysop");
    gallery_check_sysop_list();
    EXPECT_EQ(sysop_flag, 0);
    dir.write("sysop.lst", "sysop\n");
    gallery_check_sysop_list();
    EXPECT_EQ(sysop_flag, 1);
}

TEST(TextHelpers, TrimAndCut) {
    struct Case {
        const char* in;
        const char* trimmed;
        const char* cut;
    };
    const Case cases[] = {
        {"name \t\r\n\v\f", "name", "name \t\r"},
        {"two\nlines\n", "two\nlines", "two"},
        {"   ", "", "   "},
        {"", "", ""},
        {"\nfirst", "\nfirst", ""},
        {"in side ", "in side", "in side "},
    };
    for (const Case& c : cases) {
        char a[32], b[32];
        std::snprintf(a, sizeof a, "%s", c.in);
        std::snprintf(b, sizeof b, "%s", c.in);
        gallery_trim_right(a);
        gallery_cut_at_newline(b);
        EXPECT_STREQ(a, c.trimmed) << "'" << c.in << "'";
        EXPECT_STREQ(b, c.cut) << "'" << c.in << "'";
    }
}

class Entry : public KitTest {};

TEST_F(Entry, PrintfHoldsAtMost101Characters) {
    std::string long_text(300, 'p');
    gallery_printf("%s", long_text.c_str());
    EXPECT_EQ(line_bytes(), std::string(101, 'p'));
    line_bytes().clear();
    gallery_printf("%d-%s", 42, "x");
    EXPECT_EQ(line_bytes(), "42-x");
}

TEST_F(Entry, AnsiCheckSkippedInLocalMode) {
    local_mode.store(1);
    gallery_detect_ansi();
    EXPECT_EQ(line_bytes(), "");
}

TEST_F(Entry, AnsiCheckAnsweredByAnEscape) {
    local_mode.store(0);
    ansi_enabled = 1;
    platform_key_push(0x011B);
    gallery_detect_ansi();
    EXPECT_EQ(line_bytes(), "\x1b[2J\x1b[H" "ANSi Autodetecting.." "\x1b[6n" "\x1b[1;36m" "Ansi Detected!" "\x1b[1;34m");
}

// A clock that runs a second per call, so the five seconds pass at once.
DosDateTime fast_clock() {
    static int calls = 0;
    DosDateTime t;
    t.year = 2026;
    t.hour = 12;
    int s = calls++;
    t.minute = uint8_t(s / 60 % 60);
    t.second = uint8_t(s % 60);
    return t;
}

void answer_yes(const char* bytes, size_t n) {
    record_line(bytes, n);
    if (std::string(bytes, n) == "Do you wish to proceed [Y/N]? ") platform_key_push('y');
}

TEST_F(Entry, AnsiCheckWithoutAnswerAsksToProceed) {
    local_mode.store(0);
    ansi_enabled = 0;
    caller.minutes_left = 30000;
    platform_set_clock(fast_clock);
    door_record_start();
    door_line_tap = answer_yes;
    gallery_detect_ansi();
    platform_set_clock(nullptr);
    const std::string& out = line_bytes();
    size_t at = out.find("Ansi Not Detected!");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string opening = "\x0c" "ANSi Autodetecting.." "\x1b[6n";
    EXPECT_EQ(out.substr(0, opening.size()), opening);
    // About a dot a second; the time check reads the clock too.
    std::string dots = out.substr(opening.size(), at - opening.size());
    EXPECT_EQ(dots, std::string(dots.size(), '.'));
    EXPECT_GE(dots.size(), 1u);
    EXPECT_LE(dots.size(), 5u);
    EXPECT_EQ(out.substr(at), "Ansi Not Detected!\r\nGlyphora requires ANSI GRAPHICS, and it was not detected.\r\n"
                              "Do you wish to proceed [Y/N]? Yes!\x1b[1;34m\x0c");
    EXPECT_EQ(door_leaving.load(), 0);
}

TEST_F(Entry, AnsiCheckEndsAtOnceWhenLeaving) {
    local_mode.store(0);
    door_leave(1);
    gallery_detect_ansi();
    EXPECT_EQ(line_bytes(), "");
}

// ---------------------------------------------------------------- the real program

struct RunResult {
    int status;
    std::string out;
    std::string err;
};

RunResult run_door(const TempDir& dir, const std::vector<std::string>& args) {
    DoorProcess door;
    DoorOptions o;
    o.args = args;
    o.cwd = dir.path;
    o.line = LineKind::socket_pair;
    EXPECT_TRUE(door.start(o));
    int status = door.wait_exit(20000);
    door.drain_for(50);
    return {status, door.received(), door.stderr_text()};
}

// The caller's line keeps its texts; standard error names the file and the
// cause for the board's log; usage errors end with 2 and nothing on the line.
TEST(Program, StartUpFailuresAndCommandForms) {
    TempDir dir;
    dir.write("node3/DOOR.SYS", "");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // the caller's line (standard output), exactly
        std::string err;  // found in standard error
    };
    const std::string manual = "Consult the manual for information.\n";
    const std::string door1 = "Error Opening Door, Error level 1.\n" + manual;
    const std::string door3 = "Error Opening Door, Error level 3.\n" + manual;
    const Case cases[] = {
        {"no argument", {}, 2, "", "Usage: glyphdoor DROPFILE [PORTOPTION]"},
        {"unknown option", {"--bogus"}, 2, "", "glyphdoor: unknown option --bogus\nUsage: glyphdoor"},
        {"help", {"--help"}, 0, "Usage: glyphdoor DROPFILE [PORTOPTION]", ""},
        {"short help", {"-h"}, 0, "Usage: glyphdoor DROPFILE [PORTOPTION]", ""},
        {"version", {"--version"}, 0, std::string("glyphdoor (Glyphora for Linux) ") + GLYPHORA_VERSION + "\n", ""},
        {"--nodes outside a gallery", {"--nodes"}, 1, "",
         "glyphdoor: " + dir.path + " holds no glyphora.cfg and no nodes/: --nodes and --attach look in the current "
         "directory; run them in the gallery directory\n"},
        {"--attach outside a gallery", {"--attach", "1"}, 1, "", "glyphdoor: " + dir.path + " holds no glyphora.cfg"},
        {"missing CHAIN.TXT", {"CHAIN.TXT"}, 1, "Error Opening CHAIN.TXT\n" + manual,
         "glyphdoor: cannot open drop file CHAIN.TXT: No such file or directory\n"},
        {"missing chain.txt named in lower case", {"c:\\bbs\\chain.txt"}, 1, "Error Opening CHAIN.TXT\n" + manual,
         "glyphdoor: cannot open drop file c:\\bbs\\chain.txt: No such file or directory\n"},
        {"unknown drop-file name", {"C:\\BBS\\USER.DAT"}, 1, door3,
         "glyphdoor: C:\\BBS\\USER.DAT is no drop file the door knows"},
        {"missing DOOR.SYS", {dir.file("node2/door.sys")}, 1, door1,
         "glyphdoor: cannot open drop file " + dir.file("node2/door.sys") + ": No such file or directory\n"},
        {"control bytes in the path", {"\x1b]0;X\a/DOOR.SYS"}, 1, door1,
         "glyphdoor: cannot open drop file _]0;X_/DOOR.SYS: No such file or directory\n"},
        {"empty DOOR.SYS", {dir.file("node3/DOOR.SYS")}, 1, "Error Opening Door, Error level 2.\n" + manual,
         "glyphdoor: drop file " + dir.file("node3/DOOR.SYS") + " is empty, blank or cannot be read\n"},
    };
    for (const Case& c : cases) {
        RunResult r = run_door(dir, c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        if (c.status == 0)
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << c.name << ": " << r.out;
        else
            EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << ": " << r.err;
        if (c.err.empty()) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
}

// Started in a directory without glyphora.cfg the door tells the caller as
// always, ends with status 1, names the directory on standard error and
// leaves nothing behind there.
TEST(Program, MissingConfigurationFailsAndLeavesNothing) {
    TempDir dir;
    // A remote caller on COM1, which is the board's connection on stdio.
    dir.write("chain.txt", chain_txt({{2, "Caller"}, {14, "1"}, {15, "1"}, {16, "3600"}, {20, "38400"}, {21, "1"}},
                                     "\n"));
    RunResult r = run_door(dir, {dir.file("CHAIN.TXT")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\x1b[1;31mGLYPHORA.CFG cannot be found.  Please tell your sysop to run GLYINST.EXE."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Please wait, Returning to System..."), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("glyphdoor: no glyphora.cfg in " + dir.path + " (the door looks in its current directory)"),
              std::string::npos)
        << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"chain.txt"}) << "nodes/, the lock or a work folder was made";
}

TEST(Program, LocalStartWithoutConfiguration) {
    TempDir dir;
    dir.write("CHAIN.TXT", chain_txt({{2, "Sysop"}, {15, "0"}, {16, "600"}}, "\r\n"));
    RunResult r = run_door(dir, {"CHAIN.TXT"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "a local start sends nothing to a line";
}
}  // namespace
