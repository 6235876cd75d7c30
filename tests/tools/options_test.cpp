// The command line every Glyphora tool answers alike: --version, --help and
// -h, and an unknown option (its usage line on standard error, status 2);
// and for the door's helpers, that a command tail from the door is never
// taken for an option of theirs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/tools/run_program.h"

namespace {

const char* const kPrograms[] = {"glyinst", "glyimport", "glyweb", "cvt310", "cvt31b", "dsz", "pkzip"};

TEST(ProgramOptions, EveryProgramAnswersVersionHelpAndUnknownOptionsAlike) {
    TempDir dir;
    for (const std::string program : kPrograms) {
        ProgramResult r = run_program(bin(program), {"--version"}, dir.path);
        EXPECT_EQ(r.status, 0) << program;
        EXPECT_EQ(r.out, program + " (Glyphora) " GLYPHORA_VERSION "\n");
        EXPECT_EQ(r.err, "") << program;

        ProgramResult help = run_program(bin(program), {"--help"}, dir.path);
        EXPECT_EQ(help.status, 0) << program;
        EXPECT_EQ(help.out.rfind("Usage: " + program, 0), 0u) << program << ": " << help.out;
        EXPECT_EQ(help.err, "") << program;
        ProgramResult h = run_program(bin(program), {"-h"}, dir.path);
        EXPECT_EQ(h.status, 0) << program;
        EXPECT_EQ(h.out, help.out) << program;

        r = run_program(bin(program), {"--no-such-option"}, dir.path);
        EXPECT_EQ(r.status, 2) << program;
        EXPECT_EQ(r.out, "") << program;
        std::string usage_line = help.out.substr(0, help.out.find('\n') + 1);
        EXPECT_EQ(r.err, program + ": unknown option --no-such-option\n" + usage_line + "Try '" + program +
                             " --help' for more information.\n")
            << program;
    }
    EXPECT_TRUE(dir.read("glyphora.cfg").empty()) << "no option wrote anything";
}

TEST(ProgramOptions, TheDoorsCommandTailsAreNeverTakenForOptions) {
    TempDir dir;
    dir.write("A.ANS", "a");
    struct Case {
        const char* program;
        std::string tail;  // one argument, as the door hands it over
        int status;
    } cases[] = {
        // dsz finds no transfer command in it: its own refusal, not usage.
        {"dsz", "port 1 --version", 2},
        {"dsz", "--help port 1", 2},
        // In a PKZIP tail a word with a dash is a PKZIP option: PKZIP's
        // refusal of a bad one, not the usage answer.
        {"pkzip", "--version A.ZIP A.ANS", 16},
        {"pkzip", "A.ZIP --help A.ANS", 16},
        {"pkzip", "A.ZIP A.ANS", 0},
    };
    for (const Case& c : cases) {
        ProgramResult r = run_program(bin(c.program), {c.tail}, dir.path);
        EXPECT_EQ(r.status, c.status) << c.program << " \"" << c.tail << "\": " << r.err;
        EXPECT_EQ(r.out.find("Usage:"), std::string::npos) << c.program << " \"" << c.tail << "\"";
        EXPECT_EQ(r.out.find("(Glyphora)"), std::string::npos) << c.program << " \"" << c.tail << "\"";
    }
}

}  // namespace
