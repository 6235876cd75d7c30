// The keys that reach the door, from both sides, through what reads them:
// - the sysop terminal's decoder (xterm sequences, Alt forms, UTF-8) fed in
//   pieces the first byte chooses must give the same keys as fed whole, and
//   never keep more than its buffer;
// - the caller's bytes, after the line's telnet and UTF-8 translation, as the
//   line's handler leaves them in the receive ring, polled one key at a time
//   (NUL-prefixed scan codes, ANSI cursor keys, a lone ESC): every poll takes
//   at most one byte, and a key is a byte or Enter with a scan code;
// - the decoded keys typed into the line editor and the More prompt, ended
//   by Enter: the line holds at most its width of bytes from 20h up, always
//   terminated, and the More prompt answers 0, 1 or 2.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "door/door.h"
#include "platform/line/filter.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "keys: %s\n", what);
    std::abort();
}

std::vector<uint16_t>* decoded = nullptr;
void collect(uint16_t key) { decoded->push_back(key); }

std::vector<uint16_t> decode(const uint8_t* data, size_t size, size_t piece) {
    std::vector<uint16_t> keys;
    decoded = &keys;
    KeyDecoder d;
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        key_decoder_feed(&d, data + at, n, collect);
        require(d.len >= 0 && d.len <= int(sizeof d.buf), "decoder kept more than its buffer");
    }
    key_decoder_timeout(&d, collect);
    require(d.len == 0, "bytes left pending after the time-out");
    decoded = nullptr;
    return keys;
}

void setup_once() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    platform_start();
    local_mode.store(1);
    local_display.store(1);
    ansi_enabled = 1;
    colour_enabled = 1;
    caller = CallerRecord{};
    caller.minutes_left = 1000;
    door_record_start();
    door_prompts = door_default_prompts;
    com_open(0);
}

// Bytes as the line's handler leaves them in the receive ring.
void receive(const uint8_t* bytes, size_t n) {
    IrqGuard irq;
    for (size_t i = 0; i < n && size_t(serial_port.rx_count.load()) + 1 < sizeof serial_port.rx_ring; i++) {
        serial_port.rx_ring[serial_port.rx_head] = bytes[i];
        serial_port.rx_head = uint16_t((serial_port.rx_head + 1) % sizeof serial_port.rx_ring);
        serial_port.rx_count.fetch_add(1);
    }
}

void poll_callers_keys(const uint8_t* data, size_t size, bool telnet, bool utf8) {
    LineFilter in;
    line_filter_start(&in, telnet, utf8);
    std::vector<uint8_t> bytes(data, data + size);
    size_t kept = line_filter_decode(&in, bytes.data(), bytes.size());
    require(kept <= size, "the line filter made bytes");
    local_mode.store(0);
    receive(bytes.data(), kept);
    for (;;) {
        size_t before = com_rx_count();
        uint16_t key = door_poll_key();
        size_t after = com_rx_count();
        require(after <= before && before - after <= 1, "a poll took more than one byte");
        require(key <= 0xFF || key == 0, "a caller's key above a byte");
        if (key == 13 && extended_key != 0) require((extended_key & 0xFF) == 0, "scan code with a character");
        if (before == 0) break;
    }
    local_mode.store(1);
}

void type(const std::vector<uint16_t>& keys, size_t limit) {
    platform_key_clear();
    for (size_t i = 0; i < keys.size() && i < limit; i++) platform_key_push(keys[i]);
    platform_key_push(0x1C0D);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    setup_once();
    uint8_t mode = data[0];
    data++;
    size--;

    std::vector<uint16_t> whole = decode(data, size, size ? size : 1);
    std::vector<uint16_t> pieces = decode(data, size, size_t(mode % 7) + 1);
    require(whole == pieces, "the decoder's keys depend on how the bytes were split");
    require(whole.size() <= size + 1, "more keys than bytes");

    poll_callers_keys(data, size, (mode & 0x10) != 0, (mode & 0x20) != 0);

    // The BIOS queue is small: only the first keys are typed, then Enter.
    int width = 1 + (mode >> 2) % 60;
    char line[64];
    std::memset(line, 0x55, sizeof line);
    type(whole, 12);
    door_input(line, width);
    size_t length = strnlen(line, sizeof line);
    require(length <= size_t(width), "the line is longer than its width");
    for (size_t i = 0; i < length; i++) require(uint8_t(line[i]) >= 0x20, "a control byte in the line");

    type(whole, 12);
    int more = door_more_prompt();
    require(more >= 0 && more <= 2, "the More prompt gave an unknown answer");
    platform_key_clear();
    return 0;
}
