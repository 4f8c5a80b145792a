// The dashboard's keys: editing the input line, moving through suggestions,
// scrolling a view, leaving a view.
#include <cstring>

#include "tmux/dashboard.hpp"
#include "tmux/dashboard_messages.hpp"

namespace tmux {

namespace {

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// The length of the character at pos, never beyond the end of the input.
std::size_t char_length(const std::string& s, std::size_t pos) {
    std::size_t len = static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(s[pos])));
    return len > s.size() - pos ? s.size() - pos : len;
}

bool in_view(const Dashboard& d) {
    return d.view != View::home;
}

}  // namespace

void input_insert(Dashboard& d, std::string_view text) {
    if (d.input.size() + text.size() > kInputTypedMax) return;
    d.input.insert(d.cursor, text);
    d.cursor += text.size();
}

void input_backspace(Dashboard& d) {
    if (d.cursor == 0) return;
    std::size_t start = d.cursor - 1;
    while (start > 0 && is_continuation(d.input[start])) --start;
    d.input.erase(start, d.cursor - start);
    d.cursor = start;
}

void input_delete(Dashboard& d) {
    if (d.cursor >= d.input.size()) return;
    d.input.erase(d.cursor, char_length(d.input, d.cursor));
}

void input_left(Dashboard& d) {
    if (d.cursor == 0) return;
    --d.cursor;
    while (d.cursor > 0 && is_continuation(d.input[d.cursor])) --d.cursor;
}

void input_right(Dashboard& d) {
    if (d.cursor >= d.input.size()) return;
    d.cursor += char_length(d.input, d.cursor);
}

void handle_event(Dashboard& d, const qv_event& ev) {
    switch (ev.kind) {
        case QV_EV_CHAR:
            if ((ev.modifiers & QV_MOD_CTRL) && std::strcmp(ev.text, "c") == 0) {
                d.running = false;
                return;
            }
            // Other control keys (and escape sequences nobody knows, which
            // arrive as the control form of escape) are no text to type.
            if (!(ev.modifiers & QV_MOD_CTRL)) input_insert(d, ev.text);
            update_completion(d);
            return;
        case QV_EV_ENTER:
            // Enter on a suggestion takes it, and runs the line when that
            // made it a whole command; Tab only takes it.
            if (d.popup && d.selected >= 0) {
                if (accept_completion(d)) execute_line(d);
            } else {
                execute_line(d);
            }
            return;
        case QV_EV_TAB:
            if (d.popup)
                accept_completion(d);
            else
                update_completion(d);
            return;
        case QV_EV_BACKSPACE:
            input_backspace(d);
            update_completion(d);
            return;
        case QV_EV_DELETE:
            input_delete(d);
            update_completion(d);
            return;
        case QV_EV_LEFT:
            input_left(d);
            return;
        case QV_EV_RIGHT:
            input_right(d);
            return;
        case QV_EV_HOME:
            d.cursor = 0;
            return;
        case QV_EV_END:
            d.cursor = d.input.size();
            return;
        case QV_EV_UP:
            if (d.popup) {
                if (d.selected > 0) --d.selected;
            } else if (in_view(d)) {
                --d.scroll;
            }
            return;
        case QV_EV_DOWN:
            if (d.popup) {
                if (d.selected + 1 < static_cast<int>(d.suggestions.size())) ++d.selected;
            } else if (in_view(d) && d.scroll < 0) {
                ++d.scroll;
            }
            return;
        case QV_EV_ESCAPE:
            if (d.popup) {
                hide_popup(d);
            } else if (in_view(d)) {
                d.view = View::home;
                d.view_session.clear();
                post_status(d, StatusKind::info, "%s", dmsg::kReturnedHome);
            }
            return;
        default:
            // Resize: the next frame reads the new size. Mouse, paste,
            // Insert, PageUp, PageDown and function keys change nothing.
            return;
    }
}

}  // namespace tmux
