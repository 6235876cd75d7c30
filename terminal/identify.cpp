// Who the caller's terminal is: the device-attributes questions asked once
// per call after the ANSI probe, the answers read from the line, and what
// they tell (door_terminal).
//
// References: CTerm's manual (cterm.adoc: "CSI Ps c" answered with
// CSI = 67;84;101;114;109;version c, the ASCII codes of "CTerm"; "CSI < Ps c"
// answered with CSI < 0 ; Ps... c, 1 loadable fonts, 2 bright backgrounds,
// 3 palette, 5 font selection); xterm's ctlseqs (primary DA, CSI ? Ps ; ... c,
// whose first number is 1 or 6 for VT100/VT102 answers and 6x for the VT200
// family and later).
//
// The answers are read straight from the serial driver's receive ring: the
// input poll would take each of them for an ESC key.  Runs in the foreground.
#include "terminal/terminal.h"

TerminalInfo door_terminal;

namespace {

const char kAskAttributes[] = "\x1b[c\x1b[6n";
const char kAskCtermCapabilities[] = "\x1b[<c\x1b[6n";

// "CTerm" in ASCII, the first five numbers of its answer.
const int kCtermName[] = {67, 84, 101, 114, 109};
constexpr int kCtermNameLength = 5;

enum CtermCapability : int { kLoadableFonts = 1, kBrightBackground = 2, kPalette = 3, kFontSelection = 5 };

// A terminal that answered the ANSI probe answers a cursor request at once;
// this bound is for one whose "answer" was a caller's ESC key.
constexpr unsigned kAnswerBoundMs = 3000;

constexpr uint8_t kEsc = 0x1B;

bool dec_terminal_class(int first) { return first == 1 || first == 6 || (first >= 60 && first <= 69); }


// Sends the question and learns from every answer until the cursor
// position comes back; false when it never did.
bool ask(const char* question, TerminalInfo* info) {
    door_remote_puts(question);
    TerminalAnswer answer;
    const uint64_t start = platform_tick_count();
    const uint64_t bound = door_ticks_for_ms(kAnswerBoundMs);
    while (door_leaving.load() == 0 && remote_muted.load() == 0) {
        if (com_rx_count() == 0) {
            if (platform_tick_count() - start >= bound) return false;
            platform_idle_wait();
            continue;
        }
        char final_byte = door_terminal_answer_feed(&answer, com_getc());
        if (final_byte == 'R') return true;
        if (final_byte != 0) door_terminal_learn(answer, final_byte, info);
    }
    return false;
}

}  // namespace

char door_terminal_answer_feed(TerminalAnswer* a, uint8_t byte) {
    switch (a->state) {
    case 0:
        if (byte == kEsc) a->state = 1;
        return 0;
    case 1:
        if (byte == '[') {
            *a = TerminalAnswer{};
            a->state = 2;
        } else {
            a->state = byte == kEsc ? 1 : 0;
        }
        return 0;
    default:
        break;
    }
    if (byte >= '0' && byte <= '9') {
        if (a->count == 0) a->count = 1;
        int& p = a->params[a->count - 1];
        if (p < 100000) p = p * 10 + (byte - '0');
        return 0;
    }
    if (byte == ';') {
        if (a->count == 0) a->count = 1;
        if (a->count < TerminalAnswer::kMaxParams) a->count++;
        return 0;
    }
    if ((byte == '<' || byte == '=' || byte == '>' || byte == '?') && a->count == 0 && a->marker == 0) {
        a->marker = char(byte);
        return 0;
    }
    a->state = byte == kEsc ? 1 : 0;
    if (byte >= 0x40 && byte <= 0x7E) return char(byte);
    return 0;
}

void door_terminal_learn(const TerminalAnswer& a, char final_byte, TerminalInfo* info) {
    if (final_byte != 'c') return;
    if (a.marker == '=' && a.count >= kCtermNameLength) {
        for (int i = 0; i < kCtermNameLength; i++)
            if (a.params[i] != kCtermName[i]) return;
        info->kind = TerminalKind::cterm;
    } else if (a.marker == '?' && a.count >= 1 && dec_terminal_class(a.params[0])) {
        info->kind = TerminalKind::xterm;
    } else if (a.marker == '<' && a.count >= 1 && a.params[0] == 0 && info->kind == TerminalKind::cterm) {
        info->capabilities_known = true;
        for (int i = 1; i < a.count; i++) {
            switch (a.params[i]) {
            case kLoadableFonts: info->loadable_fonts = true; break;
            case kBrightBackground: info->bright_background = true; break;
            case kPalette: info->palette = true; break;
            case kFontSelection: info->font_selection = true; break;
            default: break;
            }
        }
    }
}

void door_terminal_identify() {
    door_terminal = TerminalInfo{};
    if (!door_line_in_use()) return;
    TerminalInfo learned;
    bool answered = ask(kAskAttributes, &learned);
    // CSI < c is CTerm's own question: another terminal may print it.
    if (answered && learned.kind == TerminalKind::cterm) ask(kAskCtermCapabilities, &learned);
    door_terminal = learned;
}
