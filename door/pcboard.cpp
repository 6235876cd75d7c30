// PCBOARD.SYS: the one drop file the door reads and writes back.
//
// The file is read once into the 160-byte `pcboard_image` and stays open,
// deny-all locked, for the whole run; the sysop's toggles, the sysop-next
// flag and every time check change the image in memory only, and
// pcboard_write_back puts it over the file at exit.
//
// Conventions:
// - Offsets are 0-based byte offsets into the file.  Two layouts: a colon at
//   offset 114 (the middle of the event time) marks the current one.
// - Encodings: Switch "-1"/" 0" read by the lowest bit of its first byte;
//   Text up to the first space (or NUL, which some writers leave); Name at
//   most three space-separated words; Word 16-bit little-endian; Time hh:mm;
//   Seconds a Microsoft Binary Format single (older layout).
// - A field is taken only when the file holds all of its bytes, and a file
//   shorter than 160 bytes is written back with only the bytes it had, so
//   the board never finds bytes it did not write.
#include <cstring>

#include "door/door.h"

uint8_t pcboard_image[160] = {};
uint16_t pcboard_image_length = 0;
int pcboard_handle = -1;

namespace {

constexpr int kImageSize = 160;
const char kWriteBackFailed[] = "PCBOARD.SYS could not be written back.\r\n";
constexpr int kCreditCurrent = 78;
constexpr int kCreditOld = 119;

bool pcboard_has(int offset, int width) { return offset + width <= int(pcboard_image_length); }

uint16_t pcboard_switch(int offset) { return uint16_t(pcboard_image[offset] & 1); }

uint16_t pcboard_word(int offset) {
    return uint16_t(pcboard_image[offset] | (pcboard_image[offset + 1] << 8));
}

void pcboard_text(int offset, int width, char* out) {
    int n = 0;
    while (n < width && pcboard_image[offset + n] != ' ' && pcboard_image[offset + n] != 0) {
        out[n] = char(pcboard_image[offset + n]);
        n++;
    }
    out[n] = 0;
}

// At most three words, the spaces between them as they stand, the filling
// spaces dropped.
void pcboard_name(int offset, char* out) {
    const uint8_t* f = pcboard_image + offset;
    int i = 0;
    while (i < 25 && f[i] == ' ') i++;
    int start = i, end = i, words = 0;
    while (i < 25 && f[i] != 0 && words < 3) {
        if (f[i] == ' ') {
            i++;
            continue;
        }
        words++;
        while (i < 25 && f[i] != ' ' && f[i] != 0) i++;
        end = i;
    }
    std::memcpy(out, f + start, size_t(end - start));
    out[end - start] = 0;
}

void pcboard_time(int offset, char* out) {
    std::memcpy(out, pcboard_image + offset, 5);
    out[5] = 0;
}

void pcboard_colour(uint16_t colour) {
    colour_enabled = colour;
    if (colour) ansi_enabled = 1;
}

void pcboard_current_layout() {
    drop_kind = DropKind::pcboard;
    if (pcboard_has(9, 2)) caller.error_correcting = pcboard_switch(9);
    // Y colour, N none, 7 a seven-bit caller that gets neither.
    if (pcboard_has(11, 1) && pcboard_image[11] != '7') pcboard_colour(pcboard_image[11] & 1);
    if (pcboard_has(13, 5)) pcboard_text(13, 5, caller.dte_speed);
    if (pcboard_has(18, 5)) pcboard_text(18, 5, caller.connect_speed);
    if (pcboard_has(23, 2)) caller.user_number = pcboard_word(23);
    if (pcboard_has(56, 5)) pcboard_time(56, caller.logon_time);
    if (pcboard_has(78, 2)) caller.credit_minutes = int16_t(pcboard_word(78));
    if (pcboard_has(84, 25)) pcboard_name(84, caller.full_name);
    if (pcboard_has(109, 2)) caller.minutes_left = int16_t(pcboard_word(109));
    if (pcboard_has(111, 1)) {
        // A byte holds up to 255; node_text has room for two digits, so a
        // node above 99 shows its last two there, and the node's name keeps
        // all three.
        unsigned node = pcboard_image[111];
        if (node > 9) {
            unsigned shown = node % 100;
            caller.node_text[0] = char('0' + shown / 10);
            caller.node_text[1] = char('0' + shown % 10);
            caller.node_text[2] = 0;
        } else {
            caller.node_text[0] = char('0' + node);
            caller.node_text[1] = 0;
        }
        char whole[4];
        int n = std::snprintf(whole, sizeof whole, "%u", node);
        door_node_name(whole, size_t(n), caller.node_name);
    }
    if (pcboard_has(112, 5)) pcboard_time(112, caller.event_time);
    if (pcboard_has(117, 2)) caller.event_active = pcboard_switch(117);
    if (pcboard_has(119, 2)) caller.event_slide = pcboard_switch(119);
    // Only a digit names a port; anything else would name one no board has.
    if (pcboard_has(125, 1) && pcboard_image[125] >= '0' && pcboard_image[125] <= '9') {
        caller.com_port = uint16_t(pcboard_image[125] - '0');
        caller.com_port_text[0] = char(pcboard_image[125]);
        caller.com_port_text[1] = 0;
    }
    if (pcboard_has(128, 1) && (pcboard_image[128] & 1)) ansi_enabled = 1;
}

void pcboard_old_layout() {
    drop_kind = DropKind::pcboard_old;
    if (pcboard_has(10, 4)) {
        pcboard_text(10, 4, caller.connect_speed);
        if (caller.connect_speed[0] == 'L') {
            std::strcpy(caller.connect_speed, "Local");
            caller.com_port = 0;
        } else {
            caller.com_port = 1;
        }
    }
    if (pcboard_has(14, 25)) pcboard_name(14, caller.full_name);
    if (pcboard_has(56, 2) && !(pcboard_image[56] == '7' && pcboard_image[57] == 0)) {
        pcboard_colour(pcboard_image[56] & 1);
    }
    if (pcboard_has(70, 2)) caller.user_number = pcboard_word(70);
    if (pcboard_has(76, 4)) caller.time_allowed = int16_t(pcboard_mbf_whole(pcboard_image + 76) / 60);
    if (pcboard_has(84, 5)) pcboard_time(84, caller.logon_time);
    if (pcboard_has(119, 2)) caller.credit_minutes = int16_t(pcboard_word(119));
    if (pcboard_has(125, 1)) caller.error_correcting = uint16_t(pcboard_image[125] & 1);
}

}  // namespace

int pcboard_mbf_whole(const uint8_t* four) {
    // Bytes 0 and 1 the low mantissa, byte 2 the sign (bit 7) and the top of
    // the mantissa, byte 3 the exponent biased by 128; the mantissa is the
    // fraction 0.1xxx with its leading 1 implied.  Exponent 0 is zero.
    int exponent = int(four[3]) - 128;
    if (four[3] == 0 || exponent <= 0) return 0;
    long whole = 32767;
    if (exponent <= 15) {
        uint32_t mantissa = 0x800000u | (uint32_t(four[2] & 0x7F) << 16) | (uint32_t(four[1]) << 8) | four[0];
        whole = long(mantissa >> (24 - exponent));
    }
    return int((four[2] & 0x80) ? -whole : whole);
}

uint16_t pcboard_parse(const uint8_t* bytes, size_t n) {
    if (n > size_t(kImageSize)) n = kImageSize;
    std::memset(pcboard_image, 0, sizeof pcboard_image);
    std::memcpy(pcboard_image, bytes, n);
    pcboard_image_length = uint16_t(n);
    if (pcboard_has(0, 2)) local_display = pcboard_switch(0);
    if (pcboard_has(2, 2)) caller.printer_on = pcboard_switch(2);
    if (pcboard_has(4, 2)) caller.page_bell_on = pcboard_switch(4);
    if (pcboard_has(6, 2)) caller.caller_alarm_on = pcboard_switch(6);
    // The caller part is blank when the bytes the file has at 9 to 28 are
    // all spaces (or it has none there at all).
    bool blank = true;
    for (int i = 9; i <= 28 && i < int(n); i++) {
        if (pcboard_image[i] != ' ') blank = false;
    }
    if (blank) return 2;
    if (pcboard_has(114, 1) && pcboard_image[114] == ':') {
        pcboard_current_layout();
    } else {
        pcboard_old_layout();
    }
    return 0;
}

uint16_t door_read_pcboard(const char* path) {
    if (pcboard_handle >= 0) {
        dos_close(pcboard_handle);
        pcboard_handle = -1;
    }
    int handle = dos_open(path, DosAccess::read_write, DosShare::deny_all);
    if (handle < 0) return 1;
    uint8_t bytes[kImageSize];
    size_t n = 0;
    bool failed = dos_seek(handle, 0, SEEK_SET) < 0;
    while (!failed && n < sizeof bytes) {
        long got = dos_read(handle, bytes + n, sizeof bytes - n);
        if (got < 0) failed = true;
        if (got <= 0) break;
        n += size_t(got);
    }
    if (failed || n == 0 || dos_seek(handle, 0, SEEK_SET) < 0) {
        dos_close(handle);
        return 2;
    }
    uint16_t level = pcboard_parse(bytes, n);
    if (level != 0) {
        dos_close(handle);
        return level;
    }
    pcboard_handle = handle;
    return 0;
}

void pcboard_store_switch(int offset, uint16_t value) {
    if (offset < 0 || offset > kImageSize - 2) return;
    pcboard_image[offset] = value ? '-' : ' ';
    pcboard_image[offset + 1] = value ? '1' : '0';
}

void pcboard_store_word(int offset, uint16_t value) {
    if (offset < 0 || offset > kImageSize - 2) return;
    pcboard_image[offset] = uint8_t(value & 0xFF);
    pcboard_image[offset + 1] = uint8_t(value >> 8);
}

void pcboard_write_back() {
    if (pcboard_handle < 0) return;
    pcboard_store_word(drop_kind == DropKind::pcboard_old ? kCreditOld : kCreditCurrent,
                       uint16_t(caller.credit_minutes));
    // The image has the length the board wrote, so it only ever overwrites
    // in place; one that does not go through whole (a disk error) is told on
    // the sysop's screen, since the board then reads the caller's time
    // partly from its own bytes.
    bool written = dos_seek(pcboard_handle, 0, SEEK_SET) >= 0 &&
                   dos_write(pcboard_handle, pcboard_image, pcboard_image_length) == long(pcboard_image_length);
    if (dos_close(pcboard_handle) != 0) written = false;
    if (!written) door_local_puts(kWriteBackFailed);
    pcboard_handle = -1;
}
