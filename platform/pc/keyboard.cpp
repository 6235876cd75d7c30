// The keyboard BIOS: the queue of key words, the default int 16h handler, and
// the decoder that turns what a terminal sends into PC key words.
//
// A key word is scan code * 256 + character code, as int 16h returns it; keys
// without a character (arrows, F1-F10, Alt-letters) have character 0.  Scan
// codes are those of the PC's keyboard (set 1, as the BIOS reports them).
//
// The queue is filled by the sysop terminal's reader thread (and by tests)
// and read by the foreground; it holds its own lock.  The BIOS kept 15 keys;
// this queue keeps more, so that keys pasted into the terminal or pushed by a
// test are not lost, and drops keys only when it is full, as the BIOS did.
//
// The decoder understands the sequences of xterm-compatible terminals (CSI
// and SS3 forms, the Linux console's ESC [ [ A..E, modifiers ignored), ESC
// followed by a key as that key with Alt, and UTF-8; a byte that cannot start
// UTF-8 is taken as Latin-1 (an 8-bit terminal).  Characters become CP437
// bytes where the PC has the glyph; others are dropped.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/platform.h"
#include "platform/pc/pc.h"

namespace {
// ---------------------------------------------------------------- the queue

constexpr int kQueueSize = 256;
std::mutex queue_mutex;
std::condition_variable queue_cv;
uint16_t queue[kQueueSize] = {};
int queue_head = 0, queue_count = 0;
// queue_count as last changed under the lock: the door asks for a key before
// every piece of a picture, and an empty queue needs no lock to say so.
std::atomic<int> queued{0};

void bios_read_key(Regs& r) {
    std::unique_lock<std::mutex> g(queue_mutex);
    queue_cv.wait(g, [] { return queue_count > 0; });
    r.ax = queue[queue_head];
    queue_head = (queue_head + 1) % kQueueSize;
    queued.store(--queue_count, std::memory_order_release);
}

void bios_check_key(Regs& r) {
    if (queued.load(std::memory_order_acquire) == 0) {
        r.zero = true;
        return;
    }
    std::lock_guard<std::mutex> g(queue_mutex);
    r.zero = queue_count == 0;
    if (queue_count > 0) r.ax = queue[queue_head];
}

void bios_shift_flags(Regs& r) { r.set_al(0); }  // no shift state reaches us from a terminal

struct KeyboardService {
    uint8_t function;
    void (*run)(Regs& r);
};
// 10h-12h are the enhanced keyboard's forms of the same services.
constexpr KeyboardService kKeyboardServices[] = {
    {.function = 0x00, .run = bios_read_key},    {.function = 0x01, .run = bios_check_key},
    {.function = 0x02, .run = bios_shift_flags}, {.function = 0x10, .run = bios_read_key},
    {.function = 0x11, .run = bios_check_key},   {.function = 0x12, .run = bios_shift_flags},
};

// ---------------------------------------------------------------- key tables

constexpr uint8_t kEsc = 0x1B;

constexpr uint16_t kKeyEsc = 0x011B;
constexpr uint16_t kKeyUp = 0x4800, kKeyDown = 0x5000, kKeyLeft = 0x4B00, kKeyRight = 0x4D00;
constexpr uint16_t kKeyHome = 0x4700, kKeyEnd = 0x4F00, kKeyPgUp = 0x4900, kKeyPgDn = 0x5100;
constexpr uint16_t kKeyIns = 0x5200, kKeyDel = 0x5300, kKeyCentre = 0x4C00;
constexpr uint16_t kKeyF1 = 0x3B00, kKeyF2 = 0x3C00, kKeyF3 = 0x3D00, kKeyF4 = 0x3E00;
constexpr uint16_t kKeyF5 = 0x3F00, kKeyF6 = 0x4000, kKeyF7 = 0x4100, kKeyF8 = 0x4200;
constexpr uint16_t kKeyF9 = 0x4300, kKeyF10 = 0x4400, kKeyF11 = 0x8500, kKeyF12 = 0x8600;
constexpr uint16_t kKeyShiftTab = 0x0F00;

// The scan code of each ASCII character's key (shifted characters share
// their key's code).  0: no key of its own.
struct ScanOf {
    char ch;
    uint8_t scan;
};
// clang-format off
constexpr ScanOf kScanCodes[] = {
    {.ch = '1', .scan = 0x02}, {.ch = '!', .scan = 0x02}, {.ch = '2', .scan = 0x03}, {.ch = '@', .scan = 0x03},
    {.ch = '3', .scan = 0x04}, {.ch = '#', .scan = 0x04}, {.ch = '4', .scan = 0x05}, {.ch = '$', .scan = 0x05},
    {.ch = '5', .scan = 0x06}, {.ch = '%', .scan = 0x06}, {.ch = '6', .scan = 0x07}, {.ch = '^', .scan = 0x07},
    {.ch = '7', .scan = 0x08}, {.ch = '&', .scan = 0x08}, {.ch = '8', .scan = 0x09}, {.ch = '*', .scan = 0x09},
    {.ch = '9', .scan = 0x0A}, {.ch = '(', .scan = 0x0A}, {.ch = '0', .scan = 0x0B}, {.ch = ')', .scan = 0x0B},
    {.ch = '-', .scan = 0x0C}, {.ch = '_', .scan = 0x0C}, {.ch = '=', .scan = 0x0D}, {.ch = '+', .scan = 0x0D},
    {.ch = 'q', .scan = 0x10}, {.ch = 'w', .scan = 0x11}, {.ch = 'e', .scan = 0x12}, {.ch = 'r', .scan = 0x13},
    {.ch = 't', .scan = 0x14}, {.ch = 'y', .scan = 0x15}, {.ch = 'u', .scan = 0x16}, {.ch = 'i', .scan = 0x17},
    {.ch = 'o', .scan = 0x18}, {.ch = 'p', .scan = 0x19}, {.ch = '[', .scan = 0x1A}, {.ch = '{', .scan = 0x1A},
    {.ch = ']', .scan = 0x1B}, {.ch = '}', .scan = 0x1B}, {.ch = 'a', .scan = 0x1E}, {.ch = 's', .scan = 0x1F},
    {.ch = 'd', .scan = 0x20}, {.ch = 'f', .scan = 0x21}, {.ch = 'g', .scan = 0x22}, {.ch = 'h', .scan = 0x23},
    {.ch = 'j', .scan = 0x24}, {.ch = 'k', .scan = 0x25}, {.ch = 'l', .scan = 0x26}, {.ch = ';', .scan = 0x27},
    {.ch = ':', .scan = 0x27}, {.ch = '\'', .scan = 0x28}, {.ch = '"', .scan = 0x28}, {.ch = '`', .scan = 0x29},
    {.ch = '~', .scan = 0x29}, {.ch = '\\', .scan = 0x2B}, {.ch = '|', .scan = 0x2B}, {.ch = 'z', .scan = 0x2C},
    {.ch = 'x', .scan = 0x2D}, {.ch = 'c', .scan = 0x2E}, {.ch = 'v', .scan = 0x2F}, {.ch = 'b', .scan = 0x30},
    {.ch = 'n', .scan = 0x31}, {.ch = 'm', .scan = 0x32}, {.ch = ',', .scan = 0x33}, {.ch = '<', .scan = 0x33},
    {.ch = '.', .scan = 0x34}, {.ch = '>', .scan = 0x34}, {.ch = '/', .scan = 0x35}, {.ch = '?', .scan = 0x35},
    {.ch = ' ', .scan = 0x39},
};
// clang-format on

uint8_t scan_of(uint8_t ch) {
    if (ch >= 'A' && ch <= 'Z') ch = uint8_t(ch - 'A' + 'a');
    for (const ScanOf& s : kScanCodes) {
        if (uint8_t(s.ch) == ch) return s.scan;
    }
    return 0;
}

// Control bytes as the PC keyboard makes them.
struct ControlKey {
    uint8_t byte;
    uint16_t key;
};
constexpr ControlKey kControlKeys[] = {
    {.byte = 0x00, .key = 0x0300},                                  // Ctrl-@ (Ctrl-2)
    {.byte = 0x08, .key = 0x0E08},                                  // Backspace
    {.byte = 0x09, .key = 0x0F09},                                  // Tab
    {.byte = 0x0A, .key = 0x1C0A},                                  // Ctrl-Enter
    {.byte = 0x0D, .key = 0x1C0D},                                  // Enter
    {.byte = 0x1B, .key = kKeyEsc}, {.byte = 0x1C, .key = 0x2B1C},  // Ctrl-backslash
    {.byte = 0x1D, .key = 0x1B1D},                                  // Ctrl-]
    {.byte = 0x1E, .key = 0x071E},                                  // Ctrl-^
    {.byte = 0x1F, .key = 0x0C1F},                                  // Ctrl-_
    {.byte = 0x7F, .key = 0x0E08},  // terminals send DEL for the Backspace key
};

// ESC followed by a byte: that key with Alt held.
struct AltKey {
    uint8_t byte;
    uint16_t key;
};
constexpr AltKey kAltSpecials[] = {
    {.byte = '1', .key = 0x7800},  {.byte = '2', .key = 0x7900},  {.byte = '3', .key = 0x7A00},
    {.byte = '4', .key = 0x7B00},  {.byte = '5', .key = 0x7C00},  {.byte = '6', .key = 0x7D00},
    {.byte = '7', .key = 0x7E00},  {.byte = '8', .key = 0x7F00},  {.byte = '9', .key = 0x8000},
    {.byte = '0', .key = 0x8100},  {.byte = '-', .key = 0x8200},  {.byte = '=', .key = 0x8300},
    {.byte = 0x0D, .key = 0x1C00}, {.byte = 0x7F, .key = 0x0E00}, {.byte = 0x08, .key = 0x0E00},
    {.byte = 0x09, .key = 0xA500},
};

// CSI and SS3 sequences ending in a letter (ESC [ A, ESC O P, ESC [ 1;5 A).
struct FinalKey {
    uint8_t final;
    uint16_t key;
};
constexpr FinalKey kFinalKeys[] = {
    {.final = 'A', .key = kKeyUp},       {.final = 'B', .key = kKeyDown},   {.final = 'C', .key = kKeyRight},
    {.final = 'D', .key = kKeyLeft},     {.final = 'E', .key = kKeyCentre}, {.final = 'F', .key = kKeyEnd},
    {.final = 'G', .key = kKeyCentre},   {.final = 'H', .key = kKeyHome},   {.final = 'P', .key = kKeyF1},
    {.final = 'Q', .key = kKeyF2},       {.final = 'R', .key = kKeyF3},     {.final = 'S', .key = kKeyF4},
    {.final = 'Z', .key = kKeyShiftTab},
};
// SS3 only: the keypad's Enter in application mode.
constexpr FinalKey kSs3Extra[] = {
    {.final = 'M', .key = 0x1C0D},
};

// CSI n ~ (VT220 editing keys and function keys; 1/4 and 7/8 are the Home
// and End of different terminals).
struct TildeKey {
    int number;
    uint16_t key;
};
constexpr TildeKey kTildeKeys[] = {
    {.number = 1, .key = kKeyHome}, {.number = 2, .key = kKeyIns},  {.number = 3, .key = kKeyDel},
    {.number = 4, .key = kKeyEnd},  {.number = 5, .key = kKeyPgUp}, {.number = 6, .key = kKeyPgDn},
    {.number = 7, .key = kKeyHome}, {.number = 8, .key = kKeyEnd},  {.number = 11, .key = kKeyF1},
    {.number = 12, .key = kKeyF2},  {.number = 13, .key = kKeyF3},  {.number = 14, .key = kKeyF4},
    {.number = 15, .key = kKeyF5},  {.number = 17, .key = kKeyF6},  {.number = 18, .key = kKeyF7},
    {.number = 19, .key = kKeyF8},  {.number = 20, .key = kKeyF9},  {.number = 21, .key = kKeyF10},
    {.number = 23, .key = kKeyF11}, {.number = 24, .key = kKeyF12},
};

// The Linux console's function keys: ESC [ [ A .. E.
constexpr FinalKey kLinuxKeys[] = {
    {.final = 'A', .key = kKeyF1}, {.final = 'B', .key = kKeyF2}, {.final = 'C', .key = kKeyF3},
    {.final = 'D', .key = kKeyF4}, {.final = 'E', .key = kKeyF5},
};

template <size_t N>
uint16_t find_final(const FinalKey (&table)[N], uint8_t final) {
    for (const FinalKey& f : table) {
        if (f.final == final) return f.key;
    }
    return 0;
}

// ---------------------------------------------------------------- decoding

using Push = void (*)(uint16_t);

// A single byte that is not part of a sequence.
void push_byte(uint8_t b, Push push) {
    for (const ControlKey& k : kControlKeys) {
        if (k.byte == b) {
            push(k.key);
            return;
        }
    }
    if (b >= 0x01 && b <= 0x1A) {
        push(uint16_t(scan_of(uint8_t('a' + b - 1)) << 8 | b));  // Ctrl-letter
        return;
    }
    if (b < 0x80) {
        push(uint16_t(scan_of(b) << 8 | b));
        return;
    }
    // An 8-bit terminal's Latin-1 character.
    int pc = cp437_from_unicode(b);
    if (pc > 0) push(uint16_t(pc));
}

bool push_alt(uint8_t b, Push push) {
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) {
        push(uint16_t(scan_of(b) << 8));
        return true;
    }
    for (const AltKey& a : kAltSpecials) {
        if (a.byte == b) {
            push(a.key);
            return true;
        }
    }
    // Alt with punctuation gives the key's scan code on the enhanced keyboard.
    if (b > 0x20 && b < 0x7F && scan_of(b)) {
        push(uint16_t(scan_of(b) << 8));
        return true;
    }
    return false;
}

int utf8_length(uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The first parameter of a CSI held in d->buf (after "ESC ["), default 1.
int first_param(const KeyDecoder* d) {
    int n = 0;
    bool any = false;
    for (int i = 2; i < d->len && d->buf[i] >= '0' && d->buf[i] <= '9'; i++) {
        if (n < 1000) n = n * 10 + (d->buf[i] - '0');
        any = true;
    }
    return any ? n : 1;
}

// A CSI or SS3 sequence has its final byte.
void finish_sequence(KeyDecoder* d, uint8_t final, Push push) {
    uint16_t key = 0;
    bool csi = d->buf[1] == '[';
    bool marked = d->len > 2 && d->buf[2] >= 0x3C && d->buf[2] <= 0x3F;  // mouse, private reports
    if (csi && d->len > 2 && d->buf[2] == '[') {
        key = find_final(kLinuxKeys, final);
    } else if (marked) {
        key = 0;
    } else if (csi && final == '~') {
        int n = first_param(d);
        for (const TildeKey& t : kTildeKeys) {
            if (t.number == n) key = t.key;
        }
    } else {
        key = find_final(kFinalKeys, final);
        if (!key && !csi) key = find_final(kSs3Extra, final);
    }
    d->len = 0;
    if (key) push(key);
}

void feed_byte(KeyDecoder* d, uint8_t b, Push push);

// The pending bytes cannot become what they began as.
void flush_pending(KeyDecoder* d, Push push) {
    int n = d->len;
    uint8_t held[sizeof d->buf];
    for (int i = 0; i < n; i++) held[i] = d->buf[i];
    d->len = 0;
    if (n == 0) return;
    if (held[0] == kEsc) {
        if (n == 1) {
            push(kKeyEsc);
        } else if (n == 2) {
            push(uint16_t(scan_of(held[1]) << 8));  // Alt-[ or Alt-O typed alone
        }
        // A longer unfinished sequence is dropped.
        return;
    }
    for (int i = 0; i < n; i++) push_byte(held[i], push);  // not UTF-8 after all: Latin-1
}

void feed_escape(KeyDecoder* d, uint8_t b, Push push) {
    if (d->len == 1) {
        if (b == '[' || b == 'O') {
            d->buf[d->len++] = b;
            return;
        }
        d->len = 0;
        if (b == kEsc) {
            push(kKeyEsc);  // the first of two ESC presses; the second waits
            d->buf[d->len++] = b;
            return;
        }
        if (push_alt(b, push)) return;
        push(kKeyEsc);
        feed_byte(d, b, push);
        return;
    }
    bool csi = d->buf[1] == '[';
    if (csi && d->len == 2 && b == '[') {  // the Linux console's ESC [ [
        d->buf[d->len++] = b;
        return;
    }
    if (b >= 0x20 && b <= 0x3F) {  // parameters and intermediates
        if (d->len < int(sizeof d->buf)) {
            d->buf[d->len++] = b;
        } else {
            d->swallow = true;
        }
        return;
    }
    if (b >= 0x40 && b <= 0x7E) {
        if (d->swallow) {
            d->swallow = false;
            d->len = 0;
            return;
        }
        finish_sequence(d, b, push);
        return;
    }
    // A control or high byte cuts the sequence off: drop it, take the byte.
    d->len = 0;
    d->swallow = false;
    feed_byte(d, b, push);
}

void feed_utf8(KeyDecoder* d, uint8_t b, Push push) {
    if (b < 0x80 || b > 0xBF) {
        flush_pending(d, push);
        feed_byte(d, b, push);
        return;
    }
    d->buf[d->len++] = b;
    int need = utf8_length(d->buf[0]);
    if (d->len < need) return;
    uint32_t code = d->buf[0] & (0x7F >> need);
    for (int i = 1; i < need; i++) code = (code << 6) | (d->buf[i] & 0x3F);
    d->len = 0;
    int pc = cp437_from_unicode(code);
    if (pc > 0) push(uint16_t(pc));  // characters the PC cannot show are dropped
}

void feed_byte(KeyDecoder* d, uint8_t b, Push push) {
    if (d->len > 0 && d->buf[0] == kEsc) {
        feed_escape(d, b, push);
        return;
    }
    if (d->len > 0) {
        feed_utf8(d, b, push);
        return;
    }
    if (b == kEsc || utf8_length(b) > 0) {
        d->buf[0] = b;
        d->len = 1;
        return;
    }
    push_byte(b, push);
}
}  // namespace

void bios_keyboard_handler(Regs& r) {
    for (const KeyboardService& s : kKeyboardServices) {
        if (s.function == r.ah()) {
            s.run(r);
            return;
        }
    }
}

void platform_key_push(uint16_t key_word) {
    {
        std::lock_guard<std::mutex> g(queue_mutex);
        if (queue_count == kQueueSize) return;
        queue[(queue_head + queue_count) % kQueueSize] = key_word;
        queued.store(++queue_count, std::memory_order_release);
    }
    queue_cv.notify_all();
    platform_wake();
}

void platform_key_clear() {
    std::lock_guard<std::mutex> g(queue_mutex);
    queue_head = 0;
    queue_count = 0;
    queued.store(0, std::memory_order_release);
}

void key_decoder_feed(KeyDecoder* d, const uint8_t* bytes, size_t n, void (*push)(uint16_t)) {
    if (d->len < 0 || d->len > int(sizeof d->buf)) d->len = 0;
    for (size_t i = 0; i < n; i++) feed_byte(d, bytes[i], push);
}

void key_decoder_timeout(KeyDecoder* d, void (*push)(uint16_t)) {
    if (d->len < 0 || d->len > int(sizeof d->buf)) d->len = 0;
    d->swallow = false;
    flush_pending(d, push);
}

void keyboard_install_defaults() { platform_set_vector(kVecKeyboard, bios_keyboard_handler); }
