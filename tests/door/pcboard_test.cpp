// PCBOARD.SYS: both layouts on hand-made images, the Microsoft Binary Format
// seconds, the store operations, and the file itself: the deny-all lock for
// the whole run and the write-back after toggles and time checks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "door/door.h"
#include "tests/support/caller_fields.h"
#include "tests/support/drop_files.h"
#include "tests/support/kit_clock.h"

namespace {

void reset_caller() {
    if (pcboard_handle >= 0) dos_close(pcboard_handle);
    pcboard_handle = -1;
    caller_fields_reset();
    door_leaving = 0;
    leaving_reason = 0;
    kit_clock_set(14, 0, 0);
}

// A current-layout file as a board writes it: space-filled texts.
std::vector<uint8_t> current_file() {
    std::vector<uint8_t> b(128, ' ');
    drop_put(b, 0, "-1 0-1 0 ");
    drop_put(b, 9, "-1Y ");
    drop_put(b, 13, "38400");
    drop_put(b, 18, "2400 ");
    drop_put_word(b, 23, 321);
    drop_put(b, 25, "JOHN");
    drop_put(b, 40, "SECRET");
    drop_put_word(b, 52, 600);
    drop_put_word(b, 54, -15);
    drop_put(b, 56, "10:00");
    drop_put_word(b, 61, 60);
    drop_put_word(b, 78, 7);
    drop_put(b, 80, "    ");
    drop_put(b, 84, "JOHN Q PUBLIC");
    drop_put_word(b, 109, 45);
    b[111] = 7;
    drop_put(b, 112, "14:30");
    drop_put(b, 117, "-1 0");
    b[125] = '1';
    return b;
}

// MBF single from a value: 0.1mmm x 2^e, the leading 1 implied.
std::vector<uint8_t> mbf(double v) {
    if (v == 0) return {0, 0, 0, 0};
    int e = 0;
    double m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    uint32_t m24 = uint32_t(std::ldexp(m, 24));
    return {uint8_t(m24), uint8_t(m24 >> 8), uint8_t(((m24 >> 16) & 0x7F) | (v < 0 ? 0x80 : 0)),
            uint8_t(e + 128)};
}

std::vector<uint8_t> old_file() {
    std::vector<uint8_t> b(128, ' ');
    drop_put(b, 0, "-1 0 0 0 ");
    drop_put(b, 10, "2400");
    drop_put(b, 14, "JANE DOE");
    drop_put(b, 41, "JANE");
    b[56] = 'Y';
    b[57] = 0;
    drop_put_word(b, 70, 99);
    drop_put(b, 72, std::string(4, '\0'));
    std::vector<uint8_t> s = mbf(3600);
    std::memcpy(b.data() + 76, s.data(), 4);
    drop_put(b, 84, "10:00");
    drop_put_word(b, 119, 5);
    b[125] = 1;
    return b;
}

uint16_t parse(const std::vector<uint8_t>& b) { return pcboard_parse(b.data(), b.size()); }

TEST(Pcboard, CurrentLayoutFields) {
    reset_caller();
    ASSERT_EQ(parse(current_file()), 0);
    EXPECT_EQ(drop_kind, DropKind::pcboard);
    EXPECT_EQ(local_display.load(), 1);
    EXPECT_EQ(caller.printer_on, 0);
    EXPECT_EQ(caller.page_bell_on, 1);
    EXPECT_EQ(caller.caller_alarm_on, 0);
    EXPECT_EQ(caller.error_correcting, 1);
    EXPECT_EQ(colour_enabled, 1);
    EXPECT_EQ(ansi_enabled, 1);
    EXPECT_STREQ(caller.dte_speed, "38400");
    EXPECT_STREQ(caller.connect_speed, "2400");
    EXPECT_EQ(caller.user_number, 321);
    EXPECT_STREQ(caller.logon_time, "10:00");
    EXPECT_EQ(caller.credit_minutes, 7);
    EXPECT_STREQ(caller.full_name, "JOHN Q PUBLIC");
    EXPECT_EQ(caller.minutes_left, 45);
    EXPECT_STREQ(caller.node_text, "7");
    EXPECT_STREQ(caller.event_time, "14:30");
    EXPECT_EQ(caller.event_active, 1);
    EXPECT_EQ(caller.event_slide, 0);
    EXPECT_EQ(caller.com_port, 1);
    EXPECT_STREQ(caller.com_port_text, "1");
    EXPECT_EQ(caller.time_allowed, 0);  // not used in this layout
}

struct FieldCase {
    const char* row;
    size_t offset;
    std::string bytes;
    const char* field;
    std::string expect;
};

std::string observe(const std::string& f) {
    if (f == "speed") return caller.connect_speed;
    if (f == "name") return caller.full_name;
    if (f == "node") return caller.node_text;
    if (f == "port") return std::to_string(caller.com_port) + "/" + caller.com_port_text;
    if (f == "colour") return std::to_string(colour_enabled) + "/" + std::to_string(ansi_enabled);
    if (f == "minutes") return std::to_string(caller.minutes_left);
    if (f == "display") return std::to_string(local_display.load());
    if (f == "ec") return std::to_string(caller.error_correcting);
    if (f == "allowed") return std::to_string(caller.time_allowed);
    if (f == "credit") return std::to_string(caller.credit_minutes);
    if (f == "kind")
        return drop_kind == DropKind::pcboard ? "current" : drop_kind == DropKind::pcboard_old ? "old" : "?";
    ADD_FAILURE() << "unknown field " << f;
    return "";
}

TEST(Pcboard, CurrentLayoutTable) {
    const FieldCase cases[] = {
        {"Local speed", 18, "Local", "speed", "Local"},
        {"a speed that begins with a space reads empty", 18, " 2400", "speed", ""},
        {"display off", 0, " 0", "display", "0"},
        {"graphics N", 11, "N", "colour", "0/0"},
        {"graphics 7 is a seven-bit caller", 11, "7", "colour", "0/0"},
        {"four words keep three", 84, "JOHN Q X PUBLIC          ", "name", "JOHN Q X"},
        {"inner double spaces stay", 84, "JOHN  PUBLIC             ", "name", "JOHN  PUBLIC"},
        {"a NUL-terminated name", 84, std::string("ADA LOVELACE\0\0\0\0\0\0\0\0\0\0\0\0\0", 25), "name",
         "ADA LOVELACE"},
        {"a full 25-character name", 84, "ABCDEFGHIJKLMNOPQRSTUVWXY", "name", "ABCDEFGHIJKLMNOPQRSTUVWXY"},
        {"node 0", 111, std::string(1, '\0'), "node", "0"},
        {"node 42", 111, std::string(1, char(42)), "node", "42"},
        {"node 123 keeps its last two digits", 111, std::string(1, char(123)), "node", "23"},
        {"node 255", 111, std::string(1, char(255)), "node", "55"},
        {"local port digit", 125, "0", "port", "0/0"},
        {"a port byte that is no digit names no port", 125, " ", "port", "0/"},
        {"negative minutes left", 109, "\xF6\xFF", "minutes", "-10"},
    };
    for (const FieldCase& c : cases) {
        reset_caller();
        std::vector<uint8_t> b = current_file();
        drop_put(b, c.offset, c.bytes);
        ASSERT_EQ(parse(b), 0) << c.row;
        EXPECT_EQ(observe(c.field), c.expect) << c.row;
    }
    reset_caller();
    std::vector<uint8_t> b = current_file();
    b[11] = 'N';
    b.push_back('1');  // offset 128
    ASSERT_EQ(parse(b), 0);
    EXPECT_EQ(observe("colour"), "0/1") << "ANSI byte at 128 without graphics";
}

TEST(Pcboard, OlderLayoutTable) {
    const FieldCase cases[] = {
        {"layout", 0, "-1", "kind", "old"},
        {"speed and port 1", 0, "-1", "port", "1/"},
        {"Loca is completed to Local", 10, "Loca", "speed", "Local"},
        {"Loca gives port 0", 10, "Loca", "port", "0/"},
        {"name", 0, "-1", "name", "JANE DOE"},
        {"colour from byte 56", 0, "-1", "colour", "1/1"},
        {"7 and a zero byte is seven-bit", 56, std::string("7\0", 2), "colour", "0/0"},
        {"N gives no colour", 56, "N", "colour", "0/0"},
        {"3600 seconds allowed", 0, "-1", "allowed", "60"},
        {"credit minutes at 119", 0, "-1", "credit", "5"},
        {"error-correcting from byte 125", 0, "-1", "ec", "1"},
        {"no node number", 0, "-1", "node", "  "},
    };
    for (const FieldCase& c : cases) {
        reset_caller();
        std::vector<uint8_t> b = old_file();
        drop_put(b, c.offset, c.bytes);
        ASSERT_EQ(parse(b), 0) << c.row;
        EXPECT_EQ(observe(c.field), c.expect) << c.row;
    }
}

TEST(Pcboard, MbfSeconds) {
    struct MbfCase {
        double value;
        int whole;
    };
    const MbfCase cases[] = {{0, 0},         {0.5, 0},     {1, 1},         {59.75, 59},
                             {60, 60},       {3600, 3600}, {5400.5, 5400}, {32767, 32767},
                             {65536, 32767}, {-120, -120}, {1e30, 32767},  {1e-30, 0}};
    for (const MbfCase& c : cases) {
        std::vector<uint8_t> b = mbf(c.value);
        EXPECT_EQ(pcboard_mbf_whole(b.data()), c.whole) << c.value;
    }
    const uint8_t known_3600[4] = {0x00, 0x00, 0x61, 0x8C};
    EXPECT_EQ(pcboard_mbf_whole(known_3600), 3600);
}

TEST(Pcboard, BlankAndShortFiles) {
    struct LevelCase {
        const char* row;
        std::vector<uint8_t> bytes;
        uint16_t level;
    };
    std::vector<uint8_t> blank = current_file();
    std::memset(blank.data() + 9, ' ', 20);
    std::vector<uint8_t> nearly = blank;
    nearly[28] = 'x';
    const std::vector<uint8_t> full = current_file();
    const LevelCase cases[] = {
        {"blank at 9 to 28", blank, 2},
        {"one byte at 28 is enough", nearly, 0},
        {"nothing past offset 8", std::vector<uint8_t>(full.begin(), full.begin() + 9), 2},
        {"a short caller part", std::vector<uint8_t>(full.begin(), full.begin() + 20), 0},
    };
    for (const LevelCase& c : cases) {
        reset_caller();
        EXPECT_EQ(parse(c.bytes), c.level) << c.row;
    }
    // A 100-byte file: no colon at 114, so the older layout, and the fields
    // beyond its end keep their start values.
    reset_caller();
    std::vector<uint8_t> b = current_file();
    b.resize(100);
    ASSERT_EQ(parse(b), 0);
    EXPECT_EQ(drop_kind, DropKind::pcboard_old);
    EXPECT_EQ(pcboard_image_length, 100);
    EXPECT_EQ(caller.credit_minutes, 0);
    EXPECT_EQ(caller.error_correcting, 0);
    // Only the bytes read are held; the rest of the image is zero.
    EXPECT_EQ(pcboard_image[100], 0);
    EXPECT_EQ(pcboard_image[159], 0);
}

TEST(Pcboard, StoreOperations) {
    reset_caller();
    ASSERT_EQ(parse(current_file()), 0);
    pcboard_store_switch(0, 0);
    pcboard_store_switch(6, 1);
    pcboard_store_word(109, uint16_t(-3));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(pcboard_image), 8), " 0 0-1-1");
    EXPECT_EQ(pcboard_image[109], 0xFD);
    EXPECT_EQ(pcboard_image[110], 0xFF);
    // Offsets outside the image are ignored, not written past it.
    uint8_t before[160];
    std::memcpy(before, pcboard_image, 160);
    pcboard_store_word(159, 0x1234);
    pcboard_store_word(-1, 0x1234);
    pcboard_store_switch(200, 1);
    EXPECT_EQ(std::memcmp(before, pcboard_image, 160), 0);
}

// ---------------------------------------------------------------- the file

struct TempDir {
    char path[64] = "/tmp/glyphora-pcboard-XXXXXX";
    TempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return std::string(path) + "/" + name; }
};

void write_file(const std::string& path, const std::vector<uint8_t>& b) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PcboardFile, ErrorLevels) {
    TempDir dir;
    write_file(dir.file("EMPTY.SYS"), {});
    std::vector<uint8_t> blank = current_file();
    std::memset(blank.data() + 9, ' ', 20);
    write_file(dir.file("BLANK.SYS"), blank);
    struct LevelCase {
        const char* row;
        std::string path;
        uint16_t level;
    };
    const LevelCase cases[] = {
        {"missing", dir.file("PCBOARD.SYS"), 1},
        {"empty", dir.file("EMPTY.SYS"), 2},
        {"blank", dir.file("BLANK.SYS"), 2},
    };
    for (const LevelCase& c : cases) {
        reset_caller();
        EXPECT_EQ(door_read_pcboard(c.path.c_str()), c.level) << c.row;
        EXPECT_EQ(pcboard_handle, -1) << c.row << ": a refused file is not kept open";
    }
}

TEST(PcboardFile, AnotherProgramHoldingTheFileGivesLevel1) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    write_file(path, current_file());
    int holder = dos_open(path.c_str(), DosAccess::read_write, DosShare::deny_all);
    ASSERT_GE(holder, 0);
    reset_caller();
    EXPECT_EQ(door_read_pcboard(path.c_str()), 1);
    dos_close(holder);
    EXPECT_EQ(door_read_pcboard(path.c_str()), 0);
}

TEST(PcboardFile, LockedForTheWholeRun) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    write_file(path, current_file());
    reset_caller();
    ASSERT_EQ(door_read_pcboard(path.c_str()), 0);
    ASSERT_GE(pcboard_handle, 0);
    int other = dos_open(path.c_str(), DosAccess::read_write, DosShare::deny_all);
    EXPECT_LT(other, 0) << "a second deny-all open while the door runs";
    if (other >= 0) dos_close(other);
    pcboard_write_back();
    EXPECT_EQ(pcboard_handle, -1);
    other = dos_open(path.c_str(), DosAccess::read_write, DosShare::deny_all);
    EXPECT_GE(other, 0) << "free again after the write-back";
    if (other >= 0) dos_close(other);
}

TEST(PcboardFile, WriteBackAfterTogglesAndTimeChecks) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    std::vector<uint8_t> original = current_file();
    original.resize(160, ' ');
    write_file(path, original);
    reset_caller();
    ASSERT_EQ(door_read_pcboard(path.c_str()), 0);
    kit_clock_set(14, 0, 0);
    door_record_start();
    // The display toggled off and back on, the printer on, sysop next.
    pcboard_store_switch(0, 0);
    pcboard_store_switch(0, 1);
    pcboard_store_switch(2, 1);
    pcboard_image[8] = 'N';
    kit_clock_set(14, 20, 30);
    door_check_time();
    kit_clock_set(14, 33, 0);
    door_check_time();
    caller.credit_minutes = 9;
    // Nothing reaches the file before the write-back.
    EXPECT_EQ(read_file(path), original);
    pcboard_write_back();
    std::vector<uint8_t> expect = original;
    drop_put(expect, 0, "-1-1");
    expect[8] = 'N';
    drop_put_word(expect, 78, 9);
    drop_put_word(expect, 109, 45 - 33);
    EXPECT_EQ(read_file(path), expect);
}

TEST(PcboardFile, DisplaySwitchedOffOnceIsWrittenOff) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    write_file(path, current_file());
    reset_caller();
    ASSERT_EQ(door_read_pcboard(path.c_str()), 0);
    pcboard_store_switch(0, 0);
    pcboard_write_back();
    std::vector<uint8_t> got = read_file(path);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0], ' ');
    EXPECT_EQ(got[1], '0');
}

TEST(PcboardFile, OlderLayoutWritesCreditAt119) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    std::vector<uint8_t> original = old_file();
    write_file(path, original);
    reset_caller();
    ASSERT_EQ(door_read_pcboard(path.c_str()), 0);
    ASSERT_EQ(drop_kind, DropKind::pcboard_old);
    kit_clock_set(15, 0, 0);
    door_check_time();  // the older layout has no minutes-left field
    caller.credit_minutes = -2;
    pcboard_write_back();
    std::vector<uint8_t> expect = original;
    drop_put_word(expect, 119, -2);
    EXPECT_EQ(read_file(path), expect);
}

TEST(PcboardFile, WwivFileShorterThan160IsWrittenBackAtItsLength) {
    TempDir dir;
    std::string path = dir.file("PCBOARD.SYS");
    std::vector<uint8_t> original =
        read_file(std::string(GLYPHORA_SOURCE_DIR) + "/tests/door/fixtures/wwiv/PCBOARD.SYS");
    ASSERT_EQ(original.size(), 144u);
    write_file(path, original);
    reset_caller();
    ASSERT_EQ(door_read_pcboard(path.c_str()), 0);
    EXPECT_EQ(drop_kind, DropKind::pcboard);
    EXPECT_STREQ(caller.connect_speed, "Local");
    EXPECT_STREQ(caller.dte_speed, "38400");
    EXPECT_STREQ(caller.full_name, "Ada Lovelace");
    EXPECT_STREQ(caller.logon_time, "22:10");
    EXPECT_EQ(caller.minutes_left, 3540);
    EXPECT_STREQ(caller.node_text, "0");
    EXPECT_STREQ(caller.com_port_text, "0");
    EXPECT_EQ(caller.event_active, 0);
    EXPECT_EQ(colour_enabled, 1);
    EXPECT_EQ(ansi_enabled, 1);
    EXPECT_EQ(local_display.load(), 1);
    pcboard_write_back();
    EXPECT_EQ(read_file(path), original);
}

}  // namespace
