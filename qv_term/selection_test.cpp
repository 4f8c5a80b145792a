// Selection geometry: the part of the layer that needs no terminal.
#include <gtest/gtest.h>

#include "qv_term/qv_term.hpp"

namespace {

TEST(Selection, ContainsFollowsReadingOrder) {
    qv_selection sel;
    qv_sel_reset(&sel);
    EXPECT_FALSE(qv_sel_extend(&sel, 3, 3));  // no drag in progress
    qv_sel_begin(&sel, 5, 2);
    EXPECT_FALSE(qv_sel_contains(&sel, 5, 2));  // anchor alone selects nothing
    ASSERT_TRUE(qv_sel_extend(&sel, 3, 4));     // from (5,2) to (3,4)
    EXPECT_TRUE(sel.non_empty);
    const struct {
        int col, row;
        bool in;
    } multi[] = {
        {4, 2, false}, {5, 2, true}, {79, 2, true}, {0, 3, true},  {79, 3, true},
        {0, 4, true},  {3, 4, true}, {4, 4, false}, {5, 1, false}, {0, 5, false},
    };
    for (const auto& c : multi) {
        SCOPED_TRACE(testing::Message() << c.col << "," << c.row);
        EXPECT_EQ(qv_sel_contains(&sel, c.col, c.row), c.in);
    }
    // Backwards on one row: the columns in between, inclusive.
    qv_sel_begin(&sel, 9, 1);
    qv_sel_extend(&sel, 6, 1);
    EXPECT_TRUE(qv_sel_contains(&sel, 6, 1));
    EXPECT_TRUE(qv_sel_contains(&sel, 9, 1));
    EXPECT_FALSE(qv_sel_contains(&sel, 10, 1));
    qv_sel_finish(&sel);
    EXPECT_FALSE(sel.active);
    EXPECT_TRUE(qv_sel_contains(&sel, 7, 1));
    EXPECT_FALSE(qv_sel_extend(&sel, 1, 1));
    qv_sel_clear(&sel);
    EXPECT_FALSE(qv_sel_contains(&sel, 7, 1));
    // Back to the anchor: empty again.
    qv_sel_begin(&sel, 2, 2);
    qv_sel_extend(&sel, 3, 2);
    qv_sel_extend(&sel, 2, 2);
    EXPECT_FALSE(sel.non_empty);
}

}  // namespace
