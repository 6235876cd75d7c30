// A picture or screen of any bytes through the door's file display, on a
// page length byte 0 chooses (0 for none), answering the More question with
// "Y" or "N" as byte 1 says.  Without paging the caller must get exactly the
// bytes before the first Ctrl-Z, TABs as blanks, after the opening line end;
// with paging the bytes before the first More question are a start of those;
// every display ends, and the local cursor stays on the screen.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/door.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "file display: %s\n", what);
    std::abort();
}

std::string sent;
const char* answer = "Y\r";
void record(const char* bytes, size_t n) {
    sent.append(bytes, n);
    if (std::string(bytes, n) == door_prompts[10])
        for (const char* a = answer; *a; a++) platform_key_push(*a == '\r' ? 0x1C0D : uint16_t(uint8_t(*a)));
}

std::string picture;

void setup_once() {
    static bool ready = false;
    if (ready) return;
    ready = true;
    char tmpl[] = "/tmp/glyphora-fuzz-show.XXXXXX";
    require(mkdtemp(tmpl) != nullptr, "no scratch directory");
    picture = std::string(tmpl) + "/PIC";
    static std::string dir = tmpl;
    std::atexit([] {
        unlink(picture.c_str());
        rmdir(dir.c_str());
    });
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
    static uint8_t buffer[2048];
    if (!show_buffer) show_buffer = buffer;
    door_line_tap = record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    setup_once();
    caller.page_length = uint8_t(data[0] % 4 == 0 ? 0 : data[0] % 30);
    answer = data[1] & 1 ? "Y\r" : "N\r";
    std::string bytes(reinterpret_cast<const char*>(data + 2), size - 2);
    FILE* f = std::fopen(picture.c_str(), "wb");
    require(f != nullptr, "cannot write the picture");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);

    std::string expected = "\r\n" + bytes.substr(0, bytes.find('\x1a'));
    for (char& c : expected)
        if (c == '\t') c = ' ';

    sent.clear();
    platform_key_clear();
    abort_seen.store(0);
    require(door_show_file(picture.c_str()) == 0, "an existing file was not shown");
    require(abort_armed.load() == 0, "the display left Ctrl-K armed");
    if (caller.page_length == 0) {
        require(sent == expected, "the caller did not get the picture's bytes");
    } else {
        size_t prompt = sent.find(std::string("\x1b[1;33m") + door_prompts[11]);
        std::string before = sent.substr(0, prompt);
        require(expected.compare(0, before.size(), before) == 0, "bytes before the More question are not the picture's");
    }
    const VideoScreen* s = platform_screen();
    require(s->row < 25 && s->col < 80, "the cursor left the screen");
    platform_key_clear();
    return 0;
}
