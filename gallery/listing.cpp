// The description listing (the menu's S, and "?" in the viewer and the batch
// download): one line per picture from ANSI.DAT, from a start number on, in
// the default form (descriptions) or the extended form (download counts and
// uploaders), paged every 19 lines under an optional header screen.
//
// Conventions: rows and columns are 1-based.  Records are read whole into
// current_record and their texts copied out within their fields, so a record
// without terminators never shows a byte of its neighbour.  The door ends
// through std::exit(0), which runs the gallery's exit handler.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gallery/gallery.h"

uint16_t listing_embedded = 0;
uint16_t listing_extended = 0;

namespace {

// --- texts
const char kStartQuestion[] = "Start Listing at which number? [CR]=All #";
const char* const kFormQuestion[] = {
    "\r\n\x1b[0;31m[\x1b[1mD\x1b[0;31m] \x1b[1mDefault Descriptions \x1b[0;32m[\x1b[1mE\x1b[0;32m] \x1b[1mExt",
    "ended Descriptions ",
    "\x1b[0;36m[\x1b[1mQ\x1b[0;36m] \x1b[1;37mQuit \x1b[0;34m\xc4\x1b[1m[ ]\x1b[0;34m-\x1b[3D",
};
const char kPagePrompt[] =
    "\x1b[0;34m[\x1b[1;37mCR\x1b[0;34m] \x1b[1mContinue \x1b[0;34m[\x1b[1;37mQ\x1b[0;34m] \x1b[1mQuit Viewing "
    "Descriptions";
const char kInformationNumber[] = "    1";
const char kInformationText[] = "   Glyphora Information";
const char* const kHeaderFile[] = {"ANSIDAT.ANS", "ANSIDAT2.ANS"};  // by form
const char kDataFile[] = "ANSI.DAT";

constexpr int kEntryLength = 5;
constexpr uint32_t kLinesPerPage = 19;
constexpr int kCountColumnWidth = 6;

// The entry's value as an unsigned 32-bit number: a minus sign gives a very
// large value, an empty or digit-less entry 0.
uint32_t start_value(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) text++;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + uint32_t(*text++ - '0');
    return negative ? uint32_t(0) - v : v;
}

}  // namespace

void gallery_print_listing_line() {
    char number[sizeof current_record.number + 1];
    gallery_shown_text(number, current_record.number, sizeof current_record.number);
    door_color(15);
    gallery_printf("%5s   ", number);
    if (listing_extended == 0) {
        char description[sizeof current_record.description + 1];
        gallery_shown_text(description, current_record.description, sizeof current_record.description);
        door_color(14);
        gallery_printf("%s\r\n", description);
        return;
    }
    char count[8];
    int width = std::snprintf(count, sizeof count, "%d", int(int16_t(current_record.downloads)));
    door_color(9);
    gallery_printf("%s", count);
    door_color(14);
    for (int i = width; i < kCountColumnWidth; i++) door_putc(' ');
    char uploader[sizeof current_record.uploader + 1];
    gallery_shown_text(uploader, current_record.uploader, sizeof current_record.uploader);
    gallery_printf("%s\r\n", uploader);
}

PagePrompt gallery_listing_page_prompt(int handle) {
    door_puts_ansi(kPagePrompt);
    door_color(14);
    for (;;) {
        uint16_t key = gallery_upper_key(door_get_key());
        if (door_leaving.load() != 0) return PagePrompt::go_on;
        if (key == 'Q') {
            listing_embedded = 0;
            dos_close(handle);
            return PagePrompt::quit;
        }
        if (key == '\r') {
            door_cls();
            door_show_file(kHeaderFile[listing_extended != 0]);
            return PagePrompt::go_on;
        }
    }
}

void gallery_list_descriptions() {
    if (door_leaving.load() != 0) std::exit(0);
    if (listing_embedded != 0) {
        listing_embedded = 0;
        door_newline();
    } else {
        door_goto(12, 1);
    }
    door_color(14);
    door_puts(kStartQuestion);
    char entry[kEntryLength + 1] = "";
    door_input(entry, kEntryLength);

    door_color(9);
    for (const char* part : kFormQuestion) door_puts_ansi(part);
    uint16_t key = gallery_upper_key(door_get_key());
    door_color(14);
    if (key == 'Q') {
        door_putc('Q');
        return;
    }
    listing_extended = key == 'E' ? 1 : 0;
    door_putc(listing_extended != 0 ? 'E' : 'D');

    door_cls();
    uint32_t start = start_value(entry);
    const char* header = kHeaderFile[listing_extended != 0];
    if (dos_exists(header)) door_show_file(header);
    door_color(15);
    uint32_t line_counter = 1;
    if (listing_extended == 0 && start <= 1) {
        door_color(15);
        door_puts(kInformationNumber);
        door_color(14);
        door_puts(kInformationText);
        door_newline();
        line_counter++;
    }

    current_record = GalleryRecord{};
    int h = -1;
    if (start <= art_count) h = gallery_open_own(kDataFile, DosAccess::read);
    if (h >= 0) {
        long size = dos_file_size(h);
        long remaining = size < 0 ? 0 : size / long(sizeof(GalleryRecord));  // whole records left
        uint32_t record_counter = 2;
        if (start >= 2) {
            while (remaining > 0 && door_leaving.load() == 0 && gallery_read_record(h)) {
                remaining--;
                record_counter++;
                if (gallery_record_number_is(current_record, entry)) {
                    gallery_print_listing_line();
                    break;
                }
            }
        }
        // The caller's Ctrl-K is taken by the line's receive handler and only
        // reaches the listing as the abort mark, so the abort is armed for the
        // list (which also drops what is still queued for the line).
        door_abort_arm();
        bool closed = false;
        while (remaining > 0 && record_counter <= art_count && door_leaving.load() == 0 &&
               door_check_abort() == 0) {
            if (!gallery_read_record(h)) break;
            remaining--;
            if (line_counter % kLinesPerPage == 0) {
                if (gallery_listing_page_prompt(h) == PagePrompt::quit) {
                    closed = true;
                    break;
                }
                // The header display disarms the abort when it ends.
                door_abort_arm();
            }
            gallery_print_listing_line();
            record_counter++;
            line_counter++;
        }
        door_abort_disarm();
        if (closed) return;
        dos_close(h);
    }
    gallery_pause();
    if (door_leaving.load() != 0) std::exit(0);
}
