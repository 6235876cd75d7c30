// The caller's filters while a piece is shown to an xterm-class terminal:
// one chain on door_remote_filter, the cells filter (xterm_cells.cpp) and
// then the iCE filter (ice_filter.cpp), each on when the piece asks for it.
// Only the caller's copy passes here; the local screen keeps the piece's
// bytes.  Runs in the foreground.
#include "terminal/terminal.h"

namespace {

struct CallerFilters {
    bool cells = false;
    bool ice = false;
    XtermCells cells_state;
    IceFilter ice_state;
};
CallerFilters filters;

// Reused for every write: a piece's bytes are never copied into new memory.
std::string cells_out;
std::string ice_out;

bool line_open() { return remote_muted.load() == 0; }

void through_ice(const char* bytes, size_t n) {
    if (!filters.ice) {
        if (n > 0) door_line_send(bytes, n);
        return;
    }
    ice_out.clear();
    door_ice_filter_feed(&filters.ice_state, bytes, n, &ice_out);
    if (!ice_out.empty()) door_line_send(ice_out.data(), ice_out.size());
}

void send_filtered(const char* bytes, size_t n) {
    if (!filters.cells) return through_ice(bytes, n);
    cells_out.clear();
    door_xterm_cells_feed(&filters.cells_state, bytes, n, &cells_out);
    through_ice(cells_out.data(), cells_out.size());
}

// The local screen now, which the caller's terminal is to follow.  Without
// the local copy the screen is not kept; the piece then starts as the door
// leaves every piece to start, cleared and in colour 7, on the whole screen.
XtermCellsStart local_screen_state(bool ice) {
    XtermCellsStart s;
    s.ice = ice;
    s.bottom = window_bottom;
    if (local_display.load() != 1) return s;
    s.row = door_local_row() - 1;
    s.col = door_local_column() - 1;
    s.remembered_row = door_local_clamped_row();
    s.console = *platform_ansi_console();
    return s;
}

}  // namespace

void door_caller_filters_on(bool cells, bool ice) {
    door_caller_filters_off();
    filters.ice = ice;
    filters.ice_state = IceFilter{};
    if (cells) {
        cells_out.clear();
        door_xterm_cells_start(&filters.cells_state, local_screen_state(ice), &cells_out);
        if (line_open()) through_ice(cells_out.data(), cells_out.size());
        filters.cells = true;
    }
    door_remote_filter = filters.cells || filters.ice ? send_filtered : nullptr;
}

void door_caller_filters_off() {
    if (filters.cells) {
        cells_out.clear();
        door_xterm_cells_finish(&filters.cells_state, &cells_out);
        if (line_open()) through_ice(cells_out.data(), cells_out.size());
        filters.cells = false;
    }
    // What the piece left of an unfinished sequence goes as it was.
    if (filters.ice && filters.ice_state.state != 0 && line_open())
        door_line_send(filters.ice_state.sequence, filters.ice_state.length);
    filters.ice = false;
    filters.ice_state = IceFilter{};
    door_remote_filter = nullptr;
}
