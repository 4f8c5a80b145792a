// Drawing one frame of the dashboard: title bar, the home list or a pane
// view, the status line, the input line and the completion popup.
#include <time.h>

#include <algorithm>

#include "common/ansi.hpp"
#include "common/text.hpp"
#include "tmux/dashboard.hpp"
#include "tmux/dashboard_messages.hpp"

namespace tmux {

namespace {

// Colours are written as 0xRRGGBB. kScreenFg is the default of the empty screen and also the dim
// colour of the texts shown when there are no sessions.
constexpr int32_t kScreenFg = 0x444444;
constexpr int32_t kScreenBg = 0x1A1A2E;
constexpr int32_t kBarBg = 0x16213E;
constexpr int32_t kAccent = 0xC864FF;
constexpr int32_t kGrey = 0x888888;
constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kYellow = 0xFFFF00;
constexpr int32_t kGreen = 0x00FF00;
constexpr int32_t kName = 0x00FF88;
constexpr int32_t kPaneFg = 0xCCCCCC;
constexpr int32_t kPaneBg = 0x111122;
constexpr int32_t kInputBg = 0x0F3460;
constexpr int32_t kPopupBorder = 0x444466;
constexpr int32_t kPopupBg = 0x1E2A4A;
constexpr int32_t kWatchLabelBg = 0xFF4444;
constexpr int32_t kPeekLabelBg = 0x4488FF;
constexpr int32_t kHelpLabelBg = 0x00AA88;

// Text from outside (pane lines, names) may hold control characters; the
// terminal would act on them instead of showing them, so they show as
// spaces and the grid stays what the terminal shows.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        // One blank per control byte keeps the rest of the text in place. Of an escape sequence
        // only the escape byte goes: "\x1b[31m" shows as " [31m".
        if (b < 0x20 || b == 0x7F) {
            out += ' ';
        } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80) {
            out += ' ';  // a C1 control character in UTF-8
            // Skips the second byte too; left in, it would stand in the output as a continuation
            // byte without its lead byte.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The drawing functions below write their texts through here and not directly to the terminal
// library, so the control characters are replaced in one place. New texts should take the same
// way.
int put(int col, int row, std::string_view text, int32_t fg, int32_t bg, uint8_t attrs = 0) {
    return qv_term_put_text(col, row, printable(text), fg, bg, attrs);
}

// The longest prefix of text that takes at most max_cols columns.
std::string_view fit_columns(std::string_view text, int max_cols) {
    // Goes by whole characters: with room for 2 columns, "a" followed by a two-column character
    // gives just "a", since 1 + 2 exceeds 2.
    int used = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto len = static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[i])));
        // A sequence cut off at the end of the text counts with the bytes that are left, so the
        // index cannot run past the end.
        if (len > text.size() - i) len = text.size() - i;
        int w = qv_utf8_char_width(text.substr(i, len));
        if (used + w > max_cols) break;
        used += w;
        i += len;
    }
    return text.substr(0, i);
}

void draw_title(const Dashboard& d, const FrameClock& clock, int W) {
    qv_term_fill(0, 0, W, 1, " ", kAccent, kBarBg, 0);
    put(1, 0, dmsg::kTitle, kAccent, kBarBg, QV_ATTR_BOLD);
    std::string time = qv::strprintf("%02d:%02d", clock.hour, clock.minute);
    put(W - static_cast<int>(time.size()) - 1, 0, time, kGrey, kBarBg);
    switch (d.view) {
        case View::watch:
            put(16, 0, dmsg::kWatchLabel, kWhite, kWatchLabelBg, QV_ATTR_BOLD);
            break;
        case View::peek:
            put(16, 0, dmsg::kPeekLabel, kWhite, kPeekLabelBg, QV_ATTR_BOLD);
            break;
        case View::help:
            put(16, 0, dmsg::kHelpLabel, kWhite, kHelpLabelBg, QV_ATTR_BOLD);
            break;
        case View::home:
            break;
    }
}

void draw_home(const Dashboard& d, const FrameClock& clock, int H) {
    put(2, 2, dmsg::kActiveSessions, kGrey, kScreenBg, QV_ATTR_BOLD);
    if (d.sessions.empty()) {
        put(4, 4, dmsg::kNoSessions, kScreenFg, kScreenBg, QV_ATTR_ITALIC);
        put(4, 5, dmsg::kNoSessionsHint, kScreenFg, kScreenBg);
        return;
    }
    int row = 4;
    for (const auto& s : d.sessions) {
        // Stops before row H - 4, which leaves one free row above the status line at H - 3.
        // Sessions beyond that are not drawn.
        if (row >= H - 4) break;
        put(3, row, dmsg::kSessionDot, s.attached ? kYellow : kGreen, kScreenBg);
        // The padding is a minimum and counts bytes. The columns after it start at fixed positions
        // and do not move with the name.
        put(5, row, qv::strprintf("%-20s", s.name.c_str()), kName, kScreenBg, QV_ATTR_BOLD);
        put(27, row, session_age(s.created, clock.wall_seconds), kGrey, kScreenBg);
        if (s.attached) put(40, row, dmsg::kAttachedMark, kYellow, kScreenBg, QV_ATTR_DIM);
        // What the agent does, as its project's gateway tells, and when it
        // last said something.
        auto st = d.states.find(s.name);
        // The states are keyed by session name and may lack a session; then a dash stands in
        // column 52 and the last event stays blank.
        if (st == d.states.end()) {
            put(52, row, dmsg::kNoState, kGrey, kScreenBg);
        } else {
            put(52, row, st->second.state, state_colour(st->second.state), kScreenBg);
            put(66, row, st->second.last_event, kGrey, kScreenBg);
        }
        ++row;
    }
}

void draw_pane_view(const Dashboard& d, int W, int H) {
    // Row of the footer. The header is in row 2 and the lines fill rows 3 to R - 1, so there are R
    // - 3 of them; 30 rows give R = 26 and 23 lines.
    int R = H - 4;
    qv_term_fill(0, 2, W, 1, " ", kAccent, kBarBg, 0);
    std::string header;
    if (d.view == View::help)
        header = dmsg::kHelpHeader;
    else
        header = qv::strprintf(d.view == View::watch ? dmsg::kWatchHeader : dmsg::kPeekHeader,
                               d.view_session.c_str());
    put(1, 2, header, kAccent, kBarBg, QV_ATTR_BOLD);

    int visible = R - 3;
    int n = static_cast<int>(d.view_lines.size());
    int first = 0;
    // An offset of 0 shows the last lines and a negative one goes up. With 42 lines in 23 rows, -5
    // gives 42 - 23 - 5 = 14, and -500 is held at 0. The condition before it keeps the upper bound
    // of clamp from falling below the lower one.
    if (visible > 0 && n > visible) first = std::clamp(n - visible + d.scroll, 0, n - visible);
    for (int row = 3; row < R; ++row) {
        // Rows past the last line are filled too, so a short text still gets the pane background
        // down to the footer.
        qv_term_fill(0, row, W, 1, " ", kPaneFg, kPaneBg, 0);
        int i = first + (row - 3);
        if (i < n)
            put(1, row, qv::cut_field_utf8(d.view_lines[static_cast<std::size_t>(i)], W - 2), kPaneFg,
                kPaneBg);
    }
    put(1, R, d.view == View::watch ? dmsg::kWatchFooter : dmsg::kPeekFooter, kGrey, kBarBg, QV_ATTR_DIM);
}

void draw_status(const Dashboard& d, const FrameClock& clock, int W, int H) {
    int row = H - 3;
    // A message disappears simply because a later frame finds it too old; its text is not cleared.
    // At 4 seconds it shows, at 5 the hint is back.
    if (!d.status.text.empty() && clock.wall_seconds - d.status.posted < kStatusSeconds) {
        qv_term_fill(0, row, W, 1, " ", d.status.color, kScreenBg, 0);
        put(2, row, d.status.text, d.status.color, kScreenBg);
    } else {
        qv_term_fill(0, row, W, 1, " ", kGrey, kScreenBg, 0);
        put(2, row, dmsg::kIdleHint, kGrey, kScreenBg, QV_ATTR_DIM);
    }
}

void draw_input(const Dashboard& d, int W, int H) {
    int row = H - 2;
    qv_term_fill(0, row, W, 1, " ", kWhite, kInputBg, 0);
    put(1, row, dmsg::kPrompt, kAccent, kInputBg, QV_ATTR_BOLD);
    // The line shows from column 3 over W - 5 columns. When the cursor would
    // be beyond them, the line scrolls so the cursor stays in sight.
    int room = std::max(W - 5, 1);
    std::string_view text = d.input;
    // A byte offset that moves on by whole characters until the text up to the cursor fits. With
    // 153 single-column characters and room for 95 it ends at 58.
    std::size_t start = 0;
    while (start < d.cursor && qv_utf8_text_width(text.substr(start, d.cursor - start)) > room)
        start += static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[start])));
    // A character length read from a broken sequence may step over the cursor. The subtraction
    // below is unsigned and would wrap if start were larger.
    if (start > d.cursor) start = d.cursor;
    put(3, row, fit_columns(text.substr(start), room), kWhite, kInputBg);
    int cursor_col = 3 + qv_utf8_text_width(text.substr(start, d.cursor - start));
    qv_term_set_cursor(std::min(cursor_col, W - 1), row, true);
}

void draw_popup(const Dashboard& d, int W, int H) {
    if (!d.popup || d.suggestions.empty()) return;
    int count = static_cast<int>(d.suggestions.size());
    int k = std::min(count, static_cast<int>(kPopupRows));
    // Ten columns at least, so the box keeps a steady width for short names. The 4 added below are
    // the two borders and a blank on either side of the name.
    int longest = 10;
    for (const auto& s : d.suggestions) longest = std::max(longest, qv_utf8_text_width(s));
    int width = std::min(longest + 4, W - 4);
    // The box ends above the status row, so the hint or message stays seen.
    int top = std::max(H - 5 - k, 1);
    qv_term_box(3, top, width, k + 2, kPopupBorder, kPopupBg);
    // Scrolls just far enough to keep the selection in the last row: with 8 rows, index 8 starts
    // the list at 1. A selection of -1 starts it at 0.
    int first = d.selected < k ? 0 : d.selected - k + 1;
    for (int i = first; i < first + k && i < count; ++i) {
        int row = top + 1 + (i - first);
        bool sel = i == d.selected;
        int32_t bg = sel ? kAccent : kPopupBg;
        // Without colours (NO_COLOR) the selection shows in reverse video.
        uint8_t attrs = sel ? (qv::ansi::colour_off() ? QV_ATTR_BOLD | QV_ATTR_REVERSE : QV_ATTR_BOLD) : 0;
        // Paints the full inner width first, so the highlight reaches the borders also behind a
        // short name.
        qv_term_fill(4, row, width - 2, 1, " ", kWhite, bg, attrs);
        // Long names stay inside the box.
        put(5, row, fit_columns(d.suggestions[static_cast<std::size_t>(i)], std::max(width - 3, 0)), kWhite,
            bg, attrs);
    }
}

}  // namespace

FrameClock frame_clock() {
    // Two views of the same instant: seconds since the epoch for ages and message timing, local
    // hour and minute for the title. If the conversion fails, hour and minute keep their initial
    // values.
    FrameClock c;
    time_t now = ::time(nullptr);
    c.wall_seconds = static_cast<long long>(now);
    tm local{};
    if (::localtime_r(&now, &local)) {
        c.hour = local.tm_hour;
        c.minute = local.tm_min;
    }
    return c;
}

void draw_frame(const Dashboard& d, const FrameClock& clock) {
    int W = qv_term_width(), H = qv_term_height();
    // The whole screen is painted first and the parts go on top, so nothing of an earlier frame
    // remains. The popup has to come last because it covers part of the list or pane.
    qv_term_fill(0, 0, W, H, " ", kScreenFg, kScreenBg, 0);
    draw_title(d, clock, W);
    if (d.view == View::home)
        draw_home(d, clock, H);
    else
        draw_pane_view(d, W, H);
    draw_status(d, clock, W, H);
    draw_input(d, W, H);
    draw_popup(d, W, H);
}

}  // namespace tmux
