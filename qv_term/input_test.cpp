// Input decoding: real bytes written to the terminal side of a
// pseudo-terminal, decoded by the layer on the other side.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "qv_term/qv_term.hpp"
#include "testing/term_pty.hpp"

namespace {

using namespace std::chrono_literals;
using qv_term_test::ScopedBackground;
using qv_term_test::TermPty;

// Feeds raw bytes into a pseudo-terminal and checks the events the terminal layer makes of them. A
// test sends bytes through pty_, takes events with next and compares their fields; the table tests
// for keys and pauses also poll once more with no wait, to show that nothing is left over. The
// layer's state is process-wide, so init and shutdown enclose each test. Where pauses, volume or
// an interrupted wait matter, a second thread acts while the test's own thread polls.
class Input : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty_.ok());
        ASSERT_TRUE(pty_.init());
        // Takes off the terminal side what init wrote there; the tests here look only at input.
        pty_.read_output();
    }
    // Also runs when an assertion in SetUp failed, which is fine because shutdown does nothing
    // unless initialised. pty_ is still alive here, as members are destroyed later.
    void TearDown() override { qv_term_shutdown(); }

    // The next event, or an event of kind NONE when none came within 2 s.
    qv_event next(int timeout_ms = 2000) {
        qv_event ev;
        // False stands for a timeout, a wake or a closed input alike, so tests that care which it
        // was measure the time or ask qv_term_input_closed.
        if (!qv_term_poll_event(&ev, timeout_ms)) ev.kind = QV_EV_NONE;
        return ev;
    }

    // Declared before pty_, so it is in place before the terminal exists and init runs, and is
    // undone last.
    ScopedBackground no_background_{"0"};
    TermPty pty_;
};

// The defaults let a case name only what it expects: {QV_EV_TAB} also demands empty text and no
// modifiers.
struct Expect {
    int kind;
    const char* text = "";
    int mods = 0;
};

TEST_F(Input, DecodesKeysAndSequences) {
    // Function keys are numbered in a row from 272, so F + 11 is 283, QV_EV_F12.
    const int F = QV_EV_F1;
    // A control byte is expected as the character 0x60 above it: 0x01 gives "a", and escape, 0x1b,
    // gives "{"; byte 0 gives "@" instead. The modifier parameter is one more than the modifier
    // bits: 5 means 4, Ctrl, and 4 means 3, Shift and Alt.
    const struct {
        const char* name;
        // A std::string rather than a C string, because the ctrl-space case is a single zero byte.
        std::string bytes;
        Expect ev;
    } cases[] = {
        {"letter", "a", {QV_EV_CHAR, "a"}},
        {"two-byte", "\xc3\xa9", {QV_EV_CHAR, "\xc3\xa9"}},
        {"three-byte", "\xe7\x95\x8c", {QV_EV_CHAR, "\xe7\x95\x8c"}},
        {"four-byte", "\xf0\x9f\x98\x80", {QV_EV_CHAR, "\xf0\x9f\x98\x80"}},
        {"ctrl-a", "\x01", {QV_EV_CHAR, "a", QV_MOD_CTRL}},
        {"ctrl-c", "\x03", {QV_EV_CHAR, "c", QV_MOD_CTRL}},
        {"ctrl-space", std::string(1, '\0'), {QV_EV_CHAR, "@", QV_MOD_CTRL}},
        {"tab", "\t", {QV_EV_TAB}},
        {"cr", "\r", {QV_EV_ENTER}},
        {"lf", "\n", {QV_EV_ENTER}},
        {"backspace", "\x7f", {QV_EV_BACKSPACE}},
        {"up", "\x1b[A", {QV_EV_UP}},
        {"down", "\x1b[B", {QV_EV_DOWN}},
        {"right", "\x1b[C", {QV_EV_RIGHT}},
        {"left", "\x1b[D", {QV_EV_LEFT}},
        {"end", "\x1b[F", {QV_EV_END}},
        {"home", "\x1b[H", {QV_EV_HOME}},
        {"shift-tab", "\x1b[Z", {QV_EV_TAB, "", QV_MOD_SHIFT}},
        {"ctrl-up", "\x1b[1;5A", {QV_EV_UP, "", QV_MOD_CTRL}},
        {"shift-alt-right", "\x1b[1;4C", {QV_EV_RIGHT, "", QV_MOD_SHIFT | QV_MOD_ALT}},
        {"home-tilde", "\x1b[1~", {QV_EV_HOME}},
        {"insert", "\x1b[2~", {QV_EV_INSERT}},
        {"delete", "\x1b[3~", {QV_EV_DELETE}},
        {"end-tilde", "\x1b[4~", {QV_EV_END}},
        {"pageup", "\x1b[5~", {QV_EV_PAGEUP}},
        {"pagedown", "\x1b[6~", {QV_EV_PAGEDOWN}},
        {"pageup-modified", "\x1b[5;2~", {QV_EV_PAGEUP}},
        {"f1", "\x1bOP", {F}},
        {"f2", "\x1bOQ", {F + 1}},
        {"f3", "\x1bOR", {F + 2}},
        {"f4", "\x1bOS", {F + 3}},
        {"ss3-home", "\x1bOH", {QV_EV_HOME}},
        {"ss3-end", "\x1bOF", {QV_EV_END}},
        {"f5", "\x1b[15~", {F + 4}},
        {"f6", "\x1b[17~", {F + 5}},
        {"f7", "\x1b[18~", {F + 6}},
        {"f8", "\x1b[19~", {F + 7}},
        {"f9", "\x1b[20~", {F + 8}},
        {"f10", "\x1b[21~", {F + 9}},
        {"f11", "\x1b[23~", {F + 10}},
        {"f12", "\x1b[24~", {F + 11}},
        {"alt-x", "\x1bx", {QV_EV_CHAR, "x", QV_MOD_ALT}},
        {"alt-enter", "\x1b\r", {QV_EV_ENTER, "", QV_MOD_ALT}},
        {"alt-ctrl-b", "\x1b\x02", {QV_EV_CHAR, "b", QV_MOD_ALT | QV_MOD_CTRL}},
        // What nobody knows becomes the control-letter form of escape.
        {"unknown-number", "\x1b[16~", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
        {"unknown-letter", "\x1b[X", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
        {"lone-tilde", "\x1b[~", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
        {"unknown-ss3", "\x1bOz", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
        {"modified-f1", "\x1b[1;2P", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
        {"focus-in", "\x1b[I", {QV_EV_CHAR, "{", QV_MOD_CTRL}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pty_.send(c.bytes));
        qv_event ev = next();
        EXPECT_EQ(ev.kind, c.ev.kind);
        EXPECT_STREQ(ev.text, c.ev.text);
        EXPECT_EQ(ev.modifiers, c.ev.mods);
        // Leftover bytes would otherwise be decoded as the next case's event and make the wrong
        // case fail.
        EXPECT_EQ(next(0).kind, QV_EV_NONE) << "bytes left over";
    }
}

// Reports count positions from 1 and events from 0, so 10;5 becomes column 9, row 4. The action is
// the button plus one, with 16 added for a press (final M) or 32 for motion: button 2 pressed
// gives 3 + 16 = 19, and code 35 gives 4 + 32 = 36.
TEST_F(Input, DecodesSgrMouseReports) {
    const struct {
        std::string bytes;
        int col, row, action;
    } cases[] = {
        {"\x1b[<0;10;5M", 9, 4, 17},       // left press
        {"\x1b[<0;10;5m", 9, 4, 1},        // left release
        {"\x1b[<2;1;1M", 0, 0, 19},        // right press
        {"\x1b[<1;3;4m", 2, 3, 2},         // middle release
        {"\x1b[<32;7;8M", 6, 7, 33},       // drag with the left button
        {"\x1b[<35;7;8M", 6, 7, 36},       // motion without a button
        {"\x1b[<64;10;5M", 9, 4, 4},       // wheel up
        {"\x1b[<65;200;50M", 199, 49, 5},  // wheel down
    };
    for (const auto& c : cases) {
        // Leaves out the escape byte, so a failure message does not send a live sequence to the
        // screen.
        SCOPED_TRACE(c.bytes.substr(1));
        ASSERT_TRUE(pty_.send(c.bytes));
        qv_event ev = next();
        EXPECT_EQ(ev.kind, QV_EV_MOUSE);
        EXPECT_EQ(ev.column, c.col);
        EXPECT_EQ(ev.row, c.row);
        EXPECT_EQ(ev.mouse_action, c.action);
    }
}

TEST_F(Input, PausesBetweenBytesEndSequences) {
    // Each case types its parts with a pause of 150 ms between them while
    // the layer decodes; a pause longer than 50 ms ends a sequence.
    const struct {
        const char* name;
        // Parts and events need not match in number: "\x1b[1" times out into one event, then "5"
        // and "~" arrive as plain characters, three events from two parts.
        std::vector<std::string> parts;
        std::vector<Expect> events;
    } cases[] = {
        {"escape alone", {"\x1b"}, {{QV_EV_ESCAPE}}},
        {"pause after escape", {"\x1b", "[A"}, {{QV_EV_ESCAPE}, {QV_EV_CHAR, "["}, {QV_EV_CHAR, "A"}}},
        {"pause inside a sequence",
         {"\x1b[1", "5~"},
         {{QV_EV_CHAR, "{", QV_MOD_CTRL}, {QV_EV_CHAR, "5"}, {QV_EV_CHAR, "~"}}},
        {"pause after SS3", {"\x1bO", "P"}, {{QV_EV_CHAR, "{", QV_MOD_CTRL}, {QV_EV_CHAR, "P"}}},
        {"character cut short", {"\xe7\x95", "z"}, {{QV_EV_CHAR, "\xe7\x95"}, {QV_EV_CHAR, "z"}}},
        {"no pause: one sequence", {"\x1b[15~"}, {{QV_EV_F1 + 4}}},
        // A byte that cannot continue a character is not swallowed by it.
        {"broken character", {"\xc3\x1b[A"}, {{QV_EV_CHAR, "\xc3"}, {QV_EV_UP}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::thread typist([&] {
            for (std::size_t i = 0; i < c.parts.size(); ++i) {
                if (i > 0) std::this_thread::sleep_for(150ms);
                pty_.send(c.parts[i]);
            }
        });
        std::vector<qv_event> got;
        // Takes as many events as expected; a missing one costs 2 s and shows up as NONE instead
        // of blocking the test.
        for (std::size_t i = 0; i < c.events.size(); ++i) got.push_back(next());
        // Joined before the checks, since the thread uses c by reference and the final poll must
        // come after the last part was sent.
        typist.join();
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(got[i].kind, c.events[i].kind) << "event " << i;
            EXPECT_STREQ(got[i].text, c.events[i].text) << "event " << i;
            EXPECT_EQ(got[i].modifiers, c.events[i].mods) << "event " << i;
        }
        EXPECT_EQ(next(0).kind, QV_EV_NONE) << "bytes left over";
    }

    // Nothing typed: false after the timeout.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(next(120).kind, QV_EV_NONE);
    // The bound is 20 ms below the requested wait, to leave some slack.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 100ms);
}

TEST_F(Input, BracketedPasteKeepsEmbeddedEscapesAndGrowsPastFourKiB) {
    ASSERT_TRUE(pty_.send("\x1b[200~hello world\x1b[201~"));
    qv_event ev = next();
    EXPECT_EQ(ev.kind, QV_EV_PASTE);
    EXPECT_EQ(ev.paste, "hello world");

    // Escapes other than the end marker stay, with up to five bytes after
    // them; an escape right after an escape starts a new check.
    ASSERT_TRUE(pty_.send("\x1b[200~a\x1b[31mred\x1b\x1b[201~tail"));
    ev = next();
    EXPECT_EQ(ev.kind, QV_EV_PASTE);
    EXPECT_EQ(ev.paste, "a\x1b[31mred\x1b");
    // Text right after the end marker is ordinary input again; the loop below takes the remaining
    // "ail" so that the next event is the big paste.
    EXPECT_STREQ(next().text, "t");
    for (int i = 0; i < 3; ++i) next();

    // 20000 bytes: the pseudo-terminal holds only a few KiB, so a thread
    // types while the layer reads.
    std::string big;
    // The repeating alphabet makes a lost or doubled stretch visible in the comparison.
    for (int i = 0; i < 20000; ++i) big.push_back(static_cast<char>('a' + i % 26));
    // Inside a paste a line feed is kept as a byte and does not become an Enter event.
    big[5000] = '\n';
    std::thread typist([&] { pty_.send("\x1b[200~" + big + "\x1b[201~"); });
    ev = next();
    typist.join();
    EXPECT_EQ(ev.kind, QV_EV_PASTE);
    EXPECT_EQ(ev.paste.size(), big.size());
    EXPECT_EQ(ev.paste, big);

    // A paste whose end marker never comes ends after 100 ms of silence.
    ASSERT_TRUE(pty_.send("\x1b[200~cut off"));
    ev = next();
    EXPECT_EQ(ev.kind, QV_EV_PASTE);
    EXPECT_EQ(ev.paste, "cut off");
}

TEST_F(Input, WaitsEndEarlyForResizeAndWake) {
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    std::thread resizer([&] {
        std::this_thread::sleep_for(100ms);
        // The size is set before the signal, so the layer finds 100 by 30 when it reacts. The
        // signal goes to the whole process; raise would aim it at this thread.
        pty_.set_size(100, 30);
        ::kill(::getpid(), SIGWINCH);
    });
    qv_event ev = next(10000);
    resizer.join();
    EXPECT_EQ(ev.kind, QV_EV_RESIZE);
    EXPECT_EQ(qv_term_width(), 100);
    EXPECT_EQ(qv_term_height(), 30);
    // Far below the 10 s limit, so the wait was cut short and did not simply run out.
    EXPECT_LT(clock::now() - t0, 5s);

    t0 = clock::now();
    std::thread waker([] {
        std::this_thread::sleep_for(100ms);
        qv_term_wake();
    });
    // A wake yields no event, just like a timeout; only the elapsed time below tells them apart.
    EXPECT_EQ(next(10000).kind, QV_EV_NONE);
    waker.join();
    EXPECT_LT(clock::now() - t0, 5s);
    // Being woken must not be mistaken for the end of the input.
    EXPECT_FALSE(qv_term_input_closed());
}

TEST_F(Input, ClosedTerminalIsReported) {
    // Closing the master side hangs up the terminal that the layer reads from.
    pty_.master.reset();
    EXPECT_EQ(next(1000).kind, QV_EV_NONE);
    EXPECT_TRUE(qv_term_input_closed());
}

}  // namespace
