// The gallery-wide settings file glyphora.ini, beside glyphora.cfg (which
// stays the classic 245-byte block): text lines "key = value", '#' starting
// a comment line.  Read by the door at start and written by glyinst, so this
// piece calls no door_ operation and nothing of the platform: only the C++
// standard library.
//
// Keys (yes/no values; also on/off, true/false, 1/0, any case):
//   escape_controls  the protocol driver escapes control bytes both ways
//                    (for boards that turn the door's LF into CR LF)
//   extras           the features beyond the classic screens; the
//                    environment variable GLYPHDOOR_EXTRAS (1 or 0)
//                    overrides it
#pragma once

#include <string>
#include <vector>

struct GallerySettings {
    bool escape_controls = false;
    bool extras = false;
};
extern GallerySettings gallery_settings;

inline constexpr char kGallerySettingsFile[] = "glyphora.ini";

// The settings file in `dir` ("" or "." for the current directory), its
// name found without regard to case (a GLYPHORA.INI copied from DOS is the
// one); the plain name in `dir` when there is none.
std::string gallery_settings_path(const std::string& dir);
// Reads the file at `path` into *out, starting from the defaults.  Each
// unknown key, bad value or unreadable file adds one line (no line end,
// naming the file and the line number) to *messages and is otherwise
// ignored; a missing file means the defaults and no message.
void gallery_settings_read(const std::string& path, GallerySettings* out, std::vector<std::string>* messages);
// The same for the text of such a file, named `name` in the complaints.
void gallery_settings_parse(const std::string& text, const std::string& name, GallerySettings* out,
                            std::vector<std::string>* messages);
// The door's start: glyphora.ini of the current directory into
// gallery_settings, then GLYPHDOOR_EXTRAS.  The complaints, for the sysop.
std::vector<std::string> gallery_settings_load();
// Writes `s` to `path`, keeping every other line and comment of the file:
// each key's first line gets the new value, keys the file lacks are added at
// its end.  Written beside the file and renamed over it.  False, with the
// reason in *error, when it could not be written.
bool gallery_settings_write(const std::string& path, const GallerySettings& s, std::string* error);
// "yes"/"no" and their other spellings; false for anything else.
bool gallery_settings_parse_yes_no(const std::string& text, bool* value);
