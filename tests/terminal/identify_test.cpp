// The terminal's answers to the device-attributes questions, byte by byte:
// which kind and which CTerm capabilities each gives, whole and split.
#include <gtest/gtest.h>

#include <string>

#include "terminal/terminal.h"

namespace {

TerminalInfo learn_from(const std::string& bytes, TerminalInfo info = {}) {
    TerminalAnswer a;
    for (char c : bytes) {
        char final_byte = door_terminal_answer_feed(&a, uint8_t(c));
        if (final_byte != 0) door_terminal_learn(a, final_byte, &info);
    }
    return info;
}

TEST(TerminalIdentify, DeviceAttributesAnswersGiveTheKind) {
    struct Case {
        const char* name;
        const char* bytes;
        TerminalKind kind;
    } cases[] = {
        {"SyncTERM", "\x1b[=67;84;101;114;109;1;316c", TerminalKind::cterm},
        {"CTerm without a version", "\x1b[=67;84;101;114;109c", TerminalKind::cterm},
        {"xterm", "\x1b[?64;1;2;6;9;15;18;21;22c", TerminalKind::xterm},
        {"tmux and xterm.js", "\x1b[?1;2c", TerminalKind::xterm},
        {"PuTTY", "\x1b[?6c", TerminalKind::xterm},
        {"VTE", "\x1b[?65;1;9c", TerminalKind::xterm},
        {"Windows Terminal", "\x1b[?61;6;7;22;23;24;28;32;42c", TerminalKind::xterm},
        {"a VT52-style answer", "\x1b[?2c", TerminalKind::none},
        {"another name after =", "\x1b[=67;84;101;114;110c", TerminalKind::none},
        {"a secondary answer", "\x1b[>0;95;0c", TerminalKind::none},
        {"the cursor position only", "\x1b[24;80R", TerminalKind::none},
        {"typed text and a broken answer", "ab\x1b[?\x1b" "x1;2", TerminalKind::none},
        {"noise before the answer", "zz\x1b\x1b[?1;2c", TerminalKind::xterm},
    };
    for (const Case& c : cases) EXPECT_EQ(learn_from(c.bytes).kind, c.kind) << c.name;
}

TEST(TerminalIdentify, CtermCapabilitiesAnswer) {
    TerminalInfo cterm;
    cterm.kind = TerminalKind::cterm;
    TerminalInfo all = learn_from("\x1b[<0;1;2;3;4;5;6;7c", cterm);
    EXPECT_TRUE(all.capabilities_known && all.loadable_fonts && all.bright_background && all.palette &&
                all.font_selection);
    TerminalInfo some = learn_from("\x1b[<0;2;3c", cterm);
    EXPECT_TRUE(some.capabilities_known && some.bright_background && some.palette);
    EXPECT_FALSE(some.font_selection || some.loadable_fonts);
    // Only a terminal that said it is CTerm has CTerm's capabilities.
    TerminalInfo other = learn_from("\x1b[<0;1;2;3;5c");
    EXPECT_FALSE(other.capabilities_known || other.font_selection);
}

TEST(TerminalIdentify, AnswersSplitAnywhere) {
    const std::string answer = "\x1b[=67;84;101;114;109;1;316c\x1b[1;1R";
    for (size_t cut = 0; cut <= answer.size(); cut++) {
        TerminalAnswer a;
        TerminalInfo info;
        std::string finals;
        for (const std::string& part : {answer.substr(0, cut), answer.substr(cut)})
            for (char c : part)
                if (char f = door_terminal_answer_feed(&a, uint8_t(c))) {
                    finals += f;
                    door_terminal_learn(a, f, &info);
                }
        EXPECT_EQ(finals, "cR") << cut;
        EXPECT_EQ(info.kind, TerminalKind::cterm) << cut;
    }
}

}  // namespace
