// State shared by the terminal layer's modules (drawing and output, input).
#pragma once

#include <csignal>
#include <string>
#include <vector>

#include "common/raw_terminal.hpp"
#include "qv_term/qv_term.hpp"

namespace qv_term_detail {

struct State {
    bool initialized = false;
    int in_fd = -1;
    int out_fd = -1;
    int width = 0;
    int height = 0;
    std::vector<qv_cell> front;  // what the terminal shows
    std::vector<qv_cell> back;   // what is being drawn
    std::string out;             // pending output
    qv::RawTerminal raw;         // the input terminal's modes, put back at shutdown
    bool background_set = false;
    // NO_COLOR: cells are drawn in the terminal's own colours; their
    // attributes (bold, reverse, ...) stay, as the only marks left.
    bool no_colour = false;
    int cursor_col = 0;
    int cursor_row = 0;
    bool cursor_visible = false;
    // Where the last present left the cursor, so a present with nothing to
    // change writes nothing at all.
    bool shown_valid = false;
    int shown_col = 0;
    int shown_row = 0;
    bool shown_visible = false;
    // Input read ahead of the decoder.
    std::string in_buf;
    std::size_t in_pos = 0;
    bool input_closed = false;
};

State& state();

// Set by the window-size-change handler; handled in poll event.
extern volatile sig_atomic_t resize_pending;

inline qv_cell blank_cell() {
    return qv_cell{{' ', 0, 0, 0, 0}, QV_COLOR_DEFAULT, QV_COLOR_DEFAULT, 0, 1};
}

// The back buffer's cell; none outside the grid.
qv_cell* back_cell(int col, int row);

// Reads the window size of the output terminal, clamped to the grid limits.
// False when it cannot be read or is zero.
bool read_window_size(int fd, int* width, int* height);

// Applies a pending window-size change (keeps the grid when the size cannot
// be read or the buffers cannot be allocated).
void apply_resize();

}  // namespace qv_term_detail
