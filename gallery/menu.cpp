// The main menu: its screen, the highlight ring moved with 2/8 and the arrow
// keys, the command letters, the quit question, and the two small routines
// every gallery screen shares ("Press any key" and "Invalid input.").
//
// Conventions: rows and columns are 1-based (door_goto); colours are numbers
// of the kit's colour table; texts are CP437 bytes sent exactly as they stand.
// The door ends through std::exit(0), which runs the gallery's exit handler.
#include <cstdlib>
#include <string>

#include "gallery/gallery.h"
#include "transfers/transfers.h"

namespace {

// --- menu state (run-wide)
struct MenuState {
    // This letter and next_row describe one item and must change together, because the old
    // highlight is wiped by printing this letter at next_row - 1.
    char highlighted = 'S';
    int next_row = 6;     // the row below the highlighted item, 5 .. 11
    // Starts false, so gallery_menu_loop draws on its first pass only when screen_disturbed is
    // set.
    bool redraw = false;  // set by every command but Q
};
MenuState menu;

struct MenuItem {
    char letter;
    int row;
    // The V text is a printf format that takes art_count and brings its own line end; the other
    // texts are sent as they stand.
    const char* text;  // after the bracketed letter
};
// Ring order: the highlight wraps from Q to S and back.
const MenuItem kItems[] = {
    {.letter = 'S', .row = 5, .text = " See Descriptions"},
    {.letter = 'U', .row = 6, .text = " Upload ANSi file(s) to system"},
    {.letter = 'V', .row = 7, .text = " View ANSI [1-%u]\r\n"},
    {.letter = 'O', .row = 8, .text = " Other Information"},
    {.letter = 'D', .row = 9, .text = " Download ANSi file(s) from system"},
    {.letter = 'Q', .row = 10, .text = " Quit back to BBS"},
};
constexpr int kItemCount = int(sizeof kItems / sizeof kItems[0]);

// --- texts
const char kTitle[] = "Glyphora 3.20";
// The block sits in column 1, "Connected at" in columns 50 to 61 and the closing block in column
// 79, level with the end of the 79-wide bar below. The jumps leave gaps that gallery_draw_menu
// fills with the name and the speed.
const char kHeaderLine1[] = "\x1b[0;34m\xdb\x1b[48C\x1b[0;1;37mConnected at\x1b[17C\x1b[0;0;34m\xdb";
const char kHeaderLine2Start[] = "\x1b[0;34m";
// Entries 0 and 2 only set colours, and gallery_draw_menu appends the 32-wide bars to them. Entry
// 1 is a whole row and must stay as wide: 1 + 4 + 22 + 4 + 1 = 32.
const char kNumLockBox[][80] = {
    "\x1b[1;36m",
    "\x1b[46m\xdf\x1b[4C\x1b[40mBe Sure Num Lock is On\x1b[4C\x1b[46m\xdf\x1b[40m",
    "\x1b[42m\x1b[0;36m",
};
const char kAbortBox[][80] = {
    "\x1b[m\x1b[1;32m",
    "\x1b[46m\x1b[42m\xdf\x1b[40mCtrl-K to abort viewing a file\x1b[42m\xdf\x1b[40m",
    "\x1b[42m\x1b[0;32m",
};
const char kSysopBoxTop[] = "\x1b[0;1;31m";
const char kSysopBoxMiddle[] = "\x1b[41m\xdf\x1b[0;31m[\x1b[1m%\x1b[0;31m]\x1b[1mSysop Functions\x1b[41m\xdf\x1b[40m";
const char kSysopBoxBottom[] = "\x1b[41m\x1b[0;31m";
const char kQuitQuestion[] = "                          Are you sure [Y/N]? ";
const char kPauseText[] = "\x1b[24C\x1b[0;34m[\x1b[1mPress any key to continue\x1b[0;34m]";
const char kInvalidInput[] = "Invalid input.\r\n";

constexpr uint16_t kKeyEnter = 13;
constexpr uint16_t kScanDown = 0x5000;
constexpr uint16_t kScanUp = 0x4800;

std::string repeat(char c, int n) { return std::string(size_t(n), c); }

// Matches upper case only, so keys must come through gallery_upper_key first; -1 for a letter that
// is no menu item.
int item_index(char letter) {
    for (int i = 0; i < kItemCount; i++)
        if (kItems[i].letter == letter) return i;
    return -1;
}

[[noreturn]] void end_door() { std::exit(0); }

void run_command(char letter) {
    switch (letter) {
    case 'S': gallery_list_descriptions(); break;
    case 'U': gallery_upload_menu(); break;
    case 'V':
        door_goto(11, 21);
        gallery_view_art();
        break;
    case 'O': gallery_show_information(); break;
    case 'D': gallery_batch_download(); break;
    case 'Q': gallery_confirm_quit(); break;
    default: break;
    }
}

void move_highlight(int step) {
    int from = item_index(menu.highlighted);
    if (from < 0) from = 0;
    // Adding kItemCount keeps the remainder from going negative: up from S is (0 - 1 + 6) % 6 = 5,
    // which is Q, and down from Q is (5 + 1 + 6) % 6 = 0.
    int to = (from + step + kItemCount) % kItemCount;
    // Must come before the two assignments below, which overwrite where the old highlight stands.
    gallery_unhighlight_item(menu.next_row - 1, menu.highlighted);
    menu.highlighted = kItems[to].letter;
    menu.next_row = kItems[to].row + 1;
    gallery_highlight_item(kItems[to].row, menu.highlighted);
}

// One pass of the loop for a polled key.
void handle_key(uint16_t key) {
    if (key == '2' || extended_key == kScanDown) {
        move_highlight(+1);
        return;
    }
    if (key == '8' || extended_key == kScanUp) {
        move_highlight(-1);
        return;
    }
    // A hot key that wrote over the screen makes the next pass redraw; no
    // command runs on a screen the caller cannot see.
    if (screen_disturbed.load() != 0) return;
    if (key == kKeyEnter) {
        // Q is left out because a declined quit returns to this same screen, still drawn.
        if (menu.highlighted != 'Q') menu.redraw = true;
        run_command(menu.highlighted);
        return;
    }
    // The key is used up here even for a caller without sysop_flag, for whom nothing happens.
    if (key == '%') {
        if (sysop_flag != 0) {
            menu.redraw = true;
            gallery_record_editor();
        }
        return;
    }
    // Asked before the item letters, so a key it accepts never reaches them.
    if (gallery_scene_menu_key(key)) {
        menu.redraw = true;
        return;
    }
    // The range check comes before the narrowing to char; without it a key such as 0x0153 would be
    // cut to 0x53 and taken for S.
    int pressed = key < 256 ? item_index(char(key)) : -1;
    if (pressed < 0) return;
    // Only the screen changes here, not the menu state. The redraw resets the state for the other
    // commands, and gallery_confirm_quit sets it to Q itself.
    gallery_unhighlight_item(menu.next_row - 1, menu.highlighted);
    gallery_highlight_item(kItems[pressed].row, kItems[pressed].letter);
    if (kItems[pressed].letter != 'Q') menu.redraw = true;
    run_command(kItems[pressed].letter);
}

}  // namespace

// Changes the state only; the caller has to draw the matching highlight, as gallery_draw_menu
// does.
void gallery_reset_selection() {
    menu.highlighted = 'S';
    menu.next_row = 6;
}

void gallery_highlight_item(int row, char letter) {
    door_color(15);
    door_goto(row, 4);
    gallery_printf("[%c]", letter);
}

void gallery_unhighlight_item(int row, char letter) {
    door_color(3);
    door_goto(row, 4);
    gallery_printf("[%c]", letter);
}

void gallery_draw_menu() {
    colour_enabled = 1;
    door_set_ansi(1);
    door_flush_input();
    if (door_leaving.load() != 0) end_door();
    door_cls();

    door_goto(3, 1);
    door_color(9);
    door_puts(repeat('\xc4', 80).c_str());
    door_goto(3, 30);
    door_color(14);
    door_puts(kTitle);
    // Two line ends lead from row 3 to row 5, where the first item belongs. The loop below relies
    // on this and does not use item.row, so the table's rows 5 to 8 must agree with it.
    door_newline();
    door_newline();

    for (int i = 0; i < 4; i++) {
        const MenuItem& item = kItems[i];
        door_color(3);
        // Three blanks put the bracket in column 4, where the highlight routines print over it.
        gallery_printf("   [%c]", item.letter);
        door_color(11);
        if (item.letter == 'V') {
            gallery_printf(item.text, unsigned(art_count));
        } else {
            door_puts(item.text);
            door_newline();
        }
    }
    door_goto(9, 4);
    door_color(3);
    door_puts("[D]");
    door_color(11);
    door_puts(kItems[4].text);
    door_color(3);
    door_goto(10, 4);
    door_puts("[Q]");
    door_color(11);
    door_puts(kItems[5].text);

    const std::string top = repeat('\xdc', 32), bottom = repeat('\xdf', 32);
    // The boxes fill columns 49 to 80, so each row is placed by door_goto instead of following a
    // line end.
    door_goto(4, 49);
    door_puts_ansi((std::string(kNumLockBox[0]) + top).c_str());
    door_goto(5, 49);
    door_puts_ansi(kNumLockBox[1]);
    door_goto(6, 49);
    door_puts_ansi((std::string(kNumLockBox[2]) + bottom).c_str());
    door_goto(7, 49);
    door_puts_ansi((std::string(kAbortBox[0]) + top + "\x1b[40m").c_str());
    door_goto(8, 49);
    door_puts_ansi(kAbortBox[1]);
    door_goto(9, 49);
    door_puts_ansi((std::string(kAbortBox[2]) + bottom).c_str());

    door_goto(1, 1);
    door_color(14);
    door_puts_ansi(kHeaderLine1);
    door_newline();
    door_puts_ansi((std::string(kHeaderLine2Start) + repeat('\xdf', 79)).c_str());
    door_color(15);
    // Written after the header line so that it lands in its gaps: 47 columns for the name before
    // "Connected at", 16 for the speed before the closing block.
    door_goto(1, 3);
    door_puts(caller.full_name);
    door_goto(1, 63);
    door_puts(caller.connect_speed);
    door_puts_ansi("\x1b[0m");

    if (sysop_flag != 0) {
        door_goto(10, 55);
        door_puts_ansi((std::string(kSysopBoxTop) + repeat('\xdc', 20)).c_str());
        door_goto(11, 55);
        door_puts_ansi(kSysopBoxMiddle);
        door_goto(12, 55);
        door_puts_ansi((std::string(kSysopBoxBottom) + repeat('\xdf', 20)).c_str());
    }

    gallery_scene_draw_menu_item();
    // Every redraw puts the selection back on S, whichever item was highlighted before.
    gallery_reset_selection();
    gallery_highlight_item(5, 'S');
}

// Does not return: once door_leaving is set, the loop stops and the process exits.
void gallery_menu_loop() {
    while (door_leaving.load() == 0) {
        if (menu.redraw || screen_disturbed.load() != 0) {
            gallery_draw_menu();
            menu.redraw = false;
            screen_disturbed.store(0);
        }
        handle_key(gallery_upper_key(door_poll_key()));
    }
    end_door();
}

// Returns only on N. Y or door_leaving ends the process, and other keys are ignored while it keeps
// polling.
void gallery_confirm_quit() {
    door_goto(11, 1);
    door_color(14);
    door_puts(kQuitQuestion);
    for (;;) {
        if (door_leaving.load() != 0) end_door();
        uint16_t key = gallery_upper_key(door_poll_key());
        if (key == 'N') {
            door_puts("No!");
            // 23 is the 20 characters from "Are" to the blank after the question mark, plus the 3
            // of "No!".
            door_backspaces(23);
            // Needed when Q was pressed as a letter: the highlight is on Q by then, but the state
            // still names the old item.
            menu.highlighted = 'Q';
            menu.next_row = 11;
            door_goto(10, 7);
            return;
        }
        if (key == 'Y') {
            door_puts("Yes!");
            door_cls();
            end_door();
        }
    }
}

void gallery_pause() {
    door_color(14);
    if (door_leaving.load() != 0) end_door();
    door_puts_ansi(kPauseText);
    door_get_key();
}

// Unlike gallery_pause, this returns without a word when the door is leaving, so the caller has to
// notice that itself.
void gallery_invalid_input() {
    if (door_leaving.load() != 0) return;
    door_color(12);
    door_puts(kInvalidInput);
}
