// The text drop files: the walks of DOOR.SYS, CALLINFO.BBS, DORINFOx.DEF and
// GENERIC.SYS on hand-made texts (one field table per kind), the files real
// boards write (tests/door/fixtures), and the loader's error levels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "door/door.h"
#include "tests/support/caller_fields.h"
#include "tests/support/drop_files.h"
#include "tests/support/kit_clock.h"

namespace {

void reset_caller() {
    caller_fields_reset();
    kit_clock_set(22, 41, 7);
}

void walk(DropKind kind, const std::string& text) {
    reset_caller();
    door_walk_text_drop(kind, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A 52-line DOOR.SYS in the GAP layout.
// clang-format off
const std::vector<std::string> kDoorSys = {
    "COM2:", "19200", "8", "4", "38400", "Y", "Y", "Y", "Y", "JOHN Q PUBLIC", "ANYTOWN, USA",
    "555-555-1212", "555-555-1213", "SECRET", "110", "1456", "03/14/88", "7560", "126", "GR", "23", "Y",
    "1,2,3", "7", "12/31/99", "1", "Z", "0", "0", "0", "9999", "10/22/88", "C:\\GAP\\MAIN", "C:\\GAP\\GEN",
    "SYSOP", "JQP", "00:05", "Y", "N", "Y", "14", "10", "07/07/90", "14:32", "07:30", "6", "3", "23456",
    "76329", "COMMENT", "10", "10283"};
// clang-format on

std::string door_sys(const std::map<int, std::string>& changes = {}, size_t count = 52,
                     const std::string& end = "\r\n") {
    return drop_lines_text(kDoorSys, changes, count, end);
}

struct Case {
    const char* row;
    std::string text;
    CallerExpect expect;
};

TEST(DoorSys, FieldTable) {
    // clang-format off
    const Case cases[] = {
        {"52 lines", door_sys(),
         {{"port", "2"}, {"port_text", "2"}, {"speed", "19200"}, {"node", "4"}, {"dte", "38400"},
          {"display", "1"}, {"printer", "1"}, {"bell", "1"}, {"alarm", "1"}, {"name", "JOHN Q PUBLIC"},
          {"city", "ANYTOWN, USA"}, {"security", "110"}, {"minutes", "126"}, {"colour", "1"}, {"ansi", "1"},
          {"page", "23"}, {"user", "1"}, {"ec", "1"}, {"logon", "22:41"}}},
        {"N on line 6 turns the local echo off", door_sys({{6, "N"}}), {{"display", "0"}, {"printer", "1"}}},
        {"toggles from y, 1, n, 0", door_sys({{6, "y"}, {7, "1"}, {8, "n"}, {9, "0"}}),
         {{"display", "1"}, {"printer", "1"}, {"bell", "0"}, {"alarm", "0"}}},
        {"exactly 31 line ends stop after line 31", door_sys({}, 31), {{"ec", "0"}, {"user", "1"}}},
        {"NG with Y on line 39: ANSI without colour", door_sys({{20, "NG"}, {39, "Y"}}),
         {{"colour", "0"}, {"ansi", "1"}}},
        {"NG with N on line 39", door_sys({{20, "NG"}, {39, "N"}}), {{"colour", "0"}, {"ansi", "0"}}},
        {"7E is a seven-bit caller", door_sys({{20, "7E"}}), {{"colour", "0"}, {"ansi", "0"}}},
        {"COM0: is local and line 2 stays unread", door_sys({{1, "COM0:"}}),
         {{"port", "0"}, {"port_text", "0"}, {"speed", "Local"}}},
        {"COM0 without the colon", door_sys({{1, "COM0"}}), {{"port", "0"}, {"speed", "Local"}}},
        {"a six-digit speed keeps its first five", door_sys({{2, "115200"}, {5, "115200"}}),
         {{"speed", "11520"}, {"dte", "11520"}}},
        {"node 100 keeps two characters", door_sys({{4, "100"}}), {{"node", "10"}}},
        {"a long name keeps 25 characters", door_sys({{10, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123"}}),
         {{"name", "ABCDEFGHIJKLMNOPQRSTUVWXY"}}},
        {"minutes beyond 16 bits stay positive", door_sys({{19, "99999"}}), {{"minutes", "32767"}}},
        {"minutes with blanks and a sign", door_sys({{19, "  -5"}}), {{"minutes", "-5"}}},
        {"non-numeric minutes give 0", door_sys({{19, "lots"}}), {{"minutes", "0"}}},
        {"page length kept in 8 bits", door_sys({{21, "300"}}), {{"page", "44"}}},
        {"a longer one-character line keeps the walk on its lines", door_sys({{6, "YES"}, {20, "GRAPHICS"}}),
         {{"display", "1"}, {"colour", "1"}, {"name", "JOHN Q PUBLIC"}, {"page", "23"}}},
        {"an empty flag line keeps the start value", door_sys({{6, ""}, {38, ""}}),
         {{"display", "1"}, {"ec", "0"}}},
        {"a one-character graphics line gives no colour", door_sys({{20, "G"}}), {{"colour", "0"}}},
        {"a port line that names no port keeps port 0", door_sys({{1, "TELNET"}}),
         {{"port", "0"}, {"port_text", ""}, {"speed", ""}}},
        {"a file that ends after line 9", door_sys({}, 9),
         {{"alarm", "1"}, {"name", ""}, {"minutes", "0"}, {"page", "23"}, {"colour", "0"}}},
        {"the last line without a line end is read", door_sys({}, 52).substr(0, door_sys({}, 52).size() - 2),
         {{"ec", "1"}}},
        {"LF line ends", door_sys({}, 52, "\n"), {{"speed", "19200"}, {"name", "JOHN Q PUBLIC"}, {"ec", "1"}}},
        {"31 LF line ends stop after line 31", door_sys({}, 31, "\n"), {{"ec", "0"}}},
        {"a lone CR stays in the text", door_sys({{11, "ANY\rTOWN"}}), {{"city", "ANY\rTOWN"}}},
        {"a trailing Ctrl-Z reads the same", door_sys() + "\x1a", {{"ec", "1"}, {"user", "1"}}},
        {"the text ends at a Ctrl-Z", door_sys({}, 52).replace(door_sys({}, 52).find("JOHN"), 1, 1, '\x1a'),
         {{"alarm", "1"}, {"name", ""}, {"ec", "0"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        walk(DropKind::door_sys, c.text);
        caller_fields_check(c.row, c.expect);
    }
}

TEST(DoorSys, MixedLineEndsReadLikeEither) {
    std::string mixed;
    for (size_t i = 0; i < kDoorSys.size(); i++) mixed += kDoorSys[i] + (i % 3 == 0 ? "\n" : "\r\n");
    walk(DropKind::door_sys, door_sys());
    CallerRecord expect = caller;
    walk(DropKind::door_sys, mixed);
    EXPECT_STREQ(caller.full_name, expect.full_name);
    EXPECT_STREQ(caller.connect_speed, expect.connect_speed);
    EXPECT_EQ(caller.minutes_left, expect.minutes_left);
    EXPECT_EQ(caller.user_number, expect.user_number);
    EXPECT_EQ(caller.error_correcting, 1);
}

// The last call (line 17) as CCYYMMDD, else the last new-files scan (line
// 43, the long form only); nothing for a date that is no date.
TEST(DoorSys, LastCallDate) {
    struct DateCase {
        const char* row;
        std::string text;
        const char* date;
    };
    // clang-format off
    const DateCase cases[] = {
        {"MM/DD/YY of the 1900s", door_sys(), "19880314"},
        {"a two-digit year below 80 is the 2000s", door_sys({{17, "08/14/26"}}), "20260814"},
        {"dashes, one-digit fields, four year digits", door_sys({{17, "8-4-2026"}}), "20260804"},
        {"a blank after the date", door_sys({{17, "12/01/99 "}}), "19991201"},
        {"an empty line 17 takes line 43", door_sys({{17, ""}}), "19900707"},
        {"month 13 is no date", door_sys({{17, "13/01/88"}, {43, ""}}), ""},
        {"mixed separators are no date", door_sys({{17, "03/14-88"}, {43, ""}}), ""},
        {"three year digits are no date", door_sys({{17, "03/14/988"}, {43, "x"}}), ""},
        {"the short form has no line 43", door_sys({{17, ""}}, 31), ""},
    };
    // clang-format on
    for (const DateCase& c : cases) {
        walk(DropKind::door_sys, c.text);
        EXPECT_STREQ(caller.last_call_date, c.date) << c.row;
    }
}

TEST(DoorSys, OnlyTheFirst4095BytesCount) {
    // Line 38 lies beyond the cut: the walk finds it missing.
    std::string text = door_sys({{37, std::string(4200, 'x')}});
    walk(DropKind::door_sys, text);
    EXPECT_EQ(caller.error_correcting, 0);
    EXPECT_EQ(caller.user_number, 1);
}

// clang-format off
const std::vector<std::string> kCallinfo = {
    "JOHN SMITH", "0", "ANYTOWN", "50", "45", "COLOR", "SECRET", "12", "", "", "", "", "", "", "", "", "", "", "",
    "", "", "", "", "24", "", "", "", "8", "", "REMOTE", "COM3", "", "19200", "", "", "Y", "", "", "5", ""};
// clang-format on

std::string callinfo(const std::map<int, std::string>& changes = {}, size_t count = 40) {
    return drop_lines_text(kCallinfo, changes, count);
}

// CALLINFO.BBS in the layout Synchronet and WWIV write (36 lines).
// clang-format off
const std::vector<std::string> kBoardsCallinfo = {
    "JOHN SMITH", "0", "ANYTOWN", "50", "45", "COLOR", "SECRET", "12", "2700", "22:40", "22:40 12/20/26", "", "0",
    "0", "0", "0", "555-0100", "12/19/26 21:10", "NOVICE", "All", "12/19/26", "12", "22", "0", "3", "14", "8",
    "REMOTE", "COM2", "12/10/80", "57600", "FALSE", "Normal Connection", "12/20/26 22:40", "4", "0"};
// clang-format on

std::string boards_callinfo(const std::map<int, std::string>& changes = {}, size_t count = 36) {
    return drop_lines_text(kBoardsCallinfo, changes, count, "\n");
}

TEST(Callinfo, FieldTable) {
    // clang-format off
    const Case cases[] = {
        {"40 lines", callinfo(),
         {{"name", "JOHN SMITH"}, {"speed", "2400"}, {"city", "ANYTOWN"}, {"security", "50"}, {"minutes", "45"},
          {"colour", "1"}, {"ansi", "1"}, {"user", "12"}, {"page", "24"}, {"local", "0"}, {"port", "3"},
          {"port_text", "3"}, {"dte", "19200"}, {"ec", "1"}, {"node", "5"}}},
        {"code 1", callinfo({{2, "1"}}), {{"speed", "300"}}},
        {"code 2", callinfo({{2, "2"}}), {{"speed", "1200"}}},
        {"code 3", callinfo({{2, "3"}}), {{"speed", "9600"}}},
        {"code 4", callinfo({{2, "4"}}), {{"speed", "19200"}}},
        {"code 5 is local even when line 30 is not", callinfo({{2, "5"}}), {{"speed", "Local"}, {"local", "0"}}},
        {"code 5 without a line 30", callinfo({{2, "5"}}, 29), {{"speed", "Local"}, {"local", "1"}, {"port", "0"}}},
        {"line 30 LOCAL makes any code local", callinfo({{30, "LOCAL"}}), {{"speed", "Local"}, {"local", "1"}}},
        {"code 6 gives an empty speed", callinfo({{2, "6"}}), {{"speed", ""}, {"name", "JOHN SMITH"}}},
        {"code 9 gives an empty speed", callinfo({{2, "9"}}), {{"speed", ""}}},
        {"a letter gives an empty speed", callinfo({{2, "A"}}), {{"speed", ""}}},
        {"MONO gives no colour", callinfo({{6, "MONO"}}), {{"colour", "0"}, {"ansi", "0"}}},
        {"port COM1", callinfo({{31, "COM1"}}), {{"port", "1"}}},
        {"a file that ends after line 8", callinfo({}, 8),
         {{"user", "12"}, {"page", "23"}, {"port", "0"}, {"node", "  "}, {"local", "0"}}},
        // The boards' layout, told by a LOCAL or REMOTE word on line 28.
        {"boards' layout", boards_callinfo(),
         {{"name", "JOHN SMITH"}, {"speed", "2400"}, {"page", "22"}, {"local", "0"}, {"port", "2"},
          {"port_text", "2"}, {"dte", "57600"}, {"node", "4"}, {"ec", "0"}}},
        {"boards' layout, bare port digit", boards_callinfo({{29, "3"}}), {{"port", "3"}, {"port_text", "3"}}},
        {"boards' layout, lower-case word", boards_callinfo({{28, "remote"}}), {{"local", "0"}, {"port", "2"}}},
        {"boards' layout, LOCAL", boards_callinfo({{28, "LOCAL"}, {29, "0"}}),
         {{"speed", "Local"}, {"local", "1"}, {"port", "0"}}},
        {"boards' layout, code 7 takes the rate", boards_callinfo({{2, "7"}, {31, "115200"}}),
         {{"speed", "11520"}, {"dte", "11520"}}},
        {"boards' layout, a port that is no port", boards_callinfo({{29, "12"}}), {{"port", "0"}}},
        {"boards' layout ending after line 29", boards_callinfo({}, 29),
         {{"page", "22"}, {"port", "2"}, {"dte", ""}, {"speed", "2400"}, {"node", "  "}}},
        {"boards' layout ending after line 28", boards_callinfo({}, 28), {{"local", "0"}, {"port", "0"}}},
        // A word that is neither leaves the classic walk in charge.
        {"REMOTELY is no layout word", boards_callinfo({{28, "REMOTELY"}}), {{"page", "0"}, {"port", "0"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        walk(DropKind::callinfo, c.text);
        caller_fields_check(c.row, c.expect);
    }
}

// clang-format off
const std::vector<std::string> kDorinfo = {"THE BOARD", "SYSOP",      "NAME",    "COM1",  "2400 BAUD,N,8,1", "0",
                                           "JOHN",      "SMITH",      "ANYTOWN", "2",     "50",              "45"};
// clang-format on

std::string dorinfo(const std::map<int, std::string>& changes = {}, size_t count = 12) {
    return drop_lines_text(kDorinfo, changes, count);
}

TEST(Dorinfo, FieldTable) {
    const std::string a24(24, 'A'), a25(25, 'A'), a30(30, 'A');
    // clang-format off
    const Case cases[] = {
        {"12 lines", dorinfo(),
         {{"port", "1"}, {"port_text", "1"}, {"speed", "2400 "}, {"name", "JOHN SMITH"}, {"city", "ANYTOWN"},
          {"colour", "1"}, {"ansi", "1"}, {"security", "50"}, {"minutes", "45"}, {"node", "  "}}},
        {"graphics 0", dorinfo({{10, "0"}}), {{"colour", "0"}, {"ansi", "0"}}},
        {"graphics 1 gives no colour", dorinfo({{10, "1"}}), {{"colour", "0"}}},
        {"graphics 3", dorinfo({{10, "3"}}), {{"colour", "1"}}},
        {"COM0 is local, line 5 unread", dorinfo({{4, "COM0"}}), {{"port", "0"}, {"speed", "Local"}}},
        {"names joined at 25", dorinfo({{7, "BARTHOLOMEW"}, {8, "VANDERSCHMIDTSON"}}),
         {{"name", "BARTHOLOMEW VANDERSCHMIDT"}}},
        {"a first name of 24", dorinfo({{7, a24}}), {{"name", a24 + " "}}},
        {"a first name of 25 keeps 24 and the space", dorinfo({{7, a25}}), {{"name", a24 + " "}}},
        {"a first name of 30", dorinfo({{7, a30}}), {{"name", a24 + " "}}},
        {"an empty last name", dorinfo({{8, ""}}), {{"name", "JOHN "}}},
        {"a thirteenth line is not read", dorinfo() + "EXTRA\r\n", {{"minutes", "45"}}},
        {"a file that ends after line 7", dorinfo({}, 7), {{"name", "JOHN "}, {"city", ""}, {"minutes", "0"}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        walk(DropKind::dorinfo, c.text);
        caller_fields_check(c.row, c.expect);
    }
}

TEST(GenericSys, FieldTable) {
    // clang-format off
    const Case cases[] = {
        {"remote", "SOMEBODY\r\nCOM3:\r\n45\r\n",
         {{"port", "3"}, {"minutes", "45"}, {"name", ""}, {"speed", ""}, {"display", "1"}}},
        {"local", "SOMEBODY\r\nCOM0:\r\n30\r\n", {{"port", "0"}, {"speed", "Local"}, {"minutes", "30"}}},
        {"LF and no last line end", "SOMEBODY\nCOM2:\n15", {{"port", "2"}, {"minutes", "15"}}},
        {"only a name", "SOMEBODY\r\n", {{"port", "0"}, {"minutes", "0"}, {"speed", ""}}},
    };
    // clang-format on
    for (const Case& c : cases) {
        walk(DropKind::generic_sys, c.text);
        caller_fields_check(c.row, c.expect);
    }
}

// ---------------------------------------------------------------- the node's own name

// Every reader that finds a node number keeps the record's two characters
// and gives the node its whole name: node 150 must never share node 15's
// folder, log, queue list or socket.
TEST(NodeName, EveryReaderKeepsTheWholeNumber) {
    struct NodeCase {
        const char* row;
        DropKind kind;
        std::string bytes;
        const char* node;       // the record's two characters
        const char* node_name;  // the node's own name
    };
    const auto pcboard = [](uint8_t node) {
        std::string b(128, ' ');
        drop_put(b, 0, "-1 0-1 0 -1Y 38400");
        drop_put(b, 112, "14:30");  // the current layout's mark
        b[111] = char(node);
        return b;
    };
    const std::vector<std::string> door32_lines = {"2",  "7",   "115200", "Mystic", "12",
                                                   "Ada", "Ada", "50",    "59",     "1"};
    const auto door32 = [&](const std::string& node) {
        return drop_lines_text(door32_lines, {{11, node}}, 11);
    };
    // clang-format off
    const NodeCase cases[] = {
        {"DOOR.SYS node 7", DropKind::door_sys, door_sys({{4, "7"}}), "7", "7"},
        {"DOOR.SYS node 15", DropKind::door_sys, door_sys({{4, "15"}}), "15", "15"},
        {"DOOR.SYS node 150", DropKind::door_sys, door_sys({{4, "150"}}), "15", "150"},
        {"DOOR.SYS node 1234", DropKind::door_sys, door_sys({{4, "1234"}}), "12", "1234"},
        {"DOOR.SYS eight digits", DropKind::door_sys, door_sys({{4, "12345678"}}), "12", "12345678"},
        {"DOOR.SYS nine digits are too long", DropKind::door_sys, door_sys({{4, "123456789"}}), "12", "0"},
        {"DOOR.SYS blanks around it", DropKind::door_sys, door_sys({{4, " 150\t"}}), " 1", "150"},
        {"DOOR.SYS letters in lower case", DropKind::door_sys, door_sys({{4, "Zz9"}}), "Zz", "zz9"},
        {"DOOR.SYS an empty line", DropKind::door_sys, door_sys({{4, ""}}), "", "0"},
        {"DOOR.SYS a blank inside", DropKind::door_sys, door_sys({{4, "1 5"}}), "1 ", "0"},
        {"DOOR.SYS a path", DropKind::door_sys, door_sys({{4, "../1"}}), "..", "0"},
        {"DOOR.SYS an underscore", DropKind::door_sys, door_sys({{4, "1_2"}}), "1_", "0"},
        {"DOOR.SYS a CP437 letter", DropKind::door_sys, door_sys({{4, "\x84" "1"}}), "\x84" "1", "0"},
        {"DOOR.SYS without line 4", DropKind::door_sys, door_sys({}, 3), "  ", "0"},
        {"CALLINFO.BBS line 39", DropKind::callinfo, callinfo({{39, "150"}}), "15", "150"},
        {"CALLINFO.BBS boards' line 35", DropKind::callinfo, boards_callinfo({{35, "1234"}}), "12", "1234"},
        {"CALLINFO.BBS boards' layout without line 35", DropKind::callinfo, boards_callinfo({}, 34), "  ", "0"},
        {"DOOR32.SYS line 11", DropKind::door32, door32("150"), "15", "150"},
        {"DOOR32.SYS a letter", DropKind::door32, door32("B2"), "B2", "b2"},
        {"PCBOARD.SYS node 7", DropKind::pcboard, pcboard(7), "7", "7"},
        {"PCBOARD.SYS node 100", DropKind::pcboard, pcboard(100), "00", "100"},
        {"PCBOARD.SYS node 150", DropKind::pcboard, pcboard(150), "50", "150"},
        {"PCBOARD.SYS node 255", DropKind::pcboard, pcboard(255), "55", "255"},
        {"PCBOARD.SYS node 0", DropKind::pcboard, pcboard(0), "0", "0"},
    };
    // clang-format on
    for (const NodeCase& c : cases) {
        reset_caller();
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        if (c.kind == DropKind::pcboard)
            ASSERT_EQ(pcboard_parse(bytes, c.bytes.size()), 0) << c.row;
        else
            door_walk_text_drop(c.kind, bytes, c.bytes.size());
        caller_fields_check(c.row, {{"node", c.node}, {"node_name", c.node_name}});
    }
}

// ---------------------------------------------------------------- real boards

std::string fixture_path(const std::string& name) {
    return std::string(GLYPHORA_SOURCE_DIR) + "/tests/door/fixtures/" + name;
}

std::string fixture(const std::string& name) {
    std::ifstream in(fixture_path(name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BoardCase {
    const char* file;
    DropKind kind;
    CallerExpect expect;
};

TEST(RealBoards, FilesAsBoardsWriteThem) {
    // clang-format off
    const BoardCase cases[] = {
        {"synchronet/DOOR.SYS", DropKind::door_sys,
         {{"port", "1"}, {"speed", "11520"}, {"node", "3"}, {"dte", "11520"}, {"display", "1"}, {"printer", "1"},
          {"name", "Ada Lovelace"}, {"city", "London, UK"}, {"security", "50"}, {"minutes", "59"},
          {"colour", "1"}, {"ansi", "1"}, {"page", "24"}, {"user", "7"}, {"ec", "1"}}},
        {"wwiv/DOOR.SYS", DropKind::door_sys,
         {{"port", "0"}, {"speed", "Local"}, {"node", "1"}, {"display", "1"}, {"printer", "0"}, {"bell", "0"},
          {"alarm", "0"}, {"name", "Ada Lovelace"}, {"security", "255"}, {"minutes", "59"}, {"colour", "1"},
          {"page", "25"}, {"user", "1"}, {"ec", "1"}}},
        {"photonbbs/DOOR.SYS", DropKind::door_sys,
         {{"port", "1"}, {"speed", "38400"}, {"node", "1"}, {"name", "Ada"}, {"security", "110"},
          {"minutes", "126"}, {"colour", "1"}, {"ansi", "1"}, {"user", "1"}, {"ec", "1"}}},
        {"gap/DOOR.SYS", DropKind::door_sys,
         {{"port", "2"}, {"speed", "2400"}, {"dte", "19200"}, {"printer", "0"}, {"bell", "1"},
          {"name", "JOHN Q PUBLIC"}, {"minutes", "126"}, {"colour", "0"}, {"ansi", "0"}, {"user", "1"},
          {"ec", "0"}}},
        // Code 6 (38400) is outside the classic table: the rate of line 31.
        {"synchronet/CALLINFO.BBS", DropKind::callinfo,
         {{"name", "Ada Lovelace"}, {"speed", "38400"}, {"city", "London, UK"}, {"security", "50"},
          {"minutes", "59"}, {"colour", "1"}, {"user", "7"}, {"page", "24"}, {"local", "0"}, {"port", "1"},
          {"port_text", "1"}, {"dte", "38400"}, {"node", "3"}, {"ec", "0"}}},
        {"wwiv/CALLINFO.BBS", DropKind::callinfo,
         {{"name", "Ada Lovelace"}, {"speed", "Local"}, {"city", " "}, {"security", "255"}, {"minutes", "59"},
          {"colour", "1"}, {"user", "1"}, {"page", "25"}, {"local", "1"}, {"port", "0"}, {"dte", "38400"},
          {"node", "  "}}},
        // CR LF lines around an LF-only stretch; the port a bare digit.
        {"wwiv/remote/CALLINFO.BBS", DropKind::callinfo,
         {{"name", "Ada Lovelace"}, {"speed", "9600"}, {"security", "50"}, {"minutes", "59"}, {"colour", "1"},
          {"user", "1"}, {"page", "25"}, {"local", "0"}, {"port", "1"}, {"port_text", "1"}, {"dte", "38400"},
          {"node", "  "}}},
        {"wwiv/remote/DOOR.SYS", DropKind::door_sys,
         {{"port", "1"}, {"speed", "38400"}, {"node", "1"}, {"dte", "38400"}, {"name", "Ada Lovelace"},
          {"city", "London, UK"}, {"security", "50"}, {"minutes", "45"}, {"colour", "1"}, {"page", "25"},
          {"user", "1"}, {"ec", "1"}}},
        {"enigma/DOOR.SYS", DropKind::door_sys,
         {{"port", "1"}, {"speed", "57600"}, {"node", "2"}, {"dte", "57600"}, {"name", "Ada Lovelace"},
          {"security", "30"}, {"minutes", "256"}, {"colour", "1"}, {"ansi", "1"}, {"page", "25"}, {"user", "7"},
          {"ec", "1"}}},
        {"magicka/door.sys", DropKind::door_sys,
         {{"port", "1"}, {"speed", "38400"}, {"node", "1"}, {"printer", "0"}, {"name", "Ada Lovelace"},
          {"security", "20"}, {"minutes", "45"}, {"colour", "1"}, {"page", "25"}, {"user", "7"}, {"ec", "1"}}},
        {"mystic/DOOR32.SYS", DropKind::door32,
         {{"port", "1"}, {"speed", "38400"}, {"name", "Ada Lovelace"}, {"security", "20"}, {"minutes", "45"},
          {"colour", "1"}, {"user", "7"}, {"node", "2"}}},
        {"synchronet/DORINFO1.DEF", DropKind::dorinfo,
         {{"port", "1"}, {"speed", "38400"}, {"name", "ADA LOVELACE"}, {"city", "LONDON, UK"}, {"colour", "0"},
          {"security", "50"}, {"minutes", "59"}}},
        {"wwiv/DORINFO1.DEF", DropKind::dorinfo,
         {{"port", "0"}, {"speed", "Local"}, {"name", "THE COUNTESS "}, {"security", "255"}, {"minutes", "59"}}},
        {"photonbbs/DORINFO1.DEF", DropKind::dorinfo,
         {{"port", "1"}, {"speed", "19200"}, {"name", "Ada "}, {"city", "London"}, {"security", "110"},
          {"minutes", "110"}}},
    };
    // clang-format on
    for (const BoardCase& c : cases) {
        walk(c.kind, fixture(c.file));
        caller_fields_check(c.file, c.expect);
    }
}

// ---------------------------------------------------------------- the loader

TEST(Loader, ReadsTheFileLikeTheWalk) {
    reset_caller();
    ASSERT_EQ(door_read_door_sys(fixture_path("synchronet/DOOR.SYS").c_str()), 0);
    EXPECT_EQ(drop_kind, DropKind::door_sys);
    EXPECT_STREQ(caller.full_name, "Ada Lovelace");
    EXPECT_EQ(caller.error_correcting, 1);
    reset_caller();
    ASSERT_EQ(door_read_dorinfo(fixture_path("wwiv/DORINFO1.DEF").c_str()), 0);
    EXPECT_EQ(drop_kind, DropKind::dorinfo);
    EXPECT_STREQ(caller.connect_speed, "Local");
}

TEST(Loader, ErrorLevels) {
    char dir[] = "/tmp/glyphora-dropfiles-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string empty = std::string(dir) + "/DOOR.SYS";
    std::ofstream(empty, std::ios::binary).flush();
    struct LevelCase {
        const char* row;
        std::string path;
        uint16_t level;
    };
    const LevelCase cases[] = {
        {"missing file", std::string(dir) + "/NONE.SYS", 1},
        {"empty file", empty, 2},
    };
    for (const LevelCase& c : cases) {
        reset_caller();
        EXPECT_EQ(door_read_door_sys(c.path.c_str()), c.level) << c.row;
        EXPECT_EQ(door_read_callinfo(c.path.c_str()), c.level) << c.row;
        EXPECT_EQ(door_read_dorinfo(c.path.c_str()), c.level) << c.row;
        EXPECT_EQ(door_read_generic_sys(c.path.c_str()), c.level) << c.row;
    }
    std::remove(empty.c_str());
    rmdir(dir);
}

}  // namespace
