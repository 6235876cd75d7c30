// The fonts a piece names in its SAUCE record, as the terminals that can
// switch fonts number them.  Data only: no door, no line.
#pragma once

#include <string>

// CTerm's font number (SyncTERM and other CTerm terminals, selected with
// CSI 0 ; n SP D) for a SAUCE font name, matched without regard to case;
// -1 for a name CTerm has no font for (and for an empty name).
int art_cterm_font(const std::string& sauce_font);
