// The sysop's status line and hot keys, checked cell by cell on the local
// screen.  Rows and columns below are 1-based, as the status line is described.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "door/door.h"
#include "tests/support/drop_files.h"
#include "tests/support/kit_clock.h"
#include "tests/support/local_screen.h"

namespace {

std::string pad(std::string s, size_t n) {
    s.resize(n, ' ');
    return s;
}
std::string image_text(int offset, int n) {
    return std::string(reinterpret_cast<char*>(pcboard_image) + offset, n);
}

class StatusLine : public ::testing::Test {
   protected:
    void SetUp() override {
        platform_start();
        kit_clock_set(22, 45, 7);
        local_caller_start();
        strcpy(caller.city, "DALLAS");
        strcpy(caller.connect_speed, "2400");
        strcpy(caller.dte_speed, "19200");
        strcpy(caller.security_text, "20");
        caller.user_number = 5;
        door_record_start();
        strcpy(start_date, "12/20/26");
        memset(pcboard_image, ' ', sizeof pcboard_image);
        memcpy(pcboard_image, "-1 0 0 0 ", 9);
        local_mode = 0;
        status_mode = 1;
        alarm_silenced = 0;
        status_line_busy = 0;
        status_refresh_request = 0;
        VideoScreen* s = platform_screen();
        memset(s->chars, '.', sizeof s->chars);
        memset(s->attrs, 0x07, sizeof s->attrs);
        door_set_attribute(0x1E);
        door_local_gotoxy(5, 10);
    }
    void TearDown() override {
        platform_set_clock(nullptr);
        door_prompts = door_default_prompts;
        door_leaving = 0;
        local_display = 1;
    }
    // What door_init does: clear the status rows, then draw view 1.
    void draw_fresh() {
        door_status_clear();
        door_status_refresh();
    }
};

// ---------------------------------------------------------------- view 1

TEST_F(StatusLine, CallerViewRowsByKind) {
    struct Case {
        const char* name;
        DropKind kind;
        uint16_t error_correcting;
        uint16_t local;
        const char* speed;
        uint16_t user_number;
        const char* city;
        const char* node;
        uint16_t alarm, bell, printer;
        const char* row24_text;  // after the node field, before the padding
        const char* row25_text;  // from column 1, before the padding to 45
    };
    const Case cases[] = {
        {"door.sys caller", DropKind::door_sys, 0, 0, "2400", 5, "DALLAS", "1", 0, 0, 0,
         "(2400) JOHN SMITH - DALLAS", "12/20/26  Sec=20          "},
        {"error-correcting remote", DropKind::door_sys, 1, 0, "2400", 5, "DALLAS", "1", 0, 0, 0,
         "(2400E) JOHN SMITH - DALLAS", "12/20/26  Sec=20          "},
        {"error-correcting local", DropKind::door_sys, 1, 1, "Local", 5, "DALLAS", "1", 0, 0, 0,
         "(Local) JOHN SMITH - DALLAS", "12/20/26  Sec=20          "},
        {"user number 1 is the sysop", DropKind::door_sys, 0, 0, "2400", 1, "DALLAS", "1", 0, 0, 0,
         "(2400) SYSOP - DALLAS", "12/20/26  Sec=20          "},
        {"door32.sys like door.sys", DropKind::door32, 0, 0, "11520", 5, "", "3", 1, 1, 1,
         "(11520) JOHN SMITH", "12/20/26  Sec=20          "},
        {"no town", DropKind::callinfo, 0, 0, "2400", 5, "", "1", 0, 0, 0, "(2400) JOHN SMITH",
         "12/20/26  Sec=20          "},
        {"dorinfo shows security, no marks", DropKind::dorinfo, 0, 0, "2400", 5, "DALLAS", "3 ", 1, 1, 1,
         "(2400) JOHN SMITH - DALLAS", "12/20/26  Sec=20          "},
        {"generic.sys: no speed, no security, marks", DropKind::generic_sys, 0, 0, "2400", 5, "DALLAS", "1",
         1, 1, 1, "JOHN SMITH - DALLAS", "12/20/26          (A)(B)(P)"},
        {"pcboard: marks of the toggles that are on", DropKind::pcboard, 0, 0, "9600", 5, "DALLAS", "12", 1,
         0, 1, "(9600) JOHN SMITH - DALLAS", "12/20/26          (A)(P)"},
        {"old pcboard, node left at two spaces", DropKind::pcboard_old, 0, 0, "2400", 5, "DALLAS", "  ", 0, 1,
         0, "(2400) JOHN SMITH - DALLAS", "12/20/26          (B)"},
    };
    for (const Case& c : cases) {
        SetUp();
        drop_kind = c.kind;
        caller.error_correcting = c.error_correcting;
        local_mode = c.local;
        strcpy(caller.connect_speed, c.speed);
        caller.user_number = c.user_number;
        strcpy(caller.city, c.city);
        strcpy(caller.node_text, c.node);
        caller.caller_alarm_on = c.alarm;
        caller.page_bell_on = c.bell;
        caller.printer_on = c.printer;
        draw_fresh();

        std::string node_field = std::string(c.node) + " ";
        std::string row24 = pad(node_field + c.row24_text, 68) + "22:45 22:30 ";
        EXPECT_EQ(row_text(24), row24) << c.name;
        std::string row25 = pad(pad(c.row25_text, 45) + "ALT-H=Help", 67) + "-=Glyphora=- ";
        EXPECT_EQ(row_text(25), row25) << c.name;

        bool plain_node = c.kind == DropKind::pcboard_old || c.kind == DropKind::generic_sys;
        for (int col = 1; col <= 80; col++) {
            uint8_t want = col <= int(node_field.size()) && !plain_node ? 0x0B : 0x70;
            EXPECT_EQ(attr_at(24, col), want) << c.name << " row 24 column " << col;
            EXPECT_EQ(attr_at(25, col), 0x70) << c.name << " row 25 column " << col;
        }
        // The caller's rows are left alone, and so are the cursor and colour.
        EXPECT_EQ(row_text(23), std::string(80, '.')) << c.name;
        EXPECT_EQ(door_local_row(), 5) << c.name;
        EXPECT_EQ(door_local_column(), 10) << c.name;
        EXPECT_EQ(door_get_attribute(), 0x1E) << c.name;
        EXPECT_EQ(status_line_busy.load(), 0) << c.name;
    }
}

TEST_F(StatusLine, DoorSysExampleColumns) {
    draw_fresh();
    EXPECT_EQ(cells(24, 1, 2), "1 ");
    EXPECT_EQ(cells(24, 3, 7), "(2400) ");
    EXPECT_EQ(cells(24, 69, 5), "22:45");
    EXPECT_EQ(cells(24, 75, 5), "22:30");
    EXPECT_EQ(cells(25, 46, 10), "ALT-H=Help");
    EXPECT_EQ(cells(25, 68, 12), "-=Glyphora=-");
}

TEST_F(StatusLine, LongestFieldsStayOnTheirRows) {
    strcpy(caller.full_name, "ABCDEFGHIJKLMNOPQRSTUVWXY");  // 25
    strcpy(caller.city, "ABCDEFGHIJKLMNOPQRSTUVWX");        // 24
    strcpy(caller.connect_speed, "38400");
    strcpy(caller.security_text, "32767");
    strcpy(caller.node_text, "99");
    caller.error_correcting = 1;
    draw_fresh();
    EXPECT_EQ(cells(24, 1, 12), "99 (38400E) ");
    EXPECT_EQ(cells(24, 69, 12), "22:45 22:30 ");
    EXPECT_EQ(cells(25, 1, 19), "12/20/26  Sec=32767");
    EXPECT_EQ(cells(25, 68, 12), "-=Glyphora=-");
}

TEST_F(StatusLine, ControlBytesInDropFileTextsStayInTheirCells) {
    // A lone LF is an ordinary character of a DOOR.SYS line.
    strcpy(caller.full_name, "JOHN\nSMITH\x07");
    strcpy(caller.city, "\rDALLAS\x08");
    strcpy(caller.dte_speed, "\n\n");
    draw_fresh();
    EXPECT_EQ(row_text(24), pad("1 (2400) JOHN\nSMITH\x07 - \rDALLAS\x08", 68) + "22:45 22:30 ");
    EXPECT_EQ(cells(25, 46, 10), "ALT-H=Help");
    for (int row = 1; row <= 23; row++) EXPECT_EQ(row_text(row), std::string(80, '.')) << "row " << row;
    door_hot_key(0x2300);
    door_hot_key(0x2300);
    EXPECT_EQ(cells(24, 1, 18), "1  DTE Baud: \n\n   ");
    for (int row = 1; row <= 23; row++) EXPECT_EQ(row_text(row), std::string(80, '.')) << "row " << row;
    EXPECT_EQ(door_local_row(), 5);
}

TEST_F(StatusLine, OverlongTitleNeverScrollsTheScreen) {
    static const char kLong[] =
        "0123456789012345678901234567890123456789012345678901234567890123456789012345678901234567";
    door_status_title = kLong;
    draw_fresh();
    EXPECT_EQ(row_text(1), std::string(80, '.'));
    EXPECT_EQ(cells(24, 1, 2), "1 ");
    EXPECT_EQ(door_local_row(), 5);
}

TEST_F(StatusLine, EmptyNodeTextHasNoNodeField) {
    caller.node_text[0] = '\0';
    draw_fresh();
    EXPECT_EQ(row_text(24), pad("(2400) JOHN SMITH - DALLAS", 67) + "22:45 22:30  ");
}

TEST_F(StatusLine, DoorSysFileExample) {
    struct Case {
        const char* name;
        const char* screen;  // line 6
    };
    const Case cases[] = {{"display on", "Y"}, {"display off until F9", "N"}};
    for (const Case& c : cases) {
        SetUp();
        char path[] = "/tmp/glystatusXXXXXX";
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        // The example caller in the short 31-line form, read by the DOOR.SYS reader.
        std::string text = drop_door_sys({.changes = {{6, c.screen}}, .count = 31});
        ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
        close(fd);
        caller = CallerRecord{};
        drop_kind = DropKind::door_sys;
        ASSERT_EQ(door_read_door_sys(path), 0) << c.name;
        unlink(path);
        draw_fresh();

        std::string row24 = pad("1 (2400) JOHN SMITH - DALLAS", 68) + "22:45 22:45 ";
        std::string row25 = pad(pad("12/20/26  Sec=20", 45) + "ALT-H=Help", 67) + "-=Glyphora=- ";
        if (c.screen[0] == 'N') {
            EXPECT_EQ(local_display.load(), 0) << c.name;
            EXPECT_EQ(row_text(24), std::string(80, '.')) << c.name;
            ASSERT_EQ(door_hot_key(0x4300), 1) << c.name;
            EXPECT_EQ(cells(1, 1, 17), "Screen Display On") << c.name;
        }
        EXPECT_EQ(row_text(24), row24) << c.name;
        EXPECT_EQ(row_text(25), row25) << c.name;
    }
}

// ---------------------------------------------------------------- views 2, 3, refresh

TEST_F(StatusLine, AltHCyclesThroughTheThreeViews) {
    strcpy(caller.connect_speed, "Local");
    local_mode = 1;
    draw_fresh();
    std::string view1_top = row_text(24), view1_bottom = row_text(25);

    ASSERT_EQ(door_hot_key(0x2300), 1);
    EXPECT_EQ(status_mode, 2);
    // The clear before the help blanks what view 1 had drawn.
    EXPECT_EQ(row_text(24), pad("1  Alt ->  N=Next X=DOS H=Com port status", 80));
    EXPECT_EQ(row_text(25),
              pad("   F3=Print F4=Page F5=Shell F7=CallAlarm F8=Exit Door F9=Screen F10=Chat", 80));
    EXPECT_EQ(attr_at(24, 1), 0x0B);
    EXPECT_EQ(attr_at(24, 80), 0x70);

    ASSERT_EQ(door_hot_key(0x2300), 1);
    EXPECT_EQ(status_mode, 3);
    EXPECT_EQ(cells(24, 1, 31), "1  DTE Baud: 19200  ErrCorr: No");
    EXPECT_EQ(cells(25, 1, 3), "   ");
    EXPECT_EQ(cells(25, 3, 17), " Carrier : Local ");
    EXPECT_EQ(cells(25, 20, 13), " Uart   : N/A");
    std::string cts = cells(24, 50, 14), dsr = cells(25, 50, 14);
    // The digits show what the modem status read just before the draw left.
    std::string want_cts = " CTS: 0 DCD: 0", want_dsr = " DSR: 0 DTR: 0";
    want_cts[6] = serial_port.cts_lost ? '0' : '1';
    want_cts[13] = serial_port.dcd_present ? '1' : '0';
    want_dsr[6] = serial_port.dsr_present ? '1' : '0';
    want_dsr[13] = serial_port.dtr_raised ? '1' : '0';
    EXPECT_EQ(cts, want_cts);
    EXPECT_EQ(dsr, want_dsr);

    ASSERT_EQ(door_hot_key(0x2300), 1);
    EXPECT_EQ(status_mode, 1);
    EXPECT_EQ(row_text(24), view1_top);
    EXPECT_EQ(row_text(25), view1_bottom);
    EXPECT_EQ(door_local_row(), 5);
    EXPECT_EQ(door_local_column(), 10);
}

TEST_F(StatusLine, PortViewUartAndAlerts) {
    struct Case {
        const char* name;
        const char* speed;
        uint16_t fifo_burst;
        uint16_t error_correcting;
        uint8_t xoff_held;
        uint16_t tx_overflow;
        const char* uart;
    };
    const Case cases[] = {
        {"8250", "2400", 1, 0, 0, 0, "8250/16450"},
        {"16550A", "14400", 15, 1, 0, 0, "16550A FIFO enabled"},
        {"held by XOFF", "2400", 1, 0, 1, 0, "8250/16450"},
        {"ring full", "2400", 15, 0, 0, 1, "16550A FIFO enabled"},
    };
    for (const Case& c : cases) {
        SetUp();
        strcpy(caller.connect_speed, c.speed);
        serial_port.fifo_burst = c.fifo_burst;
        serial_port.xoff_held = c.xoff_held;
        serial_port.tx_overflow = c.tx_overflow;
        caller.error_correcting = c.error_correcting;
        draw_fresh();
        door_hot_key(0x2300);
        door_hot_key(0x2300);
        EXPECT_EQ(cells(24, 20, 13), c.error_correcting ? " ErrCorr: Yes" : " ErrCorr: No ") << c.name;
        EXPECT_EQ(cells(25, 20, 10 + int(strlen(c.uart))), std::string(" Uart   : ") + c.uart) << c.name;
        EXPECT_EQ(cells(25, 67, 4), c.xoff_held ? "FLOW" : "    ") << c.name;
        EXPECT_EQ(attr_at(25, 67), c.xoff_held ? 0xF0 : 0x70) << c.name;
        EXPECT_EQ(cells(24, 67, 11), c.tx_overflow ? "TQUEUE FULL" : "           ") << c.name;
        EXPECT_EQ(attr_at(24, 77), c.tx_overflow ? 0xF0 : 0x70) << c.name;
    }
    serial_port.fifo_burst = 1;
    serial_port.xoff_held = 0;
    serial_port.tx_overflow = 0;
}

TEST_F(StatusLine, RefreshReturnsToTheCallerView) {
    draw_fresh();
    std::string view1 = row_text(24);
    for (int presses : {1, 2}) {
        for (int i = 0; i < presses; i++) door_hot_key(0x2300);
        ASSERT_EQ(status_mode, presses + 1);
        status_refresh_request = 1;
        door_status_refresh();
        EXPECT_EQ(status_mode, 1) << presses;
        EXPECT_EQ(row_text(24), view1) << presses;
        EXPECT_EQ(status_refresh_request.load(), 0) << presses;
    }
}

TEST_F(StatusLine, NothingIsDrawnWhileBusyOrWithTheDisplayOff) {
    struct Case {
        const char* name;
        uint16_t busy;
        uint16_t display;
    };
    const Case cases[] = {{"draw in progress", 1, 1}, {"display off", 0, 0}};
    for (const Case& c : cases) {
        SetUp();
        status_line_busy = c.busy;
        local_display = c.display;
        status_refresh_request = 1;
        door_status_refresh();
        EXPECT_EQ(status_refresh_request.load(), 0) << c.name;
        door_status_clear();
        EXPECT_EQ(door_hot_key(0x2300), 1) << c.name;  // handled even when nothing can be drawn
        EXPECT_EQ(status_mode, 1) << c.name;
        EXPECT_EQ(row_text(24), std::string(80, '.')) << c.name;
        EXPECT_EQ(row_text(25), std::string(80, '.')) << c.name;
    }
}

// ---------------------------------------------------------------- hot keys

TEST_F(StatusLine, ToggleKeysAreLeftToTheApplicationForDoorSysAndCallinfo) {
    struct Case {
        DropKind kind;
        const char* name;
        int handled;
    };
    const Case kinds[] = {
        {DropKind::door_sys, "door.sys", 0}, {DropKind::callinfo, "callinfo", 0},
        {DropKind::pcboard, "pcboard", 1},   {DropKind::pcboard_old, "pcboard old", 1},
        {DropKind::dorinfo, "dorinfo", 1},   {DropKind::generic_sys, "generic.sys", 1},
        {DropKind::door32, "door32.sys", 0},
    };
    const uint16_t toggle_keys[] = {0x3D00, 0x3E00, 0x4100, 0x3100, 0x2D00};
    for (const Case& k : kinds) {
        for (uint16_t key : toggle_keys) {
            SetUp();
            drop_kind = k.kind;
            EXPECT_EQ(door_hot_key(key), k.handled) << k.name << " key " << std::hex << key;
        }
        // Keys of no sysop function always reach the application.
        for (uint16_t key : {uint16_t(0x3B00), uint16_t(0x3C00), uint16_t(0x4000), uint16_t(0x4800),
                             uint16_t(0x5000), uint16_t(0x1000)}) {
            drop_kind = k.kind;
            EXPECT_EQ(door_hot_key(key), 0) << k.name << " key " << std::hex << key;
        }
        drop_kind = k.kind;
        EXPECT_EQ(door_hot_key(0x2300), 1) << k.name << " Alt-H";
        EXPECT_EQ(door_hot_key(0x3F00), 1) << k.name << " F5";
    }
}

TEST_F(StatusLine, DoorSysToggleKeysReachThePollAsExtendedKeys) {
    for (uint16_t key :
         {uint16_t(0x3D00), uint16_t(0x3E00), uint16_t(0x4100), uint16_t(0x3100), uint16_t(0x2D00)}) {
        platform_key_push(key);
        uint16_t got = 0;
        for (int i = 0; i < 100 && got == 0; i++) got = door_poll_key();
        EXPECT_EQ(got, key) << std::hex << key;
        EXPECT_EQ(extended_key, key) << std::hex << key;
        EXPECT_EQ(caller.printer_on + caller.page_bell_on + caller.caller_alarm_on, 0);
    }
}

TEST_F(StatusLine, ConsoleTogglesFlipMarksAndImage) {
    struct Case {
        const char* name;
        uint16_t key;
        uint16_t CallerRecord::*field;
        int offset;
        const char* mark;
        int mark_col;
    };
    const Case cases[] = {
        {"F3 printer", 0x3D00, &CallerRecord::printer_on, 2, "(P)", 19},
        {"F4 page bell", 0x3E00, &CallerRecord::page_bell_on, 4, "(B)", 19},
        {"F7 caller alarm", 0x4100, &CallerRecord::caller_alarm_on, 6, "(A)", 19},
    };
    for (const Case& c : cases) {
        SetUp();
        drop_kind = DropKind::pcboard;
        draw_fresh();
        ASSERT_EQ(door_hot_key(c.key), 1) << c.name;
        EXPECT_EQ(caller.*c.field, 1) << c.name;
        EXPECT_EQ(image_text(c.offset, 2), "-1") << c.name;
        EXPECT_EQ(cells(25, c.mark_col, 3), c.mark) << c.name;
        EXPECT_EQ(alarm_silenced, c.offset == 6 ? 1 : 0) << c.name;

        ASSERT_EQ(door_hot_key(c.key), 1) << c.name;
        EXPECT_EQ(caller.*c.field, 0) << c.name;
        EXPECT_EQ(image_text(c.offset, 2), " 0") << c.name;
        EXPECT_EQ(cells(25, c.mark_col, 3), "   ") << c.name;
        EXPECT_EQ(alarm_silenced, 0) << c.name;
    }
}

TEST_F(StatusLine, TogglesWithoutAnImageLeaveItAlone) {
    drop_kind = DropKind::generic_sys;
    draw_fresh();
    ASSERT_EQ(door_hot_key(0x3D00), 1);
    EXPECT_EQ(caller.printer_on, 1);
    EXPECT_EQ(image_text(0, 9), "-1 0 0 0 ");
    EXPECT_EQ(cells(25, 19, 3), "(P)");
}

TEST_F(StatusLine, SysopNextFlagWithPcboard) {
    drop_kind = DropKind::pcboard;
    draw_fresh();
    EXPECT_EQ(cells(24, 74, 1), " ");
    EXPECT_EQ(attr_at(24, 74), 0x70);

    struct Step {
        uint16_t key;
        char flag;
    };
    const Step steps[] = {{0x3100, 'N'}, {0x3100, ' '}, {0x3100, 'N'},
                          {0x2D00, 'X'}, {0x2D00, ' '}, {0x2D00, 'X'}};
    int n = 0;
    for (const Step& s : steps) {
        n++;
        ASSERT_EQ(door_hot_key(s.key), 1) << "step " << n;
        EXPECT_EQ(pcboard_image[8], uint8_t(s.flag)) << "step " << n;
        EXPECT_EQ(cells(24, 74, 1), std::string(1, s.flag)) << "step " << n;
        EXPECT_EQ(attr_at(24, 74), s.flag == ' ' ? 0x70 : 0xF0) << "step " << n;
        EXPECT_EQ(status_mode, 1) << "step " << n;
        EXPECT_EQ(door_local_row(), 5) << "step " << n;
    }
    // A refresh shows the stored flag; it does not toggle again.
    door_status_refresh();
    EXPECT_EQ(pcboard_image[8], 'X');
    EXPECT_EQ(cells(24, 74, 1), "X");
    EXPECT_EQ(attr_at(24, 74), 0xF0);
    EXPECT_EQ(cells(24, 69, 5), "22:45");
    EXPECT_EQ(cells(24, 75, 5), "22:30");
}

TEST_F(StatusLine, SysopNextTakesNoEffectWithoutPcboardOrDisplay) {
    struct Case {
        const char* name;
        DropKind kind;
        uint16_t display;
    };
    const Case cases[] = {
        {"dorinfo", DropKind::dorinfo, 1},
        {"generic.sys", DropKind::generic_sys, 1},
        {"pcboard, display off", DropKind::pcboard, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        drop_kind = c.kind;
        draw_fresh();
        std::string before = row_text(24);
        local_display = c.display;
        EXPECT_EQ(door_hot_key(0x3100), 1) << c.name;
        EXPECT_EQ(pcboard_image[8], ' ') << c.name;
        EXPECT_EQ(row_text(24), before) << c.name;
    }
}

TEST_F(StatusLine, ScreenKeyTwice) {
    drop_kind = DropKind::pcboard;
    draw_fresh();

    ASSERT_EQ(door_hot_key(0x4300), 1);
    EXPECT_EQ(local_display.load(), 0);
    EXPECT_EQ(image_text(0, 2), " 0");
    for (int row = 1; row <= 25; row++) {
        EXPECT_EQ(row_text(row), std::string(80, ' ')) << "row " << row;
        EXPECT_EQ(attr_at(row, 1), 0x07) << "row " << row;
    }
    EXPECT_EQ(door_local_row(), 1);
    EXPECT_EQ(door_local_column(), 1);
    // No status line while the display is off.
    door_status_refresh();
    EXPECT_EQ(row_text(24), std::string(80, ' '));

    ASSERT_EQ(door_hot_key(0x4300), 1);
    EXPECT_EQ(local_display.load(), 1);
    EXPECT_EQ(image_text(0, 2), "-1");
    EXPECT_EQ(cells(1, 1, 18), "Screen Display On ");
    EXPECT_EQ(cells(24, 1, 28), "1 (2400) JOHN SMITH - DALLAS");
    EXPECT_EQ(cells(25, 46, 10), "ALT-H=Help");
    EXPECT_EQ(window_bottom, 22);
    EXPECT_EQ(door_local_row(), 1);
    EXPECT_EQ(door_local_column(), 18);
}

TEST_F(StatusLine, ExitKeyEndsTheDoorDuringAWait) {
    platform_key_push(0x4200);
    EXPECT_EQ(door_get_key(), 1);
    EXPECT_EQ(door_leaving.load(), 1);
    EXPECT_EQ(leaving_reason.load(), 3);
}

TEST_F(StatusLine, ShellKeyWithoutASysopTerminalDoesNothing) {
    if (platform_console_present()) GTEST_SKIP() << "a sysop terminal is attached";
    draw_fresh();
    door_hot_key(0x2300);
    screen_disturbed = 0;
    EXPECT_EQ(door_hot_key(0x3F00), 1);
    EXPECT_EQ(screen_disturbed.load(), 0);
    EXPECT_EQ(status_mode, 2);
    EXPECT_EQ(row_text(1), std::string(80, '.'));
}

}  // namespace
