// Selection of screen cells with the mouse: an anchor where the drag began
// and an end where it is now, in reading order.
#include <utility>

#include "qv_term/qv_term.hpp"
#include "qv_term/term_state.hpp"

void qv_sel_reset(qv_selection* sel) {
    *sel = qv_selection{};
}

void qv_sel_begin(qv_selection* sel, int col, int row) {
    sel->anchor_col = sel->end_col = col;
    sel->anchor_row = sel->end_row = row;
    sel->active = true;
    // A click alone selects nothing until the drag reaches another cell.
    sel->non_empty = false;
}

bool qv_sel_extend(qv_selection* sel, int col, int row) {
    if (!sel->active) return false;
    sel->end_col = col;
    sel->end_row = row;
    // Recomputed at each step, so a drag that returns to its anchor is empty again.
    sel->non_empty = sel->end_col != sel->anchor_col || sel->end_row != sel->anchor_row;
    return true;
}

void qv_sel_finish(qv_selection* sel) {
    // non_empty is left alone, so the selection outlasts the drag until it is cleared.
    sel->active = false;
}

void qv_sel_clear(qv_selection* sel) {
    sel->active = false;
    sel->non_empty = false;
}

bool qv_sel_contains(const qv_selection* sel, int col, int row) {
    if (!sel->non_empty) return false;
    int c1 = sel->anchor_col, r1 = sel->anchor_row, c2 = sel->end_col, r2 = sel->end_row;
    // Local copies are swapped so that the start comes first. A drag from (5,2) to (3,4) covers
    // row 2 from column 5, all of row 3, and row 4 up to column 3.
    if (r2 < r1 || (r2 == r1 && c2 < c1)) {
        std::swap(c1, c2);
        std::swap(r1, r2);
    }
    if (row < r1 || row > r2) return false;
    if (r1 == r2) return col >= c1 && col <= c2;
    if (row == r1) return col >= c1;
    if (row == r2) return col <= c2;
    return true;
}

void qv_sel_highlight(const qv_selection* sel) {
    if (!sel->non_empty) return;
    for (int row = 0; row < qv_term_height(); ++row) {
        for (int col = 0; col < qv_term_width(); ++col) {
            qv_cell* cell = qv_term_detail::back_cell(col, row);
            if (cell->width == 0 || !qv_sel_contains(sel, col, row)) continue;
            // Swaps the two colours. A default colour has no number to swap, so a fixed one takes
            // its place. A second call on the same drawing would swap again.
            int32_t fg = cell->bg == QV_COLOR_DEFAULT ? 0xFFFFFF : cell->bg;
            int32_t bg = cell->fg == QV_COLOR_DEFAULT ? 0x4444AA : cell->fg;
            cell->fg = fg;
            cell->bg = bg;
        }
    }
}
