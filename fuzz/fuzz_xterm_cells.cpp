// Arbitrary bytes through the cells filter and, beside it, through the
// console's windowed writes (the local screen's own rules) in the window
// above the status line: after every piece of input the filter's cursor,
// colours and clamped row must be the console's, and what it sends must
// never place the cursor below the window.  A filter that drifts from the
// console sends the caller other cells than the sysop sees.
//
// The first byte chooses the lengths of the pieces (sequences split across
// calls), the second whether the piece is iCE.  Each input also runs with
// line feeds made "ESC [" and carriage returns ';', as the console's own
// target does, for dense runs of sequences with parameters.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace {
// The highest row (1-based) of any position "ESC [ row ; col H" in the text.
int lowest_position(const std::string& text) {
    int lowest = 0;
    for (size_t i = text.find("\x1b["); i != std::string::npos; i = text.find("\x1b[", i + 1)) {
        size_t j = i + 2;
        int row = 0;
        for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; j++)
            if (row < 100000) row = row * 10 + (text[j] - '0');
        if (j < text.size() && text[j] == ';') {
            j++;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') j++;
        }
        if (j < text.size() && (text[j] == 'H' || text[j] == 'f') && row > lowest) lowest = row;
    }
    return lowest;
}

void run(const uint8_t* data, size_t size, size_t step) {
    VideoScreen screen;
    AnsiConsole console;
    ConsoleWindow window{.bottom = 22, .remembered_row = 0, .attribute = 7};
    XtermCellsStart start;
    start.bottom = 22;
    start.ice = size > 1 && (data[1] & 1) != 0;
    XtermCells filter;
    std::string out;
    door_xterm_cells_start(&filter, start, &out);
    for (size_t i = 0; i < size; i += step) {
        size_t n = size - i < step ? size - i : step;
        ansi_console_write_window(&console, &screen, &window, data + i, n);
        out.clear();
        door_xterm_cells_feed(&filter, reinterpret_cast<const char*>(data + i), n, &out);
        if (filter.row != screen.row || filter.col != screen.col) std::abort();
        if (filter.console.attr != console.attr || filter.remembered_row != window.remembered_row) std::abort();
        if (lowest_position(out) > 23) std::abort();
    }
    out.clear();
    door_xterm_cells_finish(&filter, &out);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t step = size > 0 ? (data[0] % 13) + 1 : 1;
    run(data, size, step);
    std::vector<uint8_t> dense;
    dense.reserve(size * 2);
    for (size_t i = 0; i < size; i++) {
        if (data[i] == '\n') {
            dense.push_back(0x1B);
            dense.push_back('[');
        } else if (data[i] == '\r') {
            dense.push_back(';');
        } else {
            dense.push_back(data[i]);
        }
    }
    run(dense.data(), dense.size(), step);
    return 0;
}
