// The terminal layer: turns the controlling terminal into a full-screen
// drawing surface. Raw mode on the alternate screen, two grids of cells (what
// the terminal shows and what is being drawn), a present that writes only the
// differences, and decoding of keyboard, SGR mouse, bracketed paste and resize
// input. There is one terminal per process; all state is process-wide.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/utf8_width.hpp"

// Grid limits: larger terminals are used as this size.
inline constexpr int QV_TERM_MAX_WIDTH = 1024;
inline constexpr int QV_TERM_MAX_HEIGHT = 512;
// Pending output is collected up to this many bytes before it is written.
inline constexpr std::size_t QV_TERM_OUTPUT_SIZE = 1048576;

// Colours are 0xRRGGBB; -1 is the terminal's default colour. A colour
// argument of -2 keeps a cell's current colour.
inline constexpr int32_t QV_COLOR_DEFAULT = -1;
inline constexpr int32_t QV_COLOR_KEEP = -2;

enum qv_attr : uint8_t {
    QV_ATTR_BOLD = 1,
    QV_ATTR_DIM = 2,
    QV_ATTR_ITALIC = 4,
    QV_ATTR_UNDERLINE = 8,
    QV_ATTR_BLINK = 16,
    QV_ATTR_REVERSE = 32,
    QV_ATTR_STRIKE = 64,
};

struct qv_cell {
    char text[5];  // one character's UTF-8 bytes, zero-terminated; empty draws a space
    int32_t fg;
    int32_t bg;
    uint8_t attrs;
    uint8_t width;  // 1, 2 for a wide character, 0 for the right half of one
};

enum qv_event_kind : int {
    QV_EV_NONE = 0,
    QV_EV_CHAR = 257,
    QV_EV_ENTER = 258,
    QV_EV_TAB = 259,
    QV_EV_BACKSPACE = 260,
    QV_EV_DELETE = 261,
    QV_EV_ESCAPE = 262,
    QV_EV_UP = 263,
    QV_EV_DOWN = 264,
    QV_EV_LEFT = 265,
    QV_EV_RIGHT = 266,
    QV_EV_HOME = 267,
    QV_EV_END = 268,
    QV_EV_PAGEUP = 269,
    QV_EV_PAGEDOWN = 270,
    QV_EV_INSERT = 271,
    QV_EV_F1 = 272,  // F1 to F12 are 272 to 283
    QV_EV_F12 = 283,
    QV_EV_MOUSE = 284,
    QV_EV_RESIZE = 285,
    QV_EV_PASTE = 286,
};

enum qv_modifier : int {
    QV_MOD_SHIFT = 1,
    QV_MOD_ALT = 2,
    QV_MOD_CTRL = 4,
};

// Mouse actions: 1 left, 2 middle, 3 right, 4 no button (button + 0 for a
// release, 16 + button for a press, 32 + button for motion with the button
// held); 4 wheel up, 5 wheel down.
struct qv_event {
    int kind = QV_EV_NONE;
    char text[5] = {};  // QV_EV_CHAR: one character's UTF-8 bytes
    int modifiers = 0;
    int column = 0;  // mouse position, 0-based
    int row = 0;
    int mouse_action = 0;
    std::string paste;  // QV_EV_PASTE: the pasted bytes
};

struct qv_selection {
    int32_t anchor_col = 0;
    int32_t anchor_row = 0;
    int32_t end_col = 0;
    int32_t end_row = 0;
    bool active = false;     // a drag is in progress
    bool non_empty = false;  // end differs from anchor
};

// Lifecycle. Init prepares standard input and output (both must be
// terminals); init_fds takes the input and output descriptors instead, so
// tests can use a pseudo-terminal. Shutdown restores everything and does
// nothing unless initialised; a later init starts afresh.
bool qv_term_init();
bool qv_term_init_fds(int in_fd, int out_fd);
void qv_term_shutdown();
bool qv_term_initialized();

int qv_term_width();
int qv_term_height();

// Drawing into the back buffer; everything outside the grid is ignored.
void qv_term_clear();
void qv_term_put_cell(int col, int row, std::string_view text, int32_t fg, int32_t bg, uint8_t attrs);
// Returns the number of columns drawn; stops before a character that would
// end beyond the last column.
int qv_term_put_text(int col, int row, std::string_view text, int32_t fg, int32_t bg, uint8_t attrs);
int qv_term_printf(int col, int row, int32_t fg, int32_t bg, uint8_t attrs, const char* format, ...)
    __attribute__((format(printf, 6, 7)));
void qv_term_fill(int col, int row, int cols, int rows, std::string_view text, int32_t fg, int32_t bg,
                  uint8_t attrs);
void qv_term_box(int col, int row, int cols, int rows, int32_t fg, int32_t bg);
void qv_term_set_cursor(int col, int row, bool visible);
// The back buffer's cell (for tests and for selection highlighting); none
// outside the grid.
const qv_cell* qv_term_cell(int col, int row);

// Writes the cells that changed since the last present, then the cursor.
void qv_term_present();
// Forgets what the terminal shows (after something else wrote to it): the
// screen is cleared and the next present writes every cell.
void qv_term_invalidate();

// Waits up to timeout_ms (negative: without limit) for one input event.
// False when nothing arrived in time, or when the wait was woken by
// qv_term_wake. Every field of the event is reset first.
bool qv_term_poll_event(qv_event* ev, int timeout_ms);
// Async-signal-safe: makes a waiting qv_term_poll_event return, so a signal
// handler that sets a flag gets the flag looked at promptly.
void qv_term_wake();
// True once the input reached its end or failed (the terminal went away).
bool qv_term_input_closed();

void qv_term_mouse_on();
void qv_term_mouse_off();

// OSC 52: the text goes to the terminal's clipboard with the next present.
// -1 for no or empty text.
int qv_term_clipboard_copy(std::string_view text);
void qv_term_clipboard_query();

// Pending output: added to the output buffer, which is written out first
// when the text would bring it above its size.
void qv_term_out(std::string_view text);
void qv_term_outf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes the output buffer to the terminal and empties it.
void qv_term_flush();

// Selection of cells with the mouse.
void qv_sel_reset(qv_selection* sel);
void qv_sel_begin(qv_selection* sel, int col, int row);
bool qv_sel_extend(qv_selection* sel, int col, int row);
void qv_sel_finish(qv_selection* sel);
void qv_sel_clear(qv_selection* sel);
bool qv_sel_contains(const qv_selection* sel, int col, int row);
// Swaps the colours of the selected cells in the back buffer.
void qv_sel_highlight(const qv_selection* sel);

// UTF-8 lengths and widths: qv_utf8_seq_len, qv_utf8_char_width and
// qv_utf8_text_width (common/utf8_width.hpp).
