// The display speed, with the extras on: the caller picks one at the
// viewer's question (B), and it holds for the rest of the call; until then
// a piece is shown at the sysop's pace_default, or at pace_animation when
// its SAUCE record says ANSiMation and the sysop set one.  Before a piece
// that would take longer than kAskAboveSeconds at its speed, the caller is
// told how long and may have it at full speed.  The pacing itself is the
// output layer's (door_pace_*).
//
// Texts are CP437 bytes in the door's colours.  With the extras off none of
// this runs: no key, no question, every piece at full speed.
#include <cstdio>
#include <cstring>
#include <string>

#include "art/sauce.h"
#include "gallery/gallery.h"

namespace {

// --- texts
const char kSpeedTitle[] = "Display speed";
const char kSpeedNow[] = " (now ";
const char kSpeedNowEnd[] = "):";
// The choices, by the key that picks them: '0' off, then the speeds.
const char kSpeedChoices[] =
    " \x1b[1m0\x1b[0;32m off  \x1b[1m1\x1b[0;32m 300  \x1b[1m2\x1b[0;32m 1200  \x1b[1m3\x1b[0;32m 2400  "
    "\x1b[1m4\x1b[0;32m 9600  \x1b[1m5\x1b[0;32m 14400\r\n \x1b[1m6\x1b[0;32m 19200  \x1b[1m7\x1b[0;32m 38400  "
    "\x1b[1m8\x1b[0;32m 57600  \x1b[1m9\x1b[0;32m 115200  ";
const char kSpeedWhich[] = "Which? ";
const char kSpeedOff[] = "off";
const char kSpeedSet[] = "Pieces are shown at ";
const char kFullSpeed[] = "full speed";
const char kBps[] = " bps";
const char kTakesFormat[] = "This ANSi takes %lu min %02lu s at %lu bps.";
const char kFullQuestion[] = "Show it at full speed? ";
const char kYesNo[] = "\x1b[0;32m[\x1b[1mY\x1b[0;32m/\x1b[1mN\x1b[0;32m] ";
constexpr int16_t kTitleColour = 10;
constexpr int16_t kTextColour = 2;
constexpr int16_t kValueColour = 14;

constexpr unsigned long kAskAboveSeconds = 30;
constexpr char kEndOfFile = 0x1A;
// SAUCE: character data, file type ANSiMation.
constexpr uint8_t kCharacterData = 1, kAnsiMation = 2;

struct CallerPace {
    bool chosen = false;  // the caller picked a speed in this call
    uint32_t bps = 0;     // what was picked; 0 off
};
CallerPace caller_pace;

std::string speed_text(uint32_t bps) { return bps == 0 ? kSpeedOff : std::to_string(bps); }

std::string file_bytes(const char* name) {
    std::string bytes;
    int handle = dos_open(name, DosAccess::read, DosShare::deny_none);
    if (handle < 0) return bytes;
    char chunk[65536];
    for (long n; (n = dos_read(handle, chunk, sizeof chunk)) > 0;) bytes.append(chunk, size_t(n));
    dos_close(handle);
    return bytes;
}

// The piece's speed before the caller is asked anything.
uint32_t piece_speed(const std::string& bytes) {
    if (caller_pace.chosen) return caller_pace.bps;
    const GallerySettings& g = gallery_settings;
    if (g.pace_animation != 0) {
        Sauce sauce = art_read_sauce(bytes);
        if (sauce.present && !sauce.damaged && sauce.data_type == kCharacterData && sauce.file_type == kAnsiMation)
            return g.pace_animation;
    }
    return g.pace_default;
}

// True when the caller answers Y.
bool caller_wants_full_speed(unsigned long seconds, uint32_t bps) {
    char takes[96];
    std::snprintf(takes, sizeof takes, kTakesFormat, seconds / 60, seconds % 60, static_cast<unsigned long>(bps));
    door_newline();
    door_color(kValueColour);
    door_puts(takes);
    door_newline();
    door_color(kTitleColour);
    door_puts(kFullQuestion);
    door_puts_ansi(kYesNo);
    uint16_t key = door_get_key();
    door_newline();
    return key == 'Y' || key == 'y';
}

}  // namespace

bool gallery_pace_key(const char* entry) {
    return gallery_settings.extras && (std::strcmp(entry, "B") == 0 || std::strcmp(entry, "b") == 0);
}

void gallery_pace_choose() {
    uint32_t now = caller_pace.chosen ? caller_pace.bps : gallery_settings.pace_default;
    door_newline();
    door_color(kTitleColour);
    door_puts(kSpeedTitle);
    door_color(kTextColour);
    door_puts(kSpeedNow);
    door_color(kValueColour);
    door_puts(speed_text(now).c_str());
    door_color(kTextColour);
    door_puts(kSpeedNowEnd);
    door_newline();
    door_puts_ansi(kSpeedChoices);
    door_color(kTitleColour);
    door_puts(kSpeedWhich);
    uint16_t key = door_get_key();
    if (key >= '0' && key <= '9') {
        caller_pace.chosen = true;
        caller_pace.bps = key == '0' ? 0 : kGalleryPaceSpeeds[key - '1'];
    }
    door_newline();
    door_color(kTextColour);
    door_puts(kSpeedSet);
    door_color(kValueColour);
    uint32_t bps = caller_pace.chosen ? caller_pace.bps : now;
    door_puts(bps == 0 ? kFullSpeed : (speed_text(bps) + kBps).c_str());
    door_color(kTextColour);
    door_puts(".");
}

void gallery_pace_piece(const char* name) {
    door_pace_end();
    if (!gallery_settings.extras) return;
    // No speed can apply: the piece need not be read for its SAUCE record.
    const GallerySettings& g = gallery_settings;
    if (caller_pace.chosen ? caller_pace.bps == 0 : g.pace_default == 0 && g.pace_animation == 0) return;
    std::string bytes = file_bytes(name);
    uint32_t bps = piece_speed(bytes);
    if (bps == 0) return;
    // What the display sends: everything before the first Ctrl-Z.
    size_t shown = bytes.find(kEndOfFile);
    if (shown == std::string::npos) shown = bytes.size();
    unsigned long seconds = (static_cast<unsigned long>(shown) * 10 + bps - 1) / bps;
    if (seconds > kAskAboveSeconds && caller_wants_full_speed(seconds, bps)) return;
    door_pace_begin(bps);
}
