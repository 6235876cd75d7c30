// SAUCE font names to CTerm font numbers.
#include <gtest/gtest.h>

#include "art/fonts.h"

namespace {

// Each row pairs a SAUCE font name with the number art_cterm_font must give, or -1 where it has
// none, as for the empty name. The row in small letters holds the lookup to ignoring case.
TEST(ArtFonts, CtermNumbers) {
    struct Case {
        const char* sauce;
        int cterm;
    } cases[] = {
        {"IBM VGA", 0},           {"IBM VGA50", 0},        {"IBM VGA 850", 18},        {"ibm vga 866", 25},
        {"Amiga Topaz 1", 42},    {"Amiga Topaz 1+", 40},  {"Amiga Topaz 2", 42},      {"Amiga Topaz 2+", 40},
        {"Amiga P0T-NOoDLE", 37}, {"Amiga MicroKnight", 41}, {"Amiga MicroKnight+", 39}, {"Amiga mOsOul", 38},
        {"C64 PETSCII shifted", 33}, {"Atari ATASCII", 36},
        {"IBM VGA 737", -1},      {"", -1},                {"Amiga Topaz", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(art_cterm_font(c.sauce), c.cterm) << c.sauce;
}

}  // namespace
