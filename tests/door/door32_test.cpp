// DOOR32.SYS: the walk on files as boards write them, the identification by
// name, and the line chosen from the comm type, the handle and the sysop's
// line setting (with real inherited descriptors).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "tests/support/caller_fields.h"
#include "tests/support/door_harness.h"
#include "tests/support/kit_clock.h"

namespace {

void reset_caller() {
    caller_fields_reset();
    kit_clock_set(23, 5);
}

void walk(const std::string& text) {
    reset_caller();
    door_walk_text_drop(DropKind::door32, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// Eleven lines with `end` after each; `changes` replaces lines by number.
std::string door32(std::vector<std::pair<int, std::string>> changes = {}, const std::string& end = "\r\n",
                   size_t count = 11) {
    std::vector<std::string> lines = {
        "2", "7", "115200", "Mystic 1.12 A48", "12", "Ada Lovelace", "Ada", "50", "59", "1", "3"};
    for (const auto& [n, text] : changes) lines.at(size_t(n - 1)) = text;
    lines.resize(count);
    std::string out;
    for (const std::string& l : lines) out += l + end;
    return out;
}

TEST(Door32, FilesAsBoardsWriteThem) {
    struct Case {
        const char* row;
        std::string text;
        CallerExpect expect;
    };
    const std::string no_end = door32();
    // clang-format off
    const Case cases[] = {
        {"socket with a real handle", door32(),
         {{"type", "2"}, {"handle", "7"}, {"port", "1"}, {"port_text", "1"}, {"speed", "11520"}, {"dte", "11520"},
          {"user", "12"}, {"name", "Ada Lovelace"}, {"security", "50"}, {"minutes", "59"}, {"ansi", "1"},
          {"colour", "1"}, {"node", "3"}, {"display", "1"}, {"logon", "23:05"}}},
        {"local login", door32({{1, "0"}, {2, "0"}, {3, "0"}}),
         {{"type", "0"}, {"port", "0"}, {"port_text", "0"}, {"speed", "Local"}, {"dte", "0"}, {"name", "Ada Lovelace"}}},
        {"comm type 0 with a handle stays local", door32({{1, "0"}, {2, "412"}}),
         {{"type", "0"}, {"handle", "412"}, {"port", "0"}, {"speed", "Local"}}},
        {"socket with -1", door32({{2, "-1"}}), {{"type", "2"}, {"handle", "-1"}, {"port", "1"}}},
        {"serial", door32({{1, "1"}, {2, "3"}, {3, "38400"}}),
         {{"type", "1"}, {"handle", "3"}, {"port", "1"}, {"speed", "38400"}}},
        {"seconds in the minutes line", door32({{9, "3540"}}), {{"minutes", "1440"}}},
        {"an unlimited figure", door32({{9, "2147483647"}}), {{"minutes", "1440"}}},
        {"a whole day", door32({{9, "1440"}}), {{"minutes", "1440"}}},
        {"negative minutes", door32({{9, "-30"}}), {{"minutes", "0"}}},
        {"no ANSI", door32({{10, "0"}}), {{"ansi", "0"}, {"colour", "0"}}},
        {"Avatar or RIP still take ANSI", door32({{10, "3"}}), {{"ansi", "1"}, {"colour", "1"}}},
        {"LF line ends", door32({}, "\n"), {{"name", "Ada Lovelace"}, {"minutes", "59"}, {"node", "3"}}},
        {"a trailing blank line", door32() + "\r\n", {{"name", "Ada Lovelace"}, {"node", "3"}}},
        {"no end on the last line", no_end.substr(0, no_end.size() - 2), {{"node", "3"}}},
        {"a node of two digits", door32({{11, "12"}}), {{"node", "12"}}},
        {"a long name is cut at 25", door32({{6, "Augusta Ada King, Countess of Lovelace"}}),
         {{"name", "Augusta Ada King, Countes"}}},
        {"file ends after the name", door32({}, "\r\n", 6),
         {{"name", "Ada Lovelace"}, {"security", ""}, {"minutes", "0"}, {"ansi", "0"}, {"node", "  "}}},
        {"blank comm type reads as local", door32({{1, ""}}), {{"type", "0"}, {"speed", "Local"}}},
        {"a handle beyond any descriptor", door32({{2, "99999999999"}}), {{"handle", "-1"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        walk(c.text);
        caller_fields_check(c.row, c.expect);
    }
}

TEST(Door32, ReadsLikeDoorSysForTheConsole) {
    TempDir dir;
    dir.write("door32.sys", door32({}, "\n"));
    reset_caller();
    ASSERT_EQ(door_read_door32_sys(dir.file("door32.sys").c_str()), 0);
    EXPECT_EQ(drop_kind, DropKind::door32);
    EXPECT_STREQ(caller.full_name, "Ada Lovelace");
    reset_caller();
    EXPECT_EQ(door_read_door32_sys(dir.file("missing.sys").c_str()), 1);
    dir.write("EMPTY32.SYS", "");
    EXPECT_EQ(door_read_door32_sys(dir.file("EMPTY32.SYS").c_str()), 2);
}

// ---------------------------------------------------------------- the line

class Door32Line : public ::testing::Test {
   protected:
    void SetUp() override {
        for (const char* name : {"GLYPHDOOR_COM1", "GLYPHDOOR_FOSSIL"}) {
            const char* v = std::getenv(name);
            saved.emplace_back(name, v ? v : "");
            unsetenv(name);
        }
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        file_fd = open("/proc/self/exe", O_RDONLY);
        ASSERT_GE(file_fd, 3);
        int probe = dup(0);
        closed_fd = probe;  // a number the board may have closed since
        close(probe);
    }
    void TearDown() override {
        for (const auto& [name, value] : saved) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        close(sv[0]);
        close(sv[1]);
        close(file_fd);
    }
    static std::string env(const char* name) {
        const char* v = std::getenv(name);
        return v ? v : "(unset)";
    }
    std::vector<std::pair<std::string, std::string>> saved;
    int sv[2] = {-1, -1};
    int file_fd = -1;
    int closed_fd = -1;
};

TEST_F(Door32Line, HandleSettingAndCommType) {
    enum class Handle { socket, minus_one, closed, file, stdio_zero };
    struct Case {
        const char* row;
        int comm_type;
        Handle handle;
        const char* com1_before;  // nullptr: unset
        const char* fossil_before;
        std::string com1_after;  // "fd" for the socket's "fd:N"
        std::string fossil_after;
        uint16_t port;
        const char* speed;
    };
    // clang-format off
    const Case cases[] = {
        {"a socket handle is the line", 2, Handle::socket, nullptr, nullptr, "fd", "fd", 1, "11520"},
        {"a serial handle the same way", 1, Handle::socket, nullptr, nullptr, "fd", "fd", 1, "11520"},
        {"-1 means standard input and output", 2, Handle::minus_one, nullptr, nullptr, "(unset)", "(unset)", 1, "11520"},
        {"a closed handle too", 2, Handle::closed, nullptr, nullptr, "(unset)", "(unset)", 1, "11520"},
        {"a file is no line", 2, Handle::file, nullptr, nullptr, "(unset)", "(unset)", 1, "11520"},
        {"handle 0 is stdio already", 2, Handle::stdio_zero, nullptr, nullptr, "(unset)", "(unset)", 1, "11520"},
        {"the sysop's COM1 setting wins", 2, Handle::socket, "tcp:localhost:2323", nullptr, "tcp:localhost:2323", "fd", 1, "11520"},
        {"the sysop's FOSSIL setting wins", 2, Handle::socket, nullptr, "stdio", "fd", "stdio", 1, "11520"},
        {"comm type 0 with a handle is local", 0, Handle::socket, nullptr, nullptr, "(unset)", "(unset)", 0, "Local"},
        {"comm type 0 on a node with a line setting is remote", 0, Handle::socket, "stdio", nullptr, "stdio", "fd", 1, "11520"},
        {"an empty setting is no setting", 2, Handle::socket, "", nullptr, "fd", "fd", 1, "11520"},
    };
    // clang-format on
    for (const Case& c : cases) {
        unsetenv("GLYPHDOOR_COM1");
        unsetenv("GLYPHDOOR_FOSSIL");
        if (c.com1_before) setenv("GLYPHDOOR_COM1", c.com1_before, 1);
        if (c.fossil_before) setenv("GLYPHDOOR_FOSSIL", c.fossil_before, 1);
        int fd = c.handle == Handle::socket       ? sv[1]
                 : c.handle == Handle::closed     ? closed_fd
                 : c.handle == Handle::file       ? file_fd
                 : c.handle == Handle::stdio_zero ? 0
                                                  : -1;
        walk(door32({{1, std::to_string(c.comm_type)}, {2, std::to_string(fd)}}));
        door32_choose_line();
        std::string fd_text = "fd:" + std::to_string(sv[1]);
        EXPECT_EQ(env("GLYPHDOOR_COM1"), c.com1_after == "fd" ? fd_text : c.com1_after) << c.row;
        EXPECT_EQ(env("GLYPHDOOR_FOSSIL"), c.fossil_after == "fd" ? fd_text : c.fossil_after) << c.row;
        EXPECT_EQ(caller.com_port, c.port) << c.row;
        EXPECT_STREQ(caller.connect_speed, c.speed) << c.row;
    }
}

TEST(Door32Name, RecognisedInAnyCaseBeforeTheOtherNames) {
    struct Case {
        const char* path;
        uint16_t level;  // 1: recognised, the file is not there
        DropKind kind;
    };
    const Case cases[] = {
        {"/nonexistent/node1/door32.sys", 1, DropKind::door32},
        {"/nonexistent/PCBOARD/DOOR32.SYS", 1, DropKind::door32},
        {"/nonexistent/node1/Door32.Sys", 1, DropKind::door32},
        {"/nonexistent/node1/DOOR.SYS", 1, DropKind::door_sys},
        {"/nonexistent/node1/DOOR32.SY", 3, DropKind::door_sys},
    };
    for (const Case& c : cases) {
        reset_caller();
        record_prefilled = 0;
        std::string path = c.path;
        EXPECT_EQ(door_init(path.data(), nullptr), c.level) << c.path;
        EXPECT_EQ(drop_kind, c.kind) << c.path;
    }
}

}  // namespace
