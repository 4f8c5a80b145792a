// Terminal set-up and restore, the two cell grids, drawing, present and the
// output buffer.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "common/ansi.hpp"
#include "common/io.hpp"
#include "common/stop_signal.hpp"
#include "libqvutil/qv_config.hpp"
#include "libqvutil/qv_log.hpp"
#include "libqvutil/qv_platform.hpp"
#include "qv_term/qv_term.hpp"
#include "qv_term/term_state.hpp"

namespace qv_term_detail {

// The one State of the process is built on first use. Set-up and shutdown assign a new value to it
// and keep the object, so references taken from here stay valid across both.
State& state() {
    static State s;
    return s;
}

volatile sig_atomic_t resize_pending = 0;

qv_cell* back_cell(int col, int row) {
    State& s = state();
    // Checked before the index is computed, so callers may pass positions outside the grid and get
    // null. Cells lie row after row: column 5 of row 2 in an 80-column grid is index 2 * 80 + 5 =
    // 165.
    if (col < 0 || row < 0 || col >= s.width || row >= s.height) return nullptr;
    return &s.back[static_cast<std::size_t>(row) * static_cast<std::size_t>(s.width) +
                   static_cast<std::size_t>(col)];
}

bool read_window_size(int fd, int* width, int* height) {
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    *width = ws.ws_col > QV_TERM_MAX_WIDTH ? QV_TERM_MAX_WIDTH : ws.ws_col;
    *height = ws.ws_row > QV_TERM_MAX_HEIGHT ? QV_TERM_MAX_HEIGHT : ws.ws_row;
    return true;
}

}  // namespace qv_term_detail

using namespace qv_term_detail;

namespace {

// Runs in signal context, so it only sets a flag and wakes the waiting loop. The flag comes first:
// a loop woken by the call already finds it set.
void on_winch(int) {
    resize_pending = 1;
    qv_term_wake();
}

bool background_enabled() {
    if (const char* env = std::getenv("ENABLE_TERM_BACKGROUND")) {
        // A variable that is set overrides the configuration, and only its first character counts:
        // "true" and "Yes" turn the background on, "off" and "no" turn it off.
        char c = env[0];
        return c == '1' || c == 'T' || c == 't' || c == 'Y' || c == 'y';
    }
    return qv_config_get_bool("ENABLE_TERM_BACKGROUND", true);
}

bool same_cell(const qv_cell& a, const qv_cell& b) {
    return a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs && std::strcmp(a.text, b.text) == 0;
}

}  // namespace

void qv_term_wake() {
    qv::wake();
}

bool qv_term_init() {
    return qv_term_init_fds(STDIN_FILENO, STDOUT_FILENO);
}

bool qv_term_init_fds(int in_fd, int out_fd) {
    State& s = state();
    if (s.initialized) return true;
    if (!::isatty(out_fd)) {
        qv_log_write(qv_log_level::error, "term: stdout is not a TTY");
        return false;
    }
    if (!::isatty(in_fd)) {
        qv_log_write(qv_log_level::error, "term: stdin is not a TTY (pipe input not drained?)");
        return false;
    }
    QV_LOG_DEBUG("term: initializing");
    s = State{};
    s.in_fd = in_fd;
    s.out_fd = out_fd;
    try {
        // qv_term_out keeps the pending output below this size, so the memory is claimed once
        // here, where a failure can still be reported, and not in the middle of drawing.
        s.out.reserve(QV_TERM_OUTPUT_SIZE);
    } catch (const std::bad_alloc&) {
        s = State{};
        return false;
    }

    if (!s.raw.enable(in_fd, {.flush_on_restore = true})) {
        qv_log_write(qv_log_level::error, "term: cannot read terminal attributes: %s", std::strerror(errno));
        s = State{};
        return false;
    }

    // The process's one wake pipe: a stop signal of the program wakes the
    // layer's waits as a resize does.
    if (!qv::open_wake_pipe()) {
        s = State{};
        return false;
    }
    // Cleared before the handler is installed, so a flag left from an earlier session is dropped
    // while a resize arriving afterwards is kept.
    resize_pending = 0;
    struct sigaction sa {};
    sa.sa_handler = on_winch;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGWINCH, &sa, nullptr);  // no SA_RESTART: a resize ends a wait
    // Read after the handler is in place: a size change from here on either shows in this reading
    // or sets resize_pending. In the other order a change in between would go unnoticed.
    if (!read_window_size(out_fd, &s.width, &s.height)) {
        // A terminal that reports no size is drawn at the classic size.
        s.width = 80;
        s.height = 24;
    }

    try {
        // Both grids start blank, which matches the screen cleared below, so the first present
        // writes only cells that differ from a blank.
        s.front.assign(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height), blank_cell());
        s.back = s.front;
    } catch (const std::bad_alloc&) {
        qv_log_write(qv_log_level::error, "term: failed to allocate cell buffers");
        ::signal(SIGWINCH, SIG_DFL);
        s = State{};
        return false;
    }

    qv_term_out("\x1b[?1049h\x1b[2J");
    s.no_colour = qv::ansi::colour_off();
    if (background_enabled() && !s.no_colour) {
        qv_term_out("\x1b]11;rgb:00/50/00\x1b\\");
        s.background_set = true;
    }
    // Hides the cursor and turns on mouse reports for buttons and drags, their SGR form, and
    // bracketed paste. Each mode set here needs its counterpart in qv_term_shutdown.
    qv_term_out("\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[?2004h");
    qv_term_flush();

    s.initialized = true;
    qv_log_write(qv_log_level::info, "term: initialized %dx%d", s.width, s.height);
    return true;
}

void qv_term_shutdown() {
    State& s = state();
    if (!s.initialized) return;
    QV_LOG_DEBUG("term: shutdown");
    qv_term_out("\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[5 q");
    if (s.background_set) qv_term_out("\x1b]111\x1b\\");
    qv_term_out("\x1b[?1049l");
    // Must go out before the state is reset below, which drops both the buffer and the output
    // descriptor.
    qv_term_flush();
    s.raw.restore();
    ::signal(SIGWINCH, SIG_DFL);
    qv::drain_wake();
    resize_pending = 0;
    // Leaves a 0 by 0 grid and descriptor -1: drawing calls then find no cell, and flushed output
    // is discarded.
    s = State{};
}

bool qv_term_initialized() {
    return state().initialized;
}
int qv_term_width() {
    return state().width;
}
int qv_term_height() {
    return state().height;
}

void qv_term_clear() {
    for (auto& c : state().back) c = blank_cell();
}

const qv_cell* qv_term_cell(int col, int row) {
    return back_cell(col, row);
}

void qv_term_put_cell(int col, int row, std::string_view text, int32_t fg, int32_t bg, uint8_t attrs) {
    qv_cell* cell = back_cell(col, row);
    if (!cell) return;
    std::size_t len =
        text.empty() ? 0 : static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[0])));
    if (len > text.size()) len = text.size();
    // Zero-filled, so the cell's text ends in a NUL after up to four bytes and nothing of a longer
    // character drawn there before remains.
    char copy[5] = {};
    std::memcpy(copy, text.data(), len);
    std::memcpy(cell->text, copy, sizeof copy);
    if (fg != QV_COLOR_KEEP) cell->fg = fg;
    if (bg != QV_COLOR_KEEP) cell->bg = bg;
    cell->attrs = attrs;
    // Empty text draws a space, so it takes one column.
    int width = len == 0 ? 1 : qv_utf8_char_width(std::string_view(copy, len));
    cell->width = static_cast<uint8_t>(width);
    // A wide character also claims the cell to its right, marked by width 0 so that present skips
    // it. In the last column there is no such cell and only the left half is stored.
    if (width == 2) {
        if (qv_cell* right = back_cell(col + 1, row)) {
            right->text[0] = '\0';
            right->fg = cell->fg;
            right->bg = cell->bg;
            right->attrs = cell->attrs;
            right->width = 0;
        }
    }
}

int qv_term_put_text(int col, int row, std::string_view text, int32_t fg, int32_t bg, uint8_t attrs) {
    int width = state().width;
    int drawn = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto len = static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[i])));
        if (len > text.size() - i) break;  // a sequence cut short by the end of the text
        std::string_view ch = text.substr(i, len);
        int w = qv_utf8_char_width(ch);
        // Text is not wrapped: the first character that would pass the right edge ends the
        // drawing. In a grid of width 10, a narrow and a wide character from column 8 give 8 + 1 +
        // 2 = 11, so only the narrow one is drawn and 1 is returned.
        if (col + drawn + w > width) break;
        qv_term_put_cell(col + drawn, row, ch, fg, bg, attrs);
        drawn += w;
        i += len;
    }
    return drawn;
}

int qv_term_printf(int col, int row, int32_t fg, int32_t bg, uint8_t attrs, const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 1023 bytes. If that splits a UTF-8 character, qv_term_put_text stops
    // at the incomplete sequence.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return 0;
    return qv_term_put_text(col, row, buf, fg, bg, attrs);
}

void qv_term_fill(int col, int row, int cols, int rows, std::string_view text, int32_t fg, int32_t bg,
                  uint8_t attrs) {
    if (cols <= 0 || rows <= 0) return;
    State& s = state();
    // Only the part inside the grid is visited.
    int c0 = col < 0 ? 0 : col, r0 = row < 0 ? 0 : row;
    // Added as long, so that a large cols or rows does not overflow where long is wider than int.
    // Column -2 with 5 columns gives the range 0 to 3, which visits columns 0, 1 and 2.
    long c1 = static_cast<long>(col) + cols, r1 = static_cast<long>(row) + rows;
    if (c1 > s.width) c1 = s.width;
    if (r1 > s.height) r1 = s.height;
    for (int r = r0; r < r1; ++r) {
        for (int c = c0; c < c1; ++c) qv_term_put_cell(c, r, text, fg, bg, attrs);
    }
}

void qv_term_box(int col, int row, int cols, int rows, int32_t fg, int32_t bg) {
    // At exactly 2 by 2 the fill and both loops do nothing and only the corners are drawn;
    // anything smaller has no room for four corners.
    if (cols < 2 || rows < 2) return;
    int right = col + cols - 1, bottom = row + rows - 1;
    qv_term_fill(col + 1, row + 1, cols - 2, rows - 2, " ", fg, bg, 0);
    for (int c = col + 1; c < right; ++c) {
        qv_term_put_cell(c, row, "─", fg, bg, 0);
        qv_term_put_cell(c, bottom, "─", fg, bg, 0);
    }
    for (int r = row + 1; r < bottom; ++r) {
        qv_term_put_cell(col, r, "│", fg, bg, 0);
        qv_term_put_cell(right, r, "│", fg, bg, 0);
    }
    qv_term_put_cell(col, row, "┌", fg, bg, 0);
    qv_term_put_cell(right, row, "┐", fg, bg, 0);
    qv_term_put_cell(col, bottom, "└", fg, bg, 0);
    qv_term_put_cell(right, bottom, "┘", fg, bg, 0);
}

void qv_term_set_cursor(int col, int row, bool visible) {
    State& s = state();
    s.cursor_col = col;
    s.cursor_row = row;
    s.cursor_visible = visible;
}

// Compares the back grid with the front grid, writes the cells that differ and records them in the
// front grid, so the amount of output follows the amount of change.
void qv_term_present() {
    State& s = state();
    if (!s.initialized) return;
    std::size_t mark = s.out.size();
    qv_term_out("\x1b[?25l");

    // Where the terminal's cursor stands after the last written cell. A cell right behind it needs
    // no move sequence; -1 matches no cell and forces one for the first.
    int next_row = -1, next_col = -1;
    int cur_attrs = -1;  // none yet: the first written cell sets them
    int32_t cur_fg = QV_COLOR_DEFAULT, cur_bg = QV_COLOR_DEFAULT;
    bool wrote = false;
    for (int row = 0; row < s.height; ++row) {
        for (int col = 0; col < s.width; ++col) {
            std::size_t i = static_cast<std::size_t>(row) * static_cast<std::size_t>(s.width) +
                            static_cast<std::size_t>(col);
            // A copy, so dropping the colours under no_colour leaves the back grid untouched. The
            // front grid stores the stripped form, so a change of colour alone then causes no
            // output.
            qv_cell b = s.back[i];
            qv_cell& f = s.front[i];
            if (s.no_colour) b.fg = b.bg = QV_COLOR_DEFAULT;
            if (b.width == 0) {
                // The right half of a wide character is drawn with its left
                // half; the front buffer still learns that the terminal shows
                // it, so a later narrow character there counts as a change.
                f = b;
                continue;
            }
            if (same_cell(b, f)) continue;
            wrote = true;
            if (row != next_row || col != next_col) qv_term_outf("\x1b[%d;%dH", row + 1, col + 1);
            if (b.attrs != cur_attrs) {
                // The reset clears the old attributes but also both colours, which is why the
                // background is recorded as default again and the foreground is sent anew.
                qv_term_out("\x1b[0m");
                static const char* const attr_seq[] = {"\x1b[1m", "\x1b[2m", "\x1b[3m", "\x1b[4m",
                                                       "\x1b[5m", "\x1b[7m", "\x1b[9m"};
                for (int bit = 0; bit < 7; ++bit) {
                    // Bit n selects entry n: attrs 5 has bits 0 and 2 set and sends bold and
                    // italic.
                    if (b.attrs & (1 << bit)) qv_term_out(attr_seq[bit]);
                }
                cur_attrs = b.attrs;
                cur_bg = QV_COLOR_DEFAULT;
                if (b.fg != QV_COLOR_DEFAULT)
                    qv_term_outf("\x1b[38;2;%d;%d;%dm", (b.fg >> 16) & 0xFF, (b.fg >> 8) & 0xFF, b.fg & 0xFF);
                cur_fg = b.fg;
            } else if (b.fg != cur_fg) {
                if (b.fg == QV_COLOR_DEFAULT)
                    qv_term_out("\x1b[39m");
                else
                    qv_term_outf("\x1b[38;2;%d;%d;%dm", (b.fg >> 16) & 0xFF, (b.fg >> 8) & 0xFF, b.fg & 0xFF);
                cur_fg = b.fg;
            }
            if (b.bg != cur_bg) {
                if (b.bg == QV_COLOR_DEFAULT)
                    qv_term_out("\x1b[49m");
                else
                    qv_term_outf("\x1b[48;2;%d;%d;%dm", (b.bg >> 16) & 0xFF, (b.bg >> 8) & 0xFF, b.bg & 0xFF);
                cur_bg = b.bg;
            }
            // A wide character in the last column has no room: the terminal
            // would wrap it onto the next row (and scroll at the bottom), so
            // it shows as a space.
            if (b.text[0] == '\0' || (b.width == 2 && col == s.width - 1))
                qv_term_out(" ");
            else
                qv_term_out(b.text);
            f = b;
            next_row = row;
            // At the end of a row this is at least the grid's width, so the next row gets its own
            // move sequence and drawing never relies on the terminal's wrapping.
            next_col = col + b.width;
        }
    }

    // The position counts only for a visible cursor; moving a hidden one causes no output.
    bool cursor_same = s.shown_valid && s.shown_visible == s.cursor_visible &&
                       (!s.cursor_visible || (s.shown_col == s.cursor_col && s.shown_row == s.cursor_row));
    if (!wrote && cursor_same) {
        // Nothing changed on the screen: an idle loop writes nothing.
        s.out.resize(mark);
        qv_term_flush();
        return;
    }
    if (s.cursor_visible) {
        qv_term_outf("\x1b[%d;%dH", s.cursor_row + 1, s.cursor_col + 1);
        qv_term_out("\x1b[?25h\x1b[5 q");
    }
    qv_term_out("\x1b[0m");
    qv_term_flush();
    s.shown_valid = true;
    s.shown_visible = s.cursor_visible;
    s.shown_col = s.cursor_col;
    s.shown_row = s.cursor_row;
}

void qv_term_invalidate() {
    State& s = state();
    if (!s.initialized) return;
    // A blank front grid matches the clear queued below, so the next present draws all that is not
    // blank. Dropping shown_valid makes it settle the cursor again too.
    for (auto& c : s.front) c = blank_cell();
    s.shown_valid = false;
    qv_term_out("\x1b[2J");
}

void qv_term_out(std::string_view text) {
    State& s = state();
    // What is pending is written before it would overflow. Text too large for the buffer then goes
    // straight to the terminal, and the order stays right because the buffer was emptied first.
    if (s.out.size() + text.size() > QV_TERM_OUTPUT_SIZE - 1) {
        qv_term_flush();
        if (text.size() > QV_TERM_OUTPUT_SIZE - 1) {
            qv::write_all(s.out_fd, text);
            return;
        }
    }
    s.out.append(text);
}

void qv_term_outf(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    // vsnprintf returns the length the full text needs: a result of 2000 means that only 1023
    // bytes are in buf.
    qv_term_out(std::string_view(
        buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1));
}

void qv_term_flush() {
    State& s = state();
    // A terminal that went away shows nothing more; there is no one to tell.
    if (!s.out.empty() && s.out_fd >= 0) qv::write_all(s.out_fd, s.out);
    s.out.clear();
}

void qv_term_mouse_on() {
    qv_term_out("\x1b[?1002h\x1b[?1006h");
    qv_term_flush();
    QV_LOG_TRACE("term: mouse enabled");
}

void qv_term_mouse_off() {
    qv_term_out("\x1b[?1006l\x1b[?1002l");
    qv_term_flush();
    QV_LOG_TRACE("term: mouse disabled");
}

int qv_term_clipboard_copy(std::string_view text) {
    QV_LOG_DEBUG("term: clipboard copy %zu bytes", text.size());
    if (text.empty()) return -1;
    std::optional<std::string> encoded = qv_base64_encode(text);
    if (!encoded) return -1;
    // Only queued, so 0 means the text was encoded, not that the terminal took it. The next flush
    // or present sends it.
    qv_term_out("\x1b]52;c;");
    qv_term_out(*encoded);
    qv_term_out("\x1b\\");
    return 0;
}

void qv_term_clipboard_query() {
    qv_term_out("\x1b]52;c;?\x1b\\");
    qv_term_flush();
}
