// What a piece of art says about itself: its SAUCE record (the SAUCE00
// layout), read by the door's display, glyimport and glyweb alike.
//
// The record is 128 bytes at the very end of a file: ID "SAUCE", version
// "00", title 35, author 20, group 20, date 8 (CCYYMMDD), file size 4, data
// type 1, file type 1, four type infos 2 each, comment count 1, flags 1,
// info string 22 (the font's name for character art).  An optional comment
// block ("COMNT" and 64-byte lines) stands before it, and usually a Ctrl-Z
// before that, which ends the picture's display.  Texts are CP437 bytes and
// stay so.  Nothing here knows callers, lines or the door.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The record's type is art::Sauce, known as Sauce everywhere through the
// using-declaration below.  glyimport still has a Sauce of its own, and two
// types of one name linked into one program (the door's gallery library is
// in glyimport too) would share one constructor and destructor.
namespace art {
struct Sauce {
    bool present = false;  // "SAUCE" where the record belongs
    bool damaged = false;  // present, but no record to trust: the file is untitled
    std::string title;     // trimmed of blanks and NULs
    std::string author;
    std::string group;
    std::string date;  // CCYYMMDD as stored, when it is eight digits; else empty
    uint32_t file_size = 0;
    uint8_t data_type = 0;
    uint8_t file_type = 0;
    uint16_t tinfo[4] = {0, 0, 0, 0};
    uint8_t comments = 0;
    uint8_t flags = 0;
    std::string font;  // the info string, trimmed: "IBM VGA", "Amiga Topaz 1+", ...
    // Bytes of the piece itself: before the record, its comment block and
    // the Ctrl-Z in front of them (the whole file when there is no record).
    size_t art_bytes = 0;
};
}  // namespace art
using art::Sauce;
constexpr size_t kSauceSize = 128;

Sauce art_read_sauce(const std::string& bytes);
// What the record says the file is ("Character/ANSi", "XBin", ...).
std::string art_sauce_kind(const Sauce& sauce);

// Character and binary-text pieces: what their flags and type infos mean.
// iCE colours: the blink bit gives the bright backgrounds instead.
bool art_sauce_ice(const Sauce& sauce);
// 8 or 9 for a letter spacing the record chooses, 0 when it leaves it open.
int art_sauce_letter_spacing(const Sauce& sauce);
// The width in columns for character art that gives one, else 0.
int art_sauce_columns(const Sauce& sauce);
// The number of lines for character art that gives one, else 0.
int art_sauce_rows(const Sauce& sauce);
// "1996-04-12" from the record's date, or empty.
std::string art_sauce_date_text(const Sauce& sauce);
