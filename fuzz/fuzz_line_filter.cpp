// Arbitrary caller bytes through the line's telnet and UTF-8 translation, in
// pieces of a size the first byte chooses, and the same bytes as the door's
// output.  Decoding must never grow the text or overflow the answers; the
// door's bytes must come back unchanged from what the caller is sent.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/line/filter.h"

namespace {

void require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "line filter: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool telnet = (data[0] & 1) != 0;
    bool utf8 = (data[0] & 2) != 0;
    size_t piece = size_t(data[0] >> 2) + 1;
    data++;
    size--;

    LineFilter in;
    line_filter_start(&in, telnet, utf8);
    std::vector<uint8_t> buf(data, data + size);
    for (size_t at = 0; at < size; at += piece) {
        size_t n = size - at < piece ? size - at : piece;
        size_t kept = line_filter_decode(&in, buf.data() + at, n);
        require(kept <= n, "decoding made more bytes than it took");
        require(in.reply_len <= kTelnetReplyMax, "answers past their buffer");
        in.reply_len = 0;
    }

    // Out and back as the caller's side reads it: the door's bytes again.
    LineFilter out;
    line_filter_start(&out, telnet, utf8);
    std::vector<uint8_t> sent(size * 3 + 1);
    size_t taken = 0, written_total = 0;
    while (taken < size) {
        // Room in the line's buffer comes in pieces, never less than one
        // byte's longest form.
        size_t room = piece < 3 ? 3 : piece;
        if (room > sent.size() - written_total) room = sent.size() - written_total;
        size_t written = 0;
        size_t t =
            line_filter_encode(&out, data + taken, size - taken, sent.data() + written_total, room, &written);
        require(written <= room, "encoding wrote past its room");
        require(t > 0, "encoding took nothing with room for any byte");
        taken += t;
        written_total += written;
    }
    LineFilter back;
    line_filter_start(&back, false, utf8);
    TelnetState caller_side;
    uint8_t replies[kTelnetReplyMax];
    size_t reply_len = 0;
    size_t n = written_total;
    if (telnet) n = telnet_decode(&caller_side, sent.data(), n, replies, &reply_len, false);
    n = line_filter_decode(&back, sent.data(), n);
    require(n == size && std::memcmp(sent.data(), data, size) == 0, "the door's bytes changed on the way");
    return 0;
}
