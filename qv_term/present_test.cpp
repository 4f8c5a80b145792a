// Drawing into the back buffer and the exact bytes present writes for small
// grids on a real pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>

#include "qv_term/qv_term.hpp"
#include "testing/scoped.hpp"
#include "testing/term_pty.hpp"

namespace {

using qv_term_test::ScopedBackground;
using qv_term_test::TermPty;

class Grid : public ::testing::Test {
  protected:
    void start(unsigned short cols, unsigned short rows) {
        pty_ = std::make_unique<TermPty>(cols, rows);
        ASSERT_TRUE(pty_->ok());
        ASSERT_TRUE(pty_->init());
        pty_->read_output();  // the set-up sequences are checked elsewhere
    }
    void TearDown() override { qv_term_shutdown(); }

    // Presents and returns what reached the terminal.
    std::string present() {
        qv_term_present();
        return pty_->read_output();
    }

    ScopedBackground no_background_{"0"};
    std::unique_ptr<TermPty> pty_;
};

std::string text_at(int col, int row) {
    return qv_term_cell(col, row)->text;
}

TEST_F(Grid, LargeTerminalsAreClamped) {
    start(2000, 700);
    EXPECT_EQ(qv_term_width(), 1024);
    EXPECT_EQ(qv_term_height(), 512);
}

TEST_F(Grid, PutCellAndTextHandleWideCharactersAndTheEdge) {
    start(6, 2);
    // A wide character in the last column has no continuation cell.
    qv_term_put_cell(5, 0, "\xe7\x95\x8c", 0x111111, 0x222222, QV_ATTR_BOLD);
    EXPECT_EQ(qv_term_cell(5, 0)->width, 2);
    // Elsewhere the cell to its right becomes the continuation.
    qv_term_put_cell(1, 1, "\xe7\x95\x8c", 0x111111, 0x222222, 0);
    EXPECT_EQ(qv_term_cell(2, 1)->width, 0);
    EXPECT_EQ(text_at(2, 1), "");

    qv_term_clear();
    // "ab界" fits in 4 of 6 columns; "abcde界" stops before the ideograph.
    EXPECT_EQ(qv_term_put_text(0, 0, "ab\xe7\x95\x8c", 1, 2, 0), 4);
    EXPECT_EQ(qv_term_put_text(0, 1, "abcde\xe7\x95\x8cz", 1, 2, 0), 5);
    EXPECT_EQ(text_at(5, 1), " ");
    EXPECT_EQ(qv_term_put_text(0, 1, "", 1, 2, 0), 0);
    // A character cut short by the end of the text stops the walk there.
    EXPECT_EQ(qv_term_put_text(0, 1, "x\xe7\x95", 1, 2, 0), 1);
    // Outside the grid nothing happens.
    qv_term_put_cell(-1, 0, "q", 1, 2, 0);
    qv_term_put_cell(6, 0, "q", 1, 2, 0);
    qv_term_put_cell(0, 2, "q", 1, 2, 0);
    EXPECT_EQ(qv_term_cell(6, 0), nullptr);
    EXPECT_EQ(qv_term_printf(2, 0, 1, 2, 0, "%d!", 42), 3);
    EXPECT_EQ(text_at(2, 0), "4");
    EXPECT_EQ(text_at(4, 0), "!");

    // -2 keeps a colour.
    qv_term_put_cell(0, 0, "k", QV_COLOR_KEEP, 0x0000FF, 0);
    EXPECT_EQ(qv_term_cell(0, 0)->fg, 1);
    EXPECT_EQ(qv_term_cell(0, 0)->bg, 0x0000FF);
}

TEST_F(Grid, FillAndBox) {
    start(6, 4);
    qv_term_fill(0, 0, 0, 3, "x", 1, 2, 0);
    EXPECT_EQ(text_at(0, 0), " ");
    qv_term_fill(4, 2, 5, 5, "x", 1, 2, 0);  // runs off the grid
    EXPECT_EQ(text_at(5, 3), "x");
    EXPECT_EQ(text_at(3, 2), " ");
    qv_term_clear();
    qv_term_box(0, 0, 1, 4, 1, 2);  // too narrow: nothing
    EXPECT_EQ(text_at(0, 0), " ");
    qv_term_fill(0, 0, 6, 4, "z", 9, 9, 0);
    qv_term_box(1, 0, 4, 3, 0x444466, 0x1E2A4A);
    const char* expected[3] = {"z┌──┐", "z│  │", "z└──┘"};
    for (int row = 0; row < 3; ++row) {
        std::string line;
        for (int col = 0; col < 5; ++col) line += text_at(col, row);
        EXPECT_EQ(line, expected[row]);
    }
    EXPECT_EQ(qv_term_cell(2, 1)->bg, 0x1E2A4A);
    EXPECT_EQ(qv_term_cell(2, 1)->fg, 0x444466);
}

TEST_F(Grid, PresentWritesOnlyChangedCellsWithMinimalSequences) {
    start(4, 2);
    qv_term_put_text(0, 0, "ab", 0xFF0000, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;0;0mab\x1b[0m");

    // Every frame starts from a clear back buffer and draws again: nothing
    // changed, nothing written.
    qv_term_clear();
    qv_term_put_text(0, 0, "ab", 0xFF0000, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(), "");

    // One changed cell: one move, its colours, its text.
    qv_term_clear();
    qv_term_put_text(0, 0, "ac", 0xFF0000, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;2H\x1b[0m\x1b[38;2;255;0;0mc\x1b[0m");

    // Adjacent cells need no move; a colour is repeated only when it changes;
    // a cell back to the default colours and empty text is a space.
    qv_term_clear();
    qv_term_put_text(0, 0, "ac", 0xFF0000, QV_COLOR_DEFAULT, 0);
    qv_term_put_cell(0, 1, "x", 0x00FF00, 0x000010, 0);
    qv_term_put_cell(1, 1, "y", 0x00FF00, 0x000020, 0);
    qv_term_put_cell(2, 1, "z", 0x0000FF, 0x000020, 0);
    qv_term_put_cell(3, 1, "", QV_COLOR_DEFAULT, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(),
              "\x1b[?25l\x1b[2;1H\x1b[0m\x1b[38;2;0;255;0m\x1b[48;2;0;0;16mx"
              "\x1b[48;2;0;0;32my\x1b[38;2;0;0;255mz\x1b[39m\x1b[49m \x1b[0m");

    // Attributes reset everything and are written in bit order; the
    // background is repeated after the reset.
    qv_term_clear();
    qv_term_put_text(0, 0, "ac", 0xFF0000, QV_COLOR_DEFAULT, 0);
    qv_term_put_cell(0, 1, "x", 0x00FF00, 0x000010, QV_ATTR_UNDERLINE | QV_ATTR_BOLD);
    qv_term_put_cell(1, 1, "y", 0x00FF00, 0x000020, 0);
    qv_term_put_cell(2, 1, "z", 0x0000FF, 0x000020, 0);
    qv_term_put_cell(3, 1, "", QV_COLOR_DEFAULT, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(),
              "\x1b[?25l\x1b[2;1H\x1b[0m\x1b[1m\x1b[4m\x1b[38;2;0;255;0m\x1b[48;2;0;0;16mx\x1b[0m");

    // Cells far apart each get a move.
    qv_term_clear();
    qv_term_put_text(0, 0, "Ac", 0xFF0000, QV_COLOR_DEFAULT, 0);
    qv_term_put_cell(0, 1, "x", 0x00FF00, 0x000010, QV_ATTR_UNDERLINE | QV_ATTR_BOLD);
    qv_term_put_cell(1, 1, "y", 0x00FF00, 0x000020, 0);
    qv_term_put_cell(2, 1, "Z", 0x0000FF, 0x000020, 0);
    qv_term_put_cell(3, 1, "", QV_COLOR_DEFAULT, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(),
              "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;0;0mA\x1b[2;3H\x1b[38;2;0;0;255m\x1b[48;2;0;0;32mZ"
              "\x1b[0m");
}

TEST_F(Grid, InvalidateRedrawsEveryCell) {
    start(2, 1);
    qv_term_put_text(0, 0, "ab", 0xFF0000, QV_COLOR_DEFAULT, 0);
    present();
    // Something else wrote over the screen: clear it and write all again.
    qv_term_invalidate();
    EXPECT_EQ(present(), "\x1b[2J\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;0;0mab\x1b[0m");
}

TEST_F(Grid, PresentPlacesTheCursorAndSkipsOnlyWhenNothingMoved) {
    start(4, 2);
    qv_term_set_cursor(2, 1, true);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[2;3H\x1b[?25h\x1b[5 q\x1b[0m");
    EXPECT_EQ(present(), "");
    qv_term_set_cursor(3, 1, true);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[2;4H\x1b[?25h\x1b[5 q\x1b[0m");
    qv_term_set_cursor(3, 1, false);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[0m");
    EXPECT_EQ(present(), "");
}

TEST_F(Grid, WideCharactersAdvanceTwoColumnsAndNeverWrap) {
    start(3, 2);
    qv_term_put_text(0, 0, "\xe7\x95\x8cx", 0xFFFFFF, QV_COLOR_DEFAULT, 0);
    // The last column of row 1 holds a wide character without room: it shows
    // as a space, and the next row starts with an explicit move.
    qv_term_put_cell(2, 1, "\xe7\x95\x8c", 0xFFFFFF, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;255;255m\xe7\x95\x8cx\x1b[2;3H \x1b[0m");

    // Narrow characters over the two halves of the ideograph: both written,
    // because the terminal no longer shows the right half; and after the
    // ideograph came back, the same narrow characters are written again.
    auto draw = [](const char* row0) {
        qv_term_clear();
        qv_term_put_text(0, 0, row0, 0xFFFFFF, QV_COLOR_DEFAULT, 0);
        qv_term_put_cell(2, 1, "\xe7\x95\x8c", 0xFFFFFF, QV_COLOR_DEFAULT, 0);
    };
    draw("yzx");
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;255;255myz\x1b[0m");
    draw("\xe7\x95\x8cx");
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;255;255m\xe7\x95\x8c\x1b[0m");
    draw("yzx");
    EXPECT_EQ(present(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;255;255myz\x1b[0m");
}

TEST_F(Grid, SelectionHighlightSwapsColours) {
    start(4, 1);
    qv_term_put_text(0, 0, "abcd", QV_COLOR_DEFAULT, QV_COLOR_DEFAULT, 0);
    qv_term_put_cell(2, 0, "c", 0x123456, 0x654321, 0);
    qv_selection sel;
    qv_sel_begin(&sel, 1, 0);
    qv_sel_extend(&sel, 2, 0);
    qv_sel_highlight(&sel);
    EXPECT_EQ(qv_term_cell(0, 0)->bg, QV_COLOR_DEFAULT);
    EXPECT_EQ(qv_term_cell(1, 0)->bg, 0x4444AA);
    EXPECT_EQ(qv_term_cell(1, 0)->fg, 0xFFFFFF);
    EXPECT_EQ(qv_term_cell(2, 0)->bg, 0x123456);
    EXPECT_EQ(qv_term_cell(2, 0)->fg, 0x654321);
}

TEST_F(Grid, ResizeReplacesTheGridAndRedrawsEverything) {
    start(4, 2);
    qv_term_put_text(0, 0, "ab", 0xFF0000, QV_COLOR_DEFAULT, 0);
    present();
    ASSERT_TRUE(pty_->set_size(3, 1));
    std::raise(SIGWINCH);  // the test is not the terminal's foreground process
    qv_event ev;
    ASSERT_TRUE(qv_term_poll_event(&ev, 1000));
    EXPECT_EQ(ev.kind, QV_EV_RESIZE);
    EXPECT_EQ(qv_term_width(), 3);
    EXPECT_EQ(qv_term_height(), 1);
    qv_term_put_text(0, 0, "ab", 0xFF0000, QV_COLOR_DEFAULT, 0);
    EXPECT_EQ(present(), "\x1b[2J\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;0;0mab\x1b[0m");
    // A signal without a change of size still reports the resize, keeping
    // the grid.
    std::raise(SIGWINCH);
    ASSERT_TRUE(qv_term_poll_event(&ev, 1000));
    EXPECT_EQ(ev.kind, QV_EV_RESIZE);
    EXPECT_EQ(qv_term_width(), 3);
    EXPECT_EQ(present(), "");
}

// NO_COLOR: cells keep their attributes (the only marks left) and lose
// their colours, and the terminal's background is left alone.
TEST(NoColor, CellsAreDrawnInTheTerminalsOwnColours) {
    qv::testing::ScopedEnv no_colour("NO_COLOR", "1");
    ScopedBackground background{"1"};
    TermPty pty(4, 1);
    ASSERT_TRUE(pty.ok());
    ASSERT_TRUE(pty.init());
    EXPECT_EQ(pty.read_output().find("\x1b]11;"), std::string::npos);
    qv_term_put_cell(0, 0, "x", 0x00FF00, 0x000010, QV_ATTR_REVERSE);
    qv_term_put_cell(1, 0, "y", 0x00FF00, 0x000010, 0);
    qv_term_present();
    EXPECT_EQ(pty.read_output(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[7mx\x1b[0my\x1b[0m");
    qv_term_shutdown();
}

}  // namespace
