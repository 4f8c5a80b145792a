// Set-up and restore of the terminal: the exact sequences, the terminal
// attributes, refusal of descriptors that are no terminal, and the output
// that goes through the buffer (mouse reporting, clipboard).
#include <gtest/gtest.h>
#include <termios.h>

#include <thread>

#include "qv_term/qv_term.hpp"
#include "testing/term_pty.hpp"

namespace {

using qv_term_test::ScopedBackground;
using qv_term_test::TermPty;

// The expected sequences are spelled out here instead of shared with the layer, so a change in
// their content or order fails the tests.
const char kEnter[] = "\x1b[?1049h\x1b[2J";
const char kBackground[] = "\x1b]11;rgb:00/50/00\x1b\\";
const char kModes[] = "\x1b[?25l\x1b[?1002h\x1b[?1006h\x1b[?2004h";
const char kLeave[] = "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[5 q";
const char kRestoreBackground[] = "\x1b]111\x1b\\";
const char kLeaveScreen[] = "\x1b[?1049l";

// Compared field by field, since memcmp would also see padding. Of the control characters only
// VMIN and VTIME are checked.
bool same_attrs(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

TEST(TermLifecycle, InitEntersRawModeAndShutdownRestoresEverything) {
    const struct {
        const char* env;
        bool background;
    } cases[] = {
        {"1", true},  {"true", true}, {"Yes", true},    {"y", true}, {"T", true},
        {"0", false}, {"no", false},  {"false", false}, {"", false}, {"off", false},
    };
    // Every round opens its own terminal. The values show that the first character of the variable
    // decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env);
        ScopedBackground bg(c.env);
        TermPty pty;
        ASSERT_TRUE(pty.ok());
        termios before{};
        ASSERT_EQ(::tcgetattr(pty.slave.get(), &before), 0);

        ASSERT_TRUE(pty.init());
        EXPECT_TRUE(qv_term_initialized());
        // Reading also drains the output, so the comparison after shutdown sees only what shutdown
        // wrote.
        EXPECT_EQ(pty.read_output(), std::string(kEnter) + (c.background ? kBackground : "") + kModes);
        termios raw{};
        ASSERT_EQ(::tcgetattr(pty.slave.get(), &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | IEXTEN | ISIG), 0u);
        EXPECT_EQ(raw.c_iflag & (BRKINT | ICRNL | INPCK | ISTRIP | IXON), 0u);
        EXPECT_EQ(raw.c_oflag & OPOST, 0u);
        EXPECT_EQ(raw.c_cflag & CS8, static_cast<tcflag_t>(CS8));
        // With both at 0 a read returns at once, even when no input is there.
        EXPECT_EQ(raw.c_cc[VMIN], 0);
        EXPECT_EQ(raw.c_cc[VTIME], 0);

        qv_term_shutdown();
        EXPECT_FALSE(qv_term_initialized());
        EXPECT_EQ(pty.read_output(),
                  std::string(kLeave) + (c.background ? kRestoreBackground : "") + kLeaveScreen);
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave.get(), &after), 0);
        EXPECT_TRUE(same_attrs(before, after));

        // A second shutdown does nothing.
        qv_term_shutdown();
        EXPECT_EQ(pty.read_output(), "");
    }
}

TEST(TermLifecycle, BackgroundFollowsTheConfigurationWhenTheVariableIsUnset) {
    ScopedBackground bg(nullptr);
    TermPty pty;
    ASSERT_TRUE(pty.init());
    // The built-in default of ENABLE_TERM_BACKGROUND is on.
    EXPECT_EQ(pty.read_output(), std::string(kEnter) + kBackground + kModes);
    qv_term_shutdown();
}

TEST(TermLifecycle, RefusesDescriptorsThatAreNoTerminal) {
    ScopedBackground bg("0");
    TermPty pty;
    int p[2];
    // Both ends of a pipe are valid descriptors but no terminals, so it is the isatty checks that
    // refuse them.
    ASSERT_EQ(::pipe(p), 0);
    qv::UniqueFd r(p[0]), w(p[1]);
    termios before{};
    ::tcgetattr(pty.slave.get(), &before);
    // Output redirected, then input redirected.
    EXPECT_FALSE(qv_term_init_fds(pty.slave.get(), w.get()));
    // The output passes this time and the input fails. Both checks come before anything is written
    // or changed, so the terminal must have received no output and kept its attributes.
    EXPECT_FALSE(qv_term_init_fds(r.get(), pty.slave.get()));
    EXPECT_FALSE(qv_term_initialized());
    EXPECT_EQ(pty.read_output(), "");
    termios after{};
    ::tcgetattr(pty.slave.get(), &after);
    EXPECT_TRUE(same_attrs(before, after));
    // Nothing is drawn or read while uninitialised.
    qv_event ev;
    EXPECT_FALSE(qv_term_poll_event(&ev, 0));
    qv_term_present();
    EXPECT_EQ(pty.read_output(), "");
}

TEST(TermLifecycle, InitAgainAfterShutdownStartsAfresh) {
    ScopedBackground bg("0");
    TermPty pty(10, 3);
    ASSERT_TRUE(pty.init());
    qv_term_put_text(0, 0, "hi", 0xFFFFFF, QV_COLOR_DEFAULT, 0);
    qv_term_present();
    qv_term_shutdown();
    // Changed while the layer is shut down, so no resize event is involved; the second init has to
    // read the new size itself.
    ASSERT_TRUE(pty.set_size(12, 4));
    pty.read_output();
    ASSERT_TRUE(pty.init());
    EXPECT_EQ(qv_term_width(), 12);
    EXPECT_EQ(qv_term_height(), 4);
    EXPECT_EQ(qv_term_cell(0, 0)->text, std::string(" "));
    pty.read_output();
    // The grid is blank again, so the same frame is written again in full.
    qv_term_put_text(0, 0, "hi", 0xFFFFFF, QV_COLOR_DEFAULT, 0);
    qv_term_present();
    // One move serves both letters, since the second follows the first. The cursor was never made
    // visible, so no sequence shows it at the end.
    EXPECT_EQ(pty.read_output(), "\x1b[?25l\x1b[1;1H\x1b[0m\x1b[38;2;255;255;255mhi\x1b[0m");
    qv_term_shutdown();
}

TEST(TermLifecycle, MouseAndClipboardSequences) {
    ScopedBackground bg("0");
    TermPty pty(4, 1);
    ASSERT_TRUE(pty.init());
    pty.read_output();
    qv_term_mouse_off();
    EXPECT_EQ(pty.read_output(), "\x1b[?1006l\x1b[?1002l");
    qv_term_mouse_on();
    EXPECT_EQ(pty.read_output(), "\x1b[?1002h\x1b[?1006h");

    EXPECT_EQ(qv_term_clipboard_copy(""), -1);
    // One byte over a group of three ends in "==", two bytes over in "=".
    EXPECT_EQ(qv_term_clipboard_copy("abcd"), 0);
    EXPECT_EQ(qv_term_clipboard_copy("hi"), 0);
    EXPECT_EQ(pty.read_output(), "");  // waits for the next present
    qv_term_present();
    // The queued sequences come before the frame. The grid is blank, but the first present has no
    // record of the cursor yet and so still writes its hide and reset sequences.
    EXPECT_EQ(pty.read_output(), "\x1b]52;c;YWJjZA==\x1b\\\x1b]52;c;aGk=\x1b\\\x1b[?25l\x1b[0m");
    qv_term_clipboard_query();
    EXPECT_EQ(pty.read_output(), "\x1b]52;c;?\x1b\\");
    qv_term_shutdown();
}

TEST(TermLifecycle, OutputBufferIsWrittenOutBeforeItOverflows) {
    ScopedBackground bg("0");
    TermPty pty(4, 1);
    ASSERT_TRUE(pty.init());
    pty.read_output();
    std::string chunk(300000, 'x');
    std::string got;
    // The terminal's own buffer is far smaller than this output, so without a thread reading at
    // the same time the write would block.
    std::thread reader([&] { got = pty.read_output(500); });
    // Three chunks, 900000 bytes, fit into the buffer. The fourth would bring it to 1200000, so
    // the three are written first and the fourth stays pending until the flush below.
    for (int i = 0; i < 4; ++i) qv_term_out(chunk);  // 1.2 MB: one write happens
    // The thread writes to got, so it is read only after the join.
    reader.join();
    EXPECT_EQ(got.size(), 900000u);
    std::thread reader2([&] { got = pty.read_output(500); });
    qv_term_flush();
    reader2.join();
    EXPECT_EQ(got.size(), 300000u);
    qv_term_shutdown();
}

}  // namespace
