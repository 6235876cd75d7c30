// SAUCE font names to CTerm font numbers.
//
// The names are the SAUCE specification's FontName list (SAUCE00, "IBM VGA",
// "IBM VGA 850", "Amiga Topaz 1+", ...); the numbers are the "Currently
// included fonts" table of CTerm's manual (cterm.adoc, under Font Selection).
// The IBM sizes (VGA50, EGA43, ...) are one code page in CTerm: the terminal
// takes the cell height from its screen mode.  CTerm has one Topaz (and one
// Topaz Plus), so Kickstart 1.x's and 2.x's pieces both get it.  Code pages
// CTerm lacks (737, 775, 852, ...) are left out: such a piece keeps the
// terminal's own font rather than getting a wrong one.  The manual lists
// font 28 as "Codepage 885 Norwegian": there is no code page 885, the font
// is 865's.
#include "art/fonts.h"

#include <strings.h>

namespace {

struct CtermFont {
    const char* sauce;
    int cterm;
};

const CtermFont kCtermFonts[] = {
    {"IBM VGA", 0},           {"IBM VGA50", 0},          {"IBM VGA25G", 0},
    {"IBM EGA", 0},           {"IBM EGA43", 0},          {"IBM VGA 437", 0},
    {"IBM VGA50 437", 0},     {"IBM VGA25G 437", 0},     {"IBM EGA 437", 0},
    {"IBM EGA43 437", 0},     {"IBM VGA 850", 18},       {"IBM VGA50 850", 18},
    {"IBM EGA 850", 18},      {"IBM EGA43 850", 18},     {"IBM VGA 865", 28},
    {"IBM VGA50 865", 28},    {"IBM EGA 865", 28},       {"IBM EGA43 865", 28},
    {"IBM VGA 866", 25},      {"IBM VGA50 866", 25},     {"IBM EGA 866", 25},
    {"IBM EGA43 866", 25},    {"IBM VGA 819", 24},       {"IBM VGA50 819", 24},
    {"IBM EGA 819", 24},      {"IBM EGA43 819", 24},     {"Amiga Topaz 1", 42},
    {"Amiga Topaz 1+", 40},   {"Amiga Topaz 2", 42},     {"Amiga Topaz 2+", 40},
    {"Amiga P0T-NOoDLE", 37}, {"Amiga MicroKnight", 41}, {"Amiga MicroKnight+", 39},
    {"Amiga mOsOul", 38},     {"C64 PETSCII unshifted", 32}, {"C64 PETSCII shifted", 33},
    {"Atari ATASCII", 36},
};

}  // namespace

int art_cterm_font(const std::string& sauce_font) {
    for (const CtermFont& f : kCtermFonts)
        if (strcasecmp(f.sauce, sauce_font.c_str()) == 0) return f.cterm;
    return -1;
}
