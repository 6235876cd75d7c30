// What an xterm sends for the PC keys the sysop uses at the console or an
// attached terminal, so end-to-end tests press them by name.  Alt-letter is
// ESC and the letter, as xterm sends it with metaSendsEscape.
#pragma once

inline constexpr char kEsc[] = "\x1b";
inline constexpr char kF3[] = "\x1bOR";
inline constexpr char kF5[] = "\x1b[15~";
inline constexpr char kF8[] = "\x1b[19~";
inline constexpr char kF10[] = "\x1b[21~";
inline constexpr char kAltH[] = "\x1bh";
inline constexpr char kAltN[] = "\x1bn";
