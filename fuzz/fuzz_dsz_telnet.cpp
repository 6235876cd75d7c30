// dsz's telnet relay, caller to lrzsz: arbitrary bytes undone in pieces the
// first byte chooses must give what the whole stream gives, never more bytes
// than came in; and any data sent with its FFh doubled, as a telnet peer
// sends binary data, must come back byte for byte, however it is split.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tools/dsz/dsz_telnet.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "dsz telnet: %s\n", what);
    std::abort();
}

std::vector<uint8_t> decode(std::vector<uint8_t> bytes, size_t piece) {
    DszTelnetIn in;
    std::vector<uint8_t> out;
    for (size_t at = 0; at < bytes.size(); at += piece) {
        size_t n = bytes.size() - at < piece ? bytes.size() - at : piece;
        size_t kept = dsz_telnet_decode(&in, bytes.data() + at, n);
        require(kept <= n, "decoding made more bytes than it took");
        out.insert(out.end(), bytes.begin() + long(at), bytes.begin() + long(at + kept));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = size_t(data[0] % 13) + 1;
    std::vector<uint8_t> stream(data + 1, data + size);
    require(decode(stream, stream.size() + 1) == decode(stream, piece), "the result depends on the split");

    std::vector<uint8_t> doubled;
    for (uint8_t b : stream) {
        doubled.push_back(b);
        if (b == 0xFF) doubled.push_back(0xFF);
    }
    require(decode(doubled, piece) == stream, "binary data did not cross intact");
    return 0;
}
