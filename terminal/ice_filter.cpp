// The iCE filter: what an xterm-class caller is sent while an iCE piece is
// shown.  In iCE colours the blink bit means a bright background; xterm,
// PuTTY and the web terminals would blink instead (or show nothing), so each
// SGR sequence is rewritten: blink (5, 6) and the background codes (40-47,
// 49) leave it, and the background the cell must have (100-107 while blink
// is on, 40-47 or 49 otherwise) is added when the terminal does not have it
// already.  Every other byte, and every SGR sequence that blink has no part
// in, passes as it is.  A sequence the filter cannot read (too long, a
// sub-parameter, a private marker) passes as it is too.
//
// Runs in the foreground, on the caller's copy only (caller_filters.cpp):
// the local screen is an ANSI.SYS, which shows the piece's own bytes.
#include <cstring>

#include "terminal/terminal.h"

namespace {

constexpr char kEsc = 0x1B;
constexpr int kReset = 0, kBlinkSlow = 5, kBlinkFast = 6, kBlinkOff = 25;
constexpr int kBackground = 40, kBackgroundDefault = 49, kBrightBackground = 100;
constexpr int kExtendedForeground = 38, kExtendedBackground = 48;
constexpr int kMaxParams = 32;

// How many numbers after params[i] belong to it: 38;5;n and 38;2;r;g;b
// carry their own, which are no codes.
int own_numbers(const int* params, int count, int i) {
    if ((params[i] != kExtendedForeground && params[i] != kExtendedBackground) || i + 1 >= count) return 0;
    return params[i + 1] == 5 ? 2 : params[i + 1] == 2 ? 4 : 0;
}

// The background code the terminal has after an SGR's numbers.
int background_after(int sent, const int* params, int count) {
    for (int i = 0; i < count; i++) {
        int p = params[i];
        if (p == kExtendedForeground || p == kExtendedBackground) {
            i += own_numbers(params, count, i);
            continue;
        }
        if (p == kReset || p == kBackgroundDefault) sent = kBackgroundDefault;
        else if ((p >= kBackground && p <= kBackground + 7) || (p >= kBrightBackground && p <= kBrightBackground + 7))
            sent = p;
    }
    return sent;
}

// Numbers of "ESC [ ... m"; false when it holds anything but digits and ';'.
bool sgr_numbers(const char* seq, size_t length, int* params, int* count) {
    *count = 0;
    int value = 0;
    for (size_t i = 2; i + 1 < length; i++) {
        char c = seq[i];
        if (c >= '0' && c <= '9') {
            if (value < 1000) value = value * 10 + (c - '0');
        } else if (c == ';') {
            if (*count == kMaxParams) return false;
            params[(*count)++] = value;
            value = 0;
        } else {
            return false;
        }
    }
    if (*count == kMaxParams) return false;
    params[(*count)++] = value;
    return true;
}

void rewrite_sgr(IceFilter* f, std::string* out) {
    int params[kMaxParams];
    int count = 0;
    if (!sgr_numbers(f->sequence, f->length, params, &count)) {
        out->append(f->sequence, f->length);
        return;
    }
    const bool was_blink = f->blink;
    bool blink_named = false;
    int kept[kMaxParams + 1];
    int kept_count = 0;
    for (int i = 0; i < count; i++) {
        int p = params[i];
        if (p == kExtendedForeground || p == kExtendedBackground) {
            int extra = own_numbers(params, count, i);
            for (int k = 0; k <= extra && i + k < count; k++) kept[kept_count++] = params[i + k];
            i += extra;
            continue;
        }
        if (p == kReset) {
            f->blink = false;
            f->background = -1;
        } else if (p == kBlinkSlow || p == kBlinkFast || p == kBlinkOff) {
            f->blink = p != kBlinkOff;
            blink_named = true;
            continue;
        } else if (p >= kBackground && p <= kBackground + 7) {
            f->background = p - kBackground;
            continue;
        } else if (p == kBackgroundDefault) {
            f->background = -1;
            continue;
        }
        kept[kept_count++] = p;
    }
    if (!was_blink && !f->blink && !blink_named) {
        // Blink has no part in it: as it was.
        out->append(f->sequence, f->length);
        f->sent_background = background_after(f->sent_background, params, count);
        return;
    }
    int has = background_after(f->sent_background, kept, kept_count);
    int wanted = f->blink ? kBrightBackground + (f->background < 0 ? 0 : f->background)
                          : (f->background < 0 ? kBackgroundDefault : kBackground + f->background);
    if (has != wanted) kept[kept_count++] = wanted;
    f->sent_background = wanted;
    if (kept_count == 0) return;  // ESC[m would be a reset
    out->append("\x1b[");
    for (int i = 0; i < kept_count; i++) {
        if (i > 0) out->push_back(';');
        out->append(std::to_string(kept[i]));
    }
    out->push_back('m');
}

}  // namespace

void door_ice_filter_feed(IceFilter* f, const char* bytes, size_t n, std::string* out) {
    for (size_t i = 0; i < n; i++) {
        char c = bytes[i];
        if (f->state == 0) {
            if (c != kEsc) {
                // Runs of text pass in one piece.
                size_t end = i;
                while (end < n && bytes[end] != kEsc) end++;
                out->append(bytes + i, end - i);
                i = end - 1;
                continue;
            }
            f->sequence[0] = c;
            f->length = 1;
            f->state = 1;
            continue;
        }
        if (c == kEsc) {
            // A sequence broken off by the next one: as it was.
            out->append(f->sequence, f->length);
            f->length = 1;
            f->state = 1;
            continue;
        }
        f->sequence[f->length++] = c;
        if (f->state == 1) {
            if (c == '[') {
                f->state = 2;
                continue;
            }
            out->append(f->sequence, f->length);
            f->state = 0;
            continue;
        }
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x40 && u <= 0x7E) {
            if (c == 'm') rewrite_sgr(f, out);
            else out->append(f->sequence, f->length);
            f->state = 0;
        } else if (u < 0x20 || f->length == IceFilter::kMaxSequence) {
            out->append(f->sequence, f->length);
            f->state = 0;
        }
    }
}
