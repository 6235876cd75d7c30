// The sysop's record editor ("%" in the main menu): one ANSI.DAT record at a
// time on a two-box screen, its fields changed in place, stepping and jumping
// between records, a text-file view, and the doors to validation, insert and
// delete (maintenance.cpp).
//
// Conventions:
// - Rows and columns are 1-based (door_goto); the screen uses rows 1 to 17,
//   the question box rows 14 to 16 at columns 1 to 19, pop-up boxes rows 18
//   to 20.  Texts are CP437 bytes sent exactly as they stand.
// - The record at index i starts at byte i * 111.  Only whole records are
//   read, and a move never lands on an index the file holds no record for,
//   so an edit can never write past the end of the file (a hole of zeroed
//   records) when the last record's number text does not match the count.
// - Every write of a field holds the gallery-wide lock, re-reads the record
//   and changes only that field: another node may have counted a download
//   into it since it was shown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "transfers/transfers.h"

EditorState editor = {};

namespace {

const char kDataFile[] = "ANSI.DAT";
// The sysop's local screen only: the record's place, counted as art numbers.
const char kFieldNotWritten[] = "Glyphora: record %u of ANSI.DAT could not be written (disk full?).\r\n";
constexpr long kRecordBytes = long(sizeof(GalleryRecord));

// --- colours of the screen
const char kFrame[] = "\x1b[0;34m";
const char kLabel[] = "\x1b[1;33m";
const char kUpperBracket[] = "\x1b[0;35m";
const char kUpperLetter[] = "\x1b[1;35m";
const char kLowerBracket[] = "\x1b[0;36m";
const char kLowerLetter[] = "\x1b[1;36m";
const char kCommandText[] = "\x1b[1;34m";

// --- box characters (CP437 double lines)
constexpr char kTopLeft = '\xc9', kTopRight = '\xbb', kBottomLeft = '\xc8', kBottomRight = '\xbc';
constexpr char kHorizontal = '\xcd', kVertical = '\xba';
constexpr char kTeeDown = '\xcb', kTeeUp = '\xca', kTeeRight = '\xcc', kTeeLeft = '\xb9';

struct Label {
    int row;
    const char* text;
};
const Label kLabels[] = {
    {.row = 2, .text = "ANSi Number:"},
    {.row = 4, .text = "Original Filename:"},
    {.row = 6, .text = "Number of downloads:"},
    {.row = 8, .text = "U/L by:"},
    {.row = 10, .text = "Desc:"},
    {.row = 12, .text = "Command: "},
};
constexpr int kLabelColumn = 3;

// A command of the upper box whose text goes out in two pieces: the second
// after a line end, a cursor-up and a move right that puts it after the first
// (one cell further when `gap`).
struct SplitCommand {
    int row;
    char letter;
    const char* first;
    const char* second;
    bool gap;
};
const SplitCommand kSplitCommands[] = {
    {.row = 2, .letter = 'A', .first = "Modify origin", .second = "al filename", .gap = false},
    {.row = 3, .letter = 'B', .first = "Modify numb", .second = "er of downloads", .gap = false},
    {.row = 4, .letter = 'C', .first = "Modify", .second = "uploader", .gap = true},
    {.row = 5, .letter = 'D', .first = "Modify desc", .second = "ription", .gap = false},
    {.row = 6, .letter = 'E', .first = "Inser", .second = "t ANSi record", .gap = false},
};
constexpr int kCommandColumn = 38;

struct Command {
    int row;
    int column;
    char letter;
    const char* text;
    bool lower;  // the lower box's colours
};
const Command kCommands[] = {
    {.row = 7, .column = kCommandColumn, .letter = ']', .text = "Next record", .lower = false},
    {.row = 8, .column = kCommandColumn, .letter = '[', .text = "Previous record", .lower = false},
    {.row = 14, .column = 22, .letter = 'F', .text = "Delete record & file", .lower = true},
    {.row = 14, .column = 47, .letter = 'G', .text = "Validate files", .lower = true},
    {.row = 15, .column = 22, .letter = 'H', .text = "View a text file", .lower = true},
    {.row = 15, .column = 47, .letter = 'J', .text = "Jump to another ANSi record", .lower = true},
    {.row = 16, .column = 36, .letter = 'Q', .text = "Quit back to Main Menu", .lower = true},
};

// --- where the values stand
struct ValueArea {
    int row;
    int column;
    int blanks;  // before another record is shown
};
const ValueArea kValueAreas[] = {
    {.row = 2, .column = 16, .blanks = 20}, {.row = 4, .column = 22, .blanks = 13},
    {.row = 6, .column = 24, .blanks = 9},  {.row = 8, .column = 11, .blanks = 25},
    {.row = 10, .column = 9, .blanks = 64},
};
constexpr int kKeyRow = 12, kKeyColumn = 13;

enum class Field : uint8_t { upload_name, downloads, uploader, description };
struct FieldSpec {
    int row;
    int column;
    int blanks;  // before the input
    int length;  // door_input's limit
};
const FieldSpec kFields[] = {
    {.row = 4, .column = 22, .blanks = 14, .length = 12},
    {.row = 6, .column = 24, .blanks = 9, .length = 5},
    {.row = 8, .column = 11, .blanks = 25, .length = 25},
    {.row = 10, .column = 9, .blanks = 64, .length = 64},
};

// --- texts
const char kNumberLine[] = "\x1b[0;1;37m %s \x1b[0;0;37mof \x1b[0;1;37m%u\x1b[0m";
const char kInsertQuestion[] = "\x1b[1;33mInsert [Y/N/Q]:";
const char kDeleteQuestion[] = "\x1b[1;33mDelete [Y/N/Q]:";
const char kFileTitle[] = "Enter filename:";
const char kJumpText[] = "Jump to which number: ";

constexpr int kAnswerYes = 0, kAnswerQuit = 2;

std::string repeat(char c, int n) { return std::string(size_t(n > 0 ? n : 0), c); }

void blanks_at(int row, int column, int n) {
    door_goto(row, column);
    door_puts(repeat(' ', n).c_str());
}

// One row of frame: `left`, `fill` up to (not including) each join column,
// the join characters, and `right` at column 79.
void frame_row(int row, char left, char fill, char right,
               std::initializer_list<std::pair<int, char>> joins = {}) {
    std::string line(1, left);
    for (const auto& [column, join] : joins) {
        line += repeat(fill, column - 1 - int(line.size()));
        line += join;
    }
    line += repeat(fill, 78 - int(line.size()));
    line += right;
    door_goto(row, 1);
    door_puts_ansi(kFrame);
    door_puts(line.c_str());
}

void bar_at(int row, int column) {
    door_goto(row, column);
    door_puts_ansi(kFrame);
    door_putc(uint8_t(kVertical));
}

void draw_frames() {
    frame_row(1, kTopLeft, kHorizontal, kTopRight, {{36, kTeeDown}});
    for (int row = 2; row <= 8; row++) {
        if (row % 2 == 1) {
            // A separator of the left cell only: the right cell goes on.
            door_goto(row, 1);
            door_puts_ansi(kFrame);
            door_puts((kTeeRight + repeat(kHorizontal, 34) + kTeeLeft).c_str());
            bar_at(row, 79);
        } else {
            bar_at(row, 1);
            bar_at(row, 36);
            bar_at(row, 79);
        }
    }
    frame_row(9, kTeeRight, kHorizontal, kTeeLeft, {{36, kTeeUp}});
    bar_at(10, 1);
    bar_at(10, 79);
    frame_row(11, kTeeRight, kHorizontal, kTeeLeft);
    bar_at(12, 1);
    bar_at(12, 79);
    frame_row(13, kBottomLeft, kHorizontal, kTeeLeft, {{20, kTeeDown}});
    for (int row = 14; row <= 16; row++) {
        bar_at(row, 20);
        bar_at(row, 79);
    }
    door_goto(17, 20);
    door_puts_ansi(kFrame);
    door_puts((kBottomLeft + repeat(kHorizontal, 58) + kBottomRight).c_str());
}

void put_command_letter(char letter, bool lower) {
    char text[64];
    std::snprintf(text, sizeof text, "%s[%s%c%s] %s", lower ? kLowerBracket : kUpperBracket,
                  lower ? kLowerLetter : kUpperLetter, letter, lower ? kLowerBracket : kUpperBracket,
                  kCommandText);
    door_puts_ansi(text);
}

void draw_screen() {
    draw_frames();
    for (const Label& l : kLabels) {
        door_goto(l.row, kLabelColumn);
        door_puts_ansi(kLabel);
        door_puts(l.text);
    }
    door_goto(kKeyRow, kKeyColumn - 1);
    door_puts_ansi(kLabel);
    door_puts("[ ]");
    for (const SplitCommand& c : kSplitCommands) {
        door_goto(c.row, kCommandColumn);
        put_command_letter(c.letter, false);
        door_puts(c.first);
        // "[X] " is four cells; the move counts from column 1.
        int right = kCommandColumn + 4 + int(std::strlen(c.first)) - 1 + (c.gap ? 1 : 0);
        char move[24];
        std::snprintf(move, sizeof move, "\r\n\x1b[A\x1b[%dC", right);
        door_puts_ansi(move);
        door_puts(c.second);
    }
    for (const Command& c : kCommands) {
        door_goto(c.row, c.column);
        put_command_letter(c.letter, c.lower);
        door_puts(c.text);
    }
}

void show_values() {
    char text[66];
    gallery_shown_text(text, editor.record.number, sizeof editor.record.number);
    door_goto(2, 15);
    gallery_printf(kNumberLine, text, unsigned(editor.last_number));
    door_color(15);
    door_goto(4, 22);
    gallery_shown_text(text, editor.record.upload_name, sizeof editor.record.upload_name);
    door_puts(text);
    door_goto(6, 24);
    gallery_printf("%d", int(int16_t(editor.record.downloads)));
    door_goto(8, 11);
    gallery_shown_text(text, editor.record.uploader, sizeof editor.record.uploader);
    door_puts(text);
    door_goto(10, 9);
    gallery_shown_text(text, editor.record.description, sizeof editor.record.description);
    door_puts(text);
    gallery_editor_key_field();
}

void redraw() {
    door_cls();
    door_color(11);
    draw_screen();
    show_values();
}


bool has_record(int32_t index) { return index >= 0 && index < gallery_editor_record_count(); }

// The last record: the one the last number names, or the file's last one
// when the numbering has gaps and that index lies beyond the file.
int32_t last_index() {
    int32_t by_number = int32_t(editor.last_number) - 2;
    return has_record(by_number) ? by_number : gallery_editor_record_count() - 1;
}

// ANSI.DAT as it is now: a rebuild on another node puts a new file in place
// of the one we hold.  The last number shown stays until our own rewrite.
bool follow_data_file() {
    uint32_t shown_last = editor.last_number;
    gallery_editor_close_data();
    bool open = gallery_editor_open_data();
    editor.last_number = shown_last;
    return open;
}

void move_to(int32_t index) {
    if (index < 0) index = 0;
    editor.current_index = index;
    follow_data_file();
    gallery_editor_read_current();
    gallery_editor_show_record();
}

// ---------------------------------------------------------------- field edits

// The field's whole width is blanked first: a stored value may be shorter
// than what was typed (70000 is kept as 4464) or than what stood there.
void show_field(Field field) {
    const FieldSpec& f = kFields[int(field)];
    char text[66];
    blanks_at(f.row, f.column, f.blanks);
    door_goto(f.row, f.column);
    door_color(15);
    switch (field) {
        case Field::upload_name:
            gallery_shown_text(text, editor.record.upload_name, sizeof editor.record.upload_name);
            door_puts(text);
            break;
        case Field::downloads:
            gallery_printf("%d", int(int16_t(editor.record.downloads)));
            break;
        case Field::uploader:
            gallery_shown_text(text, editor.record.uploader, sizeof editor.record.uploader);
            door_puts(text);
            break;
        case Field::description:
            gallery_shown_text(text, editor.record.description, sizeof editor.record.description);
            door_puts(text);
            break;
    }
    gallery_editor_key_field();
}

void put_text(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::memcpy(field, text, strnlen(text, size - 1));
}

void apply(GalleryRecord& r, Field field, const char* text) {
    switch (field) {
        case Field::upload_name:
            put_text(r.upload_name, sizeof r.upload_name, text);
            break;
        // Five digits may exceed 16 bits (70000 keeps 4464), as they always have.
        case Field::downloads:
            r.downloads = uint16_t(std::strtol(text, nullptr, 10));
            break;
        case Field::uploader:
            put_text(r.uploader, sizeof r.uploader, text);
            break;
        case Field::description:
            put_text(r.description, sizeof r.description, text);
            break;
    }
}

// The record is read again under the lock, from ANSI.DAT as it is now, so
// the write changes nothing but this field.
void store_field(Field field, const char* text) {
    GalleryDataLock lock;
    if (!lock.held) return;
    if (!follow_data_file()) return;
    if (!gallery_editor_read_current()) return;
    apply(editor.record, field, text);
    if (!gallery_write_record(editor.data_file, long(editor.current_index) * kRecordBytes, editor.record))
        gallery_tell_sysop(kFieldNotWritten, unsigned(editor.current_index + 2));
}

void edit_field(Field field) {
    const FieldSpec& f = kFields[int(field)];
    blanks_at(f.row, f.column, f.blanks);
    door_goto(f.row, f.column);
    door_color(15);
    door_input(editor.input, f.length);
    // An input ended by the leaving flag was never confirmed with Enter.
    if (editor.input[0] != '\0' && door_leaving.load() == 0 && has_record(editor.current_index))
        store_field(field, editor.input);
    show_field(field);
}

// ---------------------------------------------------------------- boxes

void question_box(const char* question) {
    door_puts_ansi(kFrame);
    door_goto(14, 1);
    door_puts((kTopLeft + repeat(kHorizontal, 17) + kTopRight).c_str());
    door_goto(15, 1);
    door_puts((kVertical + repeat(' ', 17) + kVertical).c_str());
    door_goto(16, 1);
    door_puts((kBottomLeft + repeat(kHorizontal, 17) + kBottomRight).c_str());
    door_goto(15, 2);
    door_puts_ansi(question);
}

}  // namespace

void gallery_editor_popup_box(int width, const char* title) {
    door_goto(18, 1);
    door_puts_ansi(kFrame);
    std::string top = std::string(1, kTopLeft) + kHorizontal;
    door_puts(top.c_str());
    int used = 2;
    if (title != nullptr) {
        door_puts_ansi(kLabel);
        door_puts(title);
        door_puts_ansi(kFrame);
        used += int(std::strlen(title));
    }
    door_puts((repeat(kHorizontal, width - 1 - used) + kTopRight).c_str());
    door_goto(19, 1);
    door_puts((kVertical + repeat(' ', width - 2) + kVertical).c_str());
    door_goto(20, 1);
    door_puts((kBottomLeft + repeat(kHorizontal, width - 2) + kBottomRight).c_str());
}

namespace {

void view_text_file() {
    gallery_editor_popup_box(79, kFileTitle);
    door_goto(19, 3);
    door_color(15);
    door_input(editor.input, 64);
    if (editor.input[0] != '\0' && dos_is_file(editor.input) && door_leaving.load() == 0) {
        door_cls();
        door_show_file(editor.input);
        door_get_key();
        redraw();
    } else {
        gallery_editor_blank_popups();
    }
    gallery_editor_key_field();
}

void jump() {
    gallery_editor_popup_box(40, nullptr);
    door_goto(19, 4);
    door_puts_ansi(kLabel);
    door_puts(kJumpText);
    door_color(2);
    door_puts(repeat('\xc4', 9).c_str());
    door_goto(19, 26);
    door_color(10);
    door_input(editor.input, 9);
    if (editor.input[0] != '\0') {
        long n = std::strtol(editor.input, nullptr, 10);
        if (n >= 2 && n <= long(editor.last_number) && has_record(int32_t(n - 2))) move_to(int32_t(n - 2));
    }
    gallery_editor_blank_popups();
    gallery_editor_key_field();
}

// One key of the loop; false ends the editor.
bool act(uint16_t key) {
    switch (key) {
        case 'A':
            edit_field(Field::upload_name);
            break;
        case 'B':
            edit_field(Field::downloads);
            break;
        case 'C':
            edit_field(Field::uploader);
            break;
        case 'D':
            edit_field(Field::description);
            gallery_editor_blank_popups();
            gallery_editor_key_field();
            break;
        case 'E': {
            question_box(kInsertQuestion);
            int answer = gallery_ask_ynq();
            if (answer == kAnswerQuit) return false;
            if (answer == kAnswerYes) {
                gallery_insert_record();
                gallery_editor_blank_popups();
            }
            gallery_editor_erase_question();
            gallery_editor_key_field();
            break;
        }
        case 'F': {
            question_box(kDeleteQuestion);
            int answer = gallery_ask_ynq();
            if (answer == kAnswerQuit) return false;
            if (answer == kAnswerYes) gallery_delete_record();
            gallery_editor_erase_question();
            gallery_editor_key_field();
            break;
        }
        case 'G':
            door_cls();
            gallery_validate_uploads();
            redraw();
            break;
        case 'H':
            view_text_file();
            break;
        case 'J':
            jump();
            break;
        case 'Q':
            return false;
        case ']':
            move_to(editor.current_index >= gallery_editor_record_count() - 1 ? 0 : editor.current_index + 1);
            break;
        case '[':
            move_to(editor.current_index - 1 < 0 ? last_index() : editor.current_index - 1);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- the editor's file

bool gallery_editor_open_data() {
    if (editor.data_file >= 0) return true;
    editor.data_file = gallery_open_own(kDataFile, DosAccess::read_write);
    if (editor.data_file < 0) return false;
    editor.last_number = 0;
    int32_t count = gallery_editor_record_count();
    GalleryRecord last{};
    if (count > 0) {
        dos_seek(editor.data_file, long(count - 1) * kRecordBytes, SEEK_SET);
        if (dos_read(editor.data_file, &last, sizeof last) == long(sizeof last)) {
            char text[6];
            gallery_record_text(text, last.number, sizeof last.number);
            editor.last_number = uint32_t(gallery_editor_number_value(text));
        }
    }
    return true;
}

void gallery_editor_close_data() {
    if (editor.data_file >= 0) dos_close(editor.data_file);
    editor.data_file = -1;
}

int32_t gallery_editor_record_count() {
    if (editor.data_file < 0) return 0;
    long size = dos_file_size(editor.data_file);
    return size > 0 ? int32_t(size / kRecordBytes) : 0;
}

bool gallery_editor_read_current() {
    GalleryRecord r{};
    bool whole = false;
    if (has_record(editor.current_index)) {
        dos_seek(editor.data_file, long(editor.current_index) * kRecordBytes, SEEK_SET);
        whole = dos_read(editor.data_file, &r, sizeof r) == long(sizeof r);
    }
    // No record there (the last one was deleted, the file is empty): an empty
    // record is shown rather than one that is gone.
    editor.record = whole ? r : GalleryRecord{};
    return whole;
}

// ---------------------------------------------------------------- screen pieces

void gallery_editor_key_field() { door_goto(kKeyRow, kKeyColumn); }

void gallery_editor_show_record() {
    for (const ValueArea& a : kValueAreas) blanks_at(a.row, a.column, a.blanks);
    show_values();
}

void gallery_editor_erase_question() {
    for (int row = 14; row <= 16; row++) blanks_at(row, 1, 19);
}

void gallery_editor_blank_popups() {
    for (int row = 18; row <= 20; row++) blanks_at(row, 1, 80);
}

// ---------------------------------------------------------------- the editor

void gallery_record_editor() {
    door_cls();
    door_color(11);
    draw_screen();
    if (!dos_is_file(kDataFile)) return;
    editor = EditorState{};
    if (!gallery_editor_open_data()) return;
    editor.current_index = 0;
    gallery_editor_read_current();
    show_values();
    while (door_leaving.load() == 0) {
        uint16_t key = gallery_upper_key(door_poll_key());
        if (screen_disturbed.load() != 0) {
            screen_disturbed.store(0);
            redraw();
        }
        if (key == 0) continue;
        bool go_on = act(key);
        // Pieces are known by their bytes, so one look after each command
        // keeps the index with whatever it moved.
        gallery_scene_sync();
        if (!go_on) break;
    }
    gallery_editor_close_data();
}

long gallery_editor_number_value(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    return v > 0 ? v : 0;
}
