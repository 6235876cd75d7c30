// Arbitrary option texts through com_parse_port_option.  Random bytes seldom
// spell "PORT", so the first byte chooses whether the rest follows a "PORT:"
// (or "PORT:F:") prefix.  The FOSSIL endpoint is one that cannot open, so a
// FOSSIL option must fail with level 8 and never touch the terminal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "terminal/terminal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        setenv("GLYPHDOOR_FOSSIL", "/nonexistent/fossil-line", 1);
        return true;
    }();
    (void)ready;
    std::string text;
    if (size > 0) {
        if (data[0] % 3 == 1) text = "PORT:";
        if (data[0] % 3 == 2) text = "PORT:F:";
        text.append(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    serial_port.~SerialPort();
    new (&serial_port) SerialPort();
    local_mode.store(0);

    uint16_t level = com_parse_port_option(text.c_str());
    bool fine = level == 0 || level == 7 || level == 8;
    if (level == 0 && serial_port.custom_port) {
        unsigned irq = unsigned(serial_port.irq_vector) - 8;
        fine = fine && irq < 8 && serial_port.pic_mask == (1u << irq) && local_mode.load() == 0;
    }
    if (level == 7 || level == 8) fine = fine && local_mode.load() == 1;
    if (level == 8) fine = fine && serial_port.use_fossil == 0;
    if (!fine) {
        std::fprintf(stderr, "bad result %u for option \"%s\"\n", level, text.c_str());
        std::abort();
    }
    return 0;
}
