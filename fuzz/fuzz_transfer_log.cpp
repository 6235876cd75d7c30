// Fuzz target: arbitrary bytes as the protocol driver's transfer log, read
// line after line with the nine-field pattern the door uses.  Every call
// must move forward or stop, never read past the text, and leave the name
// field terminated within its width.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "transfers/transfers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t pos = 0;
    for (;;) {
        TransferLogLine line;
        size_t before = pos;
        int fields = gallery_parse_log_line(text, size, &pos, &line);
        if (fields < 0 || fields > 9 || pos > size) {
            std::fprintf(stderr, "bad result: %d fields, position %zu of %zu\n", fields, pos, size);
            std::abort();
        }
        if (std::memchr(line.name, 0, sizeof line.name) == nullptr) {
            std::fprintf(stderr, "name lost its terminator\n");
            std::abort();
        }
        if (fields != 9) break;
        if (pos == before) {
            std::fprintf(stderr, "a whole line took no bytes\n");
            std::abort();
        }
    }
    return 0;
}
