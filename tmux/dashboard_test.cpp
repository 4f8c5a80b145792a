// The dashboard's logic without the program around it: completion, the input
// line, command parsing and errors, view scrolling, and the layout of a frame
// drawn on a real pseudo-terminal.
#include "tmux/dashboard.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"
#include "testing/term_pty.hpp"
#include "tmux/dashboard_messages.hpp"

namespace tmux {
namespace {

using qv::testing::ScopedEnv;

// A dashboard whose lists are already read, so completion never goes to ssh
// and no command reaches the user's tmux server.
class DashboardLogic : public ::testing::Test {
  protected:
    // The names differ in case on purpose: "alpha" and "Alpine-tools" share "al", "web-api" and
    // "Worker" share "w", so a prefix test shows whether matching ignores case. running starts as
    // true so that a test can see a key or command clear it.
    DashboardLogic() {
        d.running = true;
        d.sessions = {{"web-api", 1000, false}, {"Worker", 1000, true}, {"docs", 1000, false}};
        d.projects.names = {"alpha", "Alpine-tools", "beta"};
        d.projects.loaded = true;
    }
    // Feeds the text through handle_event as one character event per UTF-8 character, the length
    // taken from its lead byte. The text must therefore be valid UTF-8 and start on a character
    // boundary. As with real typing, the completion is updated on the way.
    void type(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            qv_event ev;
            ev.kind = QV_EV_CHAR;
            std::size_t len = static_cast<std::size_t>(qv_utf8_seq_len(static_cast<unsigned char>(text[i])));
            text.copy(ev.text, len, i);
            handle_event(d, ev);
            i += len;
        }
    }
    // Sends a single key event. strncpy fills four bytes of the event's text, padding short
    // strings with zeros, which is enough for one UTF-8 character.
    void key(int kind, int mods = 0, const char* text = "") {
        qv_event ev;
        ev.kind = kind;
        ev.modifiers = mods;
        std::strncpy(ev.text, text, 4);
        handle_event(d, ev);
    }
    // Sets the line directly with the cursor at its end and computes the completion once, without
    // key events. It replaces whatever line, popup and selection the previous case left, so table
    // cases do not depend on each other.
    std::vector<std::string> offered(std::string_view input) {
        d.input = input;
        d.cursor = d.input.size();
        update_completion(d);
        return d.suggestions;
    }

    // Must stay above own_server_: members are initialized in the order of declaration, and the
    // path is read there. Destruction runs the other way, so the directory outlives the variable
    // that names it.
    qv::testing::TempProject p;
    ScopedEnv no_tmux_{"TMUX", std::nullopt};
    // tmux puts its server socket below this directory, so a tmux started by a test would look for
    // a server of its own and not find the user's.
    ScopedEnv own_server_{"TMUX_TMPDIR", p.path()};
    Dashboard d;
};

using Names = std::vector<std::string>;

// The word under completion decides the list: the command itself, then its first argument, then
// for /new the mode. Arguments match without regard to case, command names with it. "/help" yields
// nothing because it is not in the table.
TEST_F(DashboardLogic, CompletionOffersCommandsProjectsModesAndSessions) {
    Names all_commands;
    for (const auto& c : kCommands) all_commands.push_back(c.name);
    // Pins the size of the command table. A new command has to be counted here, and in the "14
    // commands" text expected further down, which adds /help.
    ASSERT_EQ(all_commands.size(), 13u);
    const struct {
        const char* input;
        Names expected;
    } cases[] = {
        {"/", all_commands},
        {"/re", {"/resume", "/restart"}},
        {"/e", {"/enter", "/exit"}},
        {"/RE", {}},  // command names are case-sensitive
        {"/help", {}},
        {"/x", {}},
        {"", {}},
        {"new", {}},
        {"/new ", {"alpha", "Alpine-tools", "beta"}},
        {"/new AL", {"alpha", "Alpine-tools"}},
        {"/enter b", {"beta"}},
        {"/new alpha ", {"unshare", "podman"}},
        {"/new alpha   P", {"podman"}},
        {"/new alpha x", {}},
        {"/projects ", {"alpha", "Alpine-tools", "beta"}},
        {"/kill ", {"web-api", "Worker", "docs"}},
        {"/peek w", {"web-api", "Worker"}},
        {"/send DO", {"docs"}},
        {"/watch docs ", {}},
        {"/list ", {}},
        {"/bogus x", {}},
    };
    // The popup state must follow the list: with suggestions it is open and the first is selected,
    // without them it is closed and the selection is -1.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(offered(c.input), c.expected);
        EXPECT_EQ(d.popup, !c.expected.empty());
        EXPECT_EQ(d.selected, c.expected.empty() ? -1 : 0);
    }
}

// All 40 names match the prefix "p", so the 32 comes from the limit on suggestions and not from
// the matching.
TEST_F(DashboardLogic, CompletionStopsAtThirtyTwo) {
    d.projects.names.clear();
    for (int i = 0; i < 40; ++i) d.projects.names.push_back("p" + std::to_string(i));
    EXPECT_EQ(offered("/new p").size(), 32u);
}

// The return value tells Enter whether the line can run as it is. "/new alpha" returns false
// although it could run, since a mode may follow, while "/new alpha podman" returns true. /send
// ends in a blank and returns false because its message is still to come.
TEST_F(DashboardLogic, AcceptingASuggestion) {
    // Two names that cannot be written bare: one has blanks and an apostrophe, the other also
    // double quotes and a backslash. Accepting them must put the name in double quotes, with inner
    // double quotes and backslashes escaped.
    d.sessions.push_back({"it's $(odd) proj", 1000, false});
    d.sessions.push_back({"say \"hi\" \\o/", 1000, false});
    const struct {
        const char* input;
        int select;
        const char* result;
        bool complete;  // Enter runs the line at once
    } cases[] = {
        {"/ne", 0, "/new ", false},
        {"/re", 1, "/restart ", false},
        {"/li", 0, "/list ", true},
        {"/new al", 0, "/new alpha", false},
        {"/new alpha ", 1, "/new alpha podman", true},
        {"/new alpha po", 0, "/new alpha podman", true},
        {"/kill W", 1, "/kill Worker", true},
        {"/restart d", 0, "/restart docs", false},
        {"/send do", 0, "/send docs ", false},
        {"/send it", 0, "/send \"it's $(odd) proj\" ", false},
        {"/send \"IT's $", 0, "/send \"it's $(odd) proj\" ", false},
        {"/peek sa", 0, "/peek \"say \\\"hi\\\" \\\\o/\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        offered(c.input);
        // Has to be an assertion that ends the test: the selection set next is used as an index
        // into the suggestions.
        ASSERT_GT(d.suggestions.size(), static_cast<std::size_t>(c.select));
        d.selected = c.select;
        EXPECT_EQ(accept_completion(d), c.complete);
        EXPECT_EQ(d.input, c.result);
        // The cursor belongs behind the inserted text, so typing goes on with the next argument.
        EXPECT_EQ(d.cursor, d.input.size());
        EXPECT_FALSE(d.popup);
        EXPECT_TRUE(d.suggestions.empty());
    }
}

// An unquoted argument is compared with the known sessions first, and the longest name that ends
// at a blank or at the end wins. "it's $(odd) projX echo" shows the boundary: the long name is
// followed by X, so the shorter "it's" is taken. A quoted name is read up to its closing quote,
// whatever sessions exist.
TEST_F(DashboardLogic, SessionNamesInCommandsMayHoldBlanksAndQuotes) {
    SessionList sessions{{"it's", 0, false}, {"it's $(odd) proj", 0, false}, {"a\"b", 0, false}};
    const struct {
        const char* argument;
        const char* name;
        const char* rest;
    } cases[] = {
        {"it's $(odd) proj echo hi", "it's $(odd) proj", "echo hi"},  // the longest whole name
        {"it's echo hi", "it's", "echo hi"},
        {"it's $(odd) proj", "it's $(odd) proj", ""},
        {"it's $(odd) projX echo", "it's", "$(odd) projX echo"},
        {"ghost  echo hi", "ghost", "echo hi"},  // no session: the first word
        {"\"it's $(odd) proj\"   echo hi", "it's $(odd) proj", "echo hi"},
        {"\"a\\\"b\" x", "a\"b", "x"},
        {"'a\"b' x", "a\"b", "x"},
        {"\"unterminated name", "unterminated name", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        std::string name, rest;
        split_session_argument(c.argument, sessions, &name, &rest);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(rest, c.rest);
    }
    // What completion writes reads back as the same name.
    for (const auto& s : sessions) {
        // The session list is passed empty, so the name can be recovered from the quoting alone
        // and not by a lookup.
        std::string name, rest;
        split_session_argument(quote_session_name(s.name) + " msg", {}, &name, &rest);
        EXPECT_EQ(name, s.name);
        EXPECT_EQ(rest, "msg");
    }
    // A name without special characters stays bare, which keeps the completed line as a user would
    // type it.
    EXPECT_EQ(quote_session_name("web-api"), "web-api");
}

// The first Enter accepts "/new", which still needs an argument, so the line is not run. The popup
// then stays closed, and that is what lets the second Enter execute the line instead of completing
// again.
TEST_F(DashboardLogic, EnterCompletesFirstThenExecutes) {
    type("/ne");
    ASSERT_TRUE(d.popup);
    key(QV_EV_ENTER);
    EXPECT_EQ(d.input, "/new ");
    EXPECT_FALSE(d.popup);  // not recomputed until the next edit or Tab
    key(QV_EV_ENTER);
    EXPECT_EQ(d.input, "");
    // The blank after "/new" does not count as an argument, so the line fails here, before any
    // session is started.
    EXPECT_EQ(d.status.text, "/new requires an argument");
    EXPECT_EQ(d.status.color, kColorError);

    // Tab shows the popup again, Down and Tab take the second entry.
    type("/new alpha ");
    // Typing works on an empty line again because executing cleared it, even though the command
    // failed.
    ASSERT_EQ(d.suggestions, (Names{"unshare", "podman"}));
    key(QV_EV_DOWN);
    key(QV_EV_DOWN);  // not beyond the last
    EXPECT_EQ(d.selected, 1);
    key(QV_EV_UP);
    key(QV_EV_UP);  // not below the first
    EXPECT_EQ(d.selected, 0);
    key(QV_EV_DOWN);
    key(QV_EV_TAB);
    EXPECT_EQ(d.input, "/new alpha podman");
    // The word before the cursor is now "podman", which matches itself, so the recomputed list has
    // one entry.
    key(QV_EV_TAB);  // hidden popup: Tab recomputes
    EXPECT_EQ(d.suggestions, (Names{"podman"}));
    // With a popup open, Escape hides it and drops the selection but leaves the typed line alone.
    key(QV_EV_ESCAPE);
    EXPECT_FALSE(d.popup);
    EXPECT_EQ(d.selected, -1);
    EXPECT_EQ(d.input, "/new alpha podman");
}

// The cursor is a byte offset that must stay on a character boundary. The three characters take 1,
// 2 and 3 bytes, so the cursor starts at 6 and steps left to 3 and then to 1.
TEST_F(DashboardLogic, EditingWorksOnWholeUtf8Characters) {
    type("a\xc3\xa9\xe7\x95\x8c");  // a é 界
    EXPECT_EQ(d.cursor, 6u);
    key(QV_EV_LEFT);
    EXPECT_EQ(d.cursor, 3u);
    key(QV_EV_LEFT);
    EXPECT_EQ(d.cursor, 1u);
    type("b");
    EXPECT_EQ(d.input, "ab\xc3\xa9\xe7\x95\x8c");
    key(QV_EV_DELETE);  // removes é, both bytes
    EXPECT_EQ(d.input, "ab\xe7\x95\x8c");
    // The cursor stood at 2, behind "ab"; stepping over the three bytes of the wide character
    // brings it to 5, the end.
    key(QV_EV_RIGHT);
    EXPECT_EQ(d.cursor, 5u);
    key(QV_EV_RIGHT);  // at the end already
    EXPECT_EQ(d.cursor, 5u);
    // Delete has nothing to its right at the end of the line and must leave it alone, just as
    // Backspace does at the start further down.
    key(QV_EV_DELETE);
    EXPECT_EQ(d.input, "ab\xe7\x95\x8c");
    key(QV_EV_BACKSPACE);  // removes 界
    EXPECT_EQ(d.input, "ab");
    key(QV_EV_HOME);
    key(QV_EV_BACKSPACE);
    EXPECT_EQ(d.input, "ab");
    EXPECT_EQ(d.cursor, 0u);
    key(QV_EV_END);
    EXPECT_EQ(d.cursor, 2u);

    // Control keys and unknown sequences type nothing; Ctrl-C stops.
    key(QV_EV_CHAR, QV_MOD_CTRL, "a");
    key(QV_EV_CHAR, QV_MOD_CTRL, "{");
    EXPECT_EQ(d.input, "ab");
    EXPECT_TRUE(d.running);
    // Alt with a letter types the letter.
    key(QV_EV_CHAR, QV_MOD_ALT, "x");
    EXPECT_EQ(d.input, "abx");
    // Mouse, paste and the other keys change nothing.
    for (int kind :
         {QV_EV_MOUSE, QV_EV_PASTE, QV_EV_INSERT, QV_EV_PAGEUP, QV_EV_PAGEDOWN, QV_EV_F1, QV_EV_RESIZE})
        key(kind);
    EXPECT_EQ(d.input, "abx");
    // Ctrl-C clears running and leaves the text as it is; the flag is what ends the dashboard.
    key(QV_EV_CHAR, QV_MOD_CTRL, "c");
    EXPECT_FALSE(d.running);
}

// The limit counts bytes, but a character is taken whole or not at all. At 509 bytes a two-byte
// character would reach 511 and is refused without leaving half of it behind, while a single byte
// still fits and makes 510.
TEST_F(DashboardLogic, InputStopsAt510Bytes) {
    type(std::string(509, 'x'));
    type("\xc3\xa9");  // would make 511
    EXPECT_EQ(d.input.size(), 509u);
    type("y");
    EXPECT_EQ(d.input.size(), 510u);
    type("z");
    EXPECT_EQ(d.input.size(), 510u);
}

// Blanks alone count as a missing argument, and a name not in the list is refused with its own
// message. "/new web-api" is refused for the opposite reason: the session is already listed. In
// each case the line is cleared, the popup closed and the dashboard keeps running.
TEST_F(DashboardLogic, LinesThatStopBeforeAnyTmuxWork) {
    const struct {
        const char* line;
        const char* status;
        int32_t color;
    } cases[] = {
        {"/bogus", "Unknown command: /bogus", kColorError},
        {"hello world", "Unknown command: hello", kColorError},
        {"/NEW x", "Unknown command: /NEW", kColorError},
        {"/kill", "/kill requires an argument", kColorError},
        {"/kill    ", "/kill requires an argument", kColorError},
        {"/peek", "/peek requires an argument", kColorError},
        {"/send", "/send requires an argument", kColorError},
        {"/send web-api", "/send requires: /send <session> <command>", kColorError},
        {"/send web-api    ", "/send requires: /send <session> <command>", kColorError},
        {"/restart ghost", "Session 'ghost' not found", kColorError},
        {"/peek ghost", "Session 'ghost' not found", kColorError},
        {"/watch ghost", "Session 'ghost' not found", kColorError},
        {"/new web-api", "Session 'web-api' already exists", kColorError},
        {"/help", "14 commands (ESC to close)", kColorInfo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Puts back the home view so that no case starts in a view opened by an earlier one.
        d.view = View::home;
        d.input = c.line;
        d.cursor = d.input.size();
        execute_line(d);
        EXPECT_EQ(d.status.text, c.status);
        EXPECT_EQ(d.status.color, c.color);
        EXPECT_EQ(d.input, "");
        EXPECT_EQ(d.cursor, 0u);
        EXPECT_FALSE(d.popup);
        EXPECT_TRUE(d.running);
    }
    // The status is emptied first, so a message posted for an empty line would be seen.
    d.input.clear();
    d.status = {};
    execute_line(d);  // an empty line does nothing
    EXPECT_EQ(d.status.text, "");

    for (const char* quit : {"/quit", "/exit"}) {
        // Set again for each word; otherwise the second check would pass on the false left by the
        // first.
        d.running = true;
        d.input = quit;
        execute_line(d);
        EXPECT_FALSE(d.running) << quit;
    }
}

// Only the blanks between the word and its argument are dropped. The two blanks inside "web  hello
// there" stay, since for /send they belong to the text that is sent.
TEST_F(DashboardLogic, SplitCommandSkipsSpacesAfterTheWord) {
    std::string word, arg;
    split_command("/send   web  hello there", &word, &arg);
    EXPECT_EQ(word, "/send");
    EXPECT_EQ(arg, "web  hello there");
    split_command("/list", &word, &arg);
    EXPECT_EQ(word, "/list");
    EXPECT_EQ(arg, "");
    // The 600 bytes exceed the limit, so the argument is cut to kArgumentMax and not rejected.
    split_command("/new " + std::string(600, 'p'), &word, &arg);
    EXPECT_EQ(arg.size(), kArgumentMax);
}

// Rows come in table order, followed by the one for /help. A result of 0 from rfind with start
// position 0 means that the line begins with the name.
TEST_F(DashboardLogic, HelpViewListsTheTableAndEscapeGoesHome) {
    d.input = "/help";
    execute_line(d);
    ASSERT_EQ(d.view, View::help);
    ASSERT_GE(d.view_lines.size(), kCommands.size() + 1);
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        EXPECT_EQ(d.view_lines[i].rfind(kCommands[i].name, 0), 0u);
        EXPECT_NE(d.view_lines[i].find(kCommands[i].description), std::string::npos);
    }
    EXPECT_EQ(d.view_lines[kCommands.size()].rfind("/help", 0), 0u);
    // Scrolling: Down never above 0, Up without bound.
    key(QV_EV_DOWN);
    EXPECT_EQ(d.scroll, 0);
    key(QV_EV_UP);
    key(QV_EV_UP);
    // The offset is 0 at the bottom and negative further up. It is stored without a lower bound
    // here; drawing limits it to the lines there are.
    EXPECT_EQ(d.scroll, -2);
    key(QV_EV_DOWN);
    EXPECT_EQ(d.scroll, -1);
    // Leaving the view keeps the offset at -1, the value the last check of this test relies on.
    key(QV_EV_ESCAPE);
    EXPECT_EQ(d.view, View::home);
    EXPECT_EQ(d.status.text, "Returned to dashboard");
    // Escape at home without a popup changes nothing.
    d.status = {};
    key(QV_EV_ESCAPE);
    EXPECT_EQ(d.view, View::home);
    EXPECT_EQ(d.status.text, "");
    key(QV_EV_UP);
    EXPECT_EQ(d.scroll, -1);  // the home view does not scroll
}

// The message is formatted first and then cut, so 300 bytes become 255. The posting time may
// differ by one second because the clock can tick between the two readings.
TEST_F(DashboardLogic, StatusMessagesAreCutAt255Bytes) {
    post_status(d, StatusKind::success, "%s", std::string(300, 's').c_str());
    EXPECT_EQ(d.status.text.size(), 255u);
    EXPECT_EQ(d.status.color, kColorSuccess);
    EXPECT_LE(std::abs(d.status.posted - wall_seconds()), 1);
}

// Frames drawn on a pseudo-terminal of 100 by 30 cells.
class DashboardFrame : public DashboardLogic {
  protected:
    // Each test gets a fresh terminal and a fixed clock, so ages and the time in the title are
    // exact. The sessions are 3661 and 59 seconds old, which gives "1h 1m" and "59s".
    void SetUp() override {
        pty_ = std::make_unique<qv_term_test::TermPty>(100, 30);
        ASSERT_TRUE(pty_->init());
        clock_.hour = 9;
        clock_.minute = 5;
        clock_.wall_seconds = 100000;
        d.sessions = {{"web-api", 100000 - 3661, false}, {"Worker", 100000 - 59, true}};
    }
    // Runs before the members are destroyed, so the terminal library lets go while the
    // pseudo-terminal still exists.
    void TearDown() override { qv_term_shutdown(); }

    // Fills the cell grid and stops there; nothing is sent to the terminal until a test calls
    // qv_term_present.
    void draw() {
        qv_term_clear();
        draw_frame(d, clock_);
    }
    // Joins the cells from column "from" up to, but without, column "to". The bounds are screen
    // columns, not bytes: a wide character covers two cells and adds its text once.
    std::string row_text(int row, int from = 0, int to = 100) {
        std::string s;
        for (int c = from; c < to; ++c) s += qv_term_cell(c, row)->text;
        return s;
    }
    const qv_cell& cell(int col, int row) { return *qv_term_cell(col, row); }

    qv_term_test::ScopedBackground no_background_{"0"};
    std::unique_ptr<qv_term_test::TermPty> pty_;
    FrameClock clock_;
};

// With 30 rows the status line is row 27 and the input line row 28. The time takes five columns
// and leaves one free at the right edge, hence column 100 - 5 - 1 = 94.
TEST_F(DashboardFrame, HomeViewWithSessions) {
    d.status.text = "hello";
    d.status.color = kColorSuccess;
    // Four seconds old and so still shown; the limit of five is exclusive, which the second half
    // checks with exactly 5.
    d.status.posted = clock_.wall_seconds - 4;
    draw();
    // Title bar.
    EXPECT_EQ(row_text(0, 1, 14), "quelvane-tmux");
    EXPECT_EQ(cell(1, 0).fg, 0xC864FF);
    EXPECT_EQ(cell(1, 0).bg, 0x16213E);
    EXPECT_EQ(cell(1, 0).attrs, QV_ATTR_BOLD);
    EXPECT_EQ(row_text(0, 94, 99), "09:05");
    EXPECT_EQ(cell(94, 0).fg, 0x888888);
    EXPECT_EQ(cell(99, 0).bg, 0x16213E);
    // Background.
    EXPECT_EQ(cell(50, 10).bg, 0x1A1A2E);
    EXPECT_EQ(cell(50, 10).fg, 0x444444);
    EXPECT_EQ(row_text(2, 2, 17), "Active Sessions");
    EXPECT_EQ(cell(2, 2).attrs, QV_ATTR_BOLD);
    // Rows: dot, name padded to 20, age, attached mark.
    EXPECT_EQ(row_text(4, 3, 4), "\xE2\x97\x8F");
    EXPECT_EQ(cell(3, 4).fg, 0x00FF00);
    EXPECT_EQ(cell(3, 5).fg, 0xFFFF00);
    EXPECT_EQ(row_text(4, 5, 25), "web-api             ");
    EXPECT_EQ(cell(5, 4).fg, 0x00FF88);
    EXPECT_EQ(cell(5, 4).attrs, QV_ATTR_BOLD);
    EXPECT_EQ(row_text(4, 27, 32), "1h 1m");
    EXPECT_EQ(row_text(5, 27, 30), "59s");
    EXPECT_EQ(cell(27, 4).fg, 0x888888);
    EXPECT_EQ(row_text(4, 40, 50), "          ");
    EXPECT_EQ(row_text(5, 40, 50), "(attached)");
    EXPECT_EQ(cell(40, 5).fg, 0xFFFF00);
    EXPECT_EQ(cell(40, 5).attrs, QV_ATTR_DIM);
    // Status row 27 within its 5 seconds; input row 28.
    EXPECT_EQ(row_text(27, 2, 7), "hello");
    EXPECT_EQ(cell(2, 27).fg, kColorSuccess);
    EXPECT_EQ(cell(90, 27).bg, 0x1A1A2E);
    EXPECT_EQ(row_text(28, 1, 2), ">");
    EXPECT_EQ(cell(1, 28).fg, 0xC864FF);
    EXPECT_EQ(cell(50, 28).bg, 0x0F3460);

    // Five seconds after posting the hint is back.
    d.status.posted = clock_.wall_seconds - 5;
    draw();
    EXPECT_EQ(row_text(27, 2, 28), "Type /help or start with /");
    EXPECT_EQ(cell(2, 27).fg, 0x888888);
    EXPECT_EQ(cell(2, 27).attrs, QV_ATTR_DIM);
}

// The list may use rows below H - 4 = 26. From row 4 that makes 22 rows, s0 to s21, and the
// remaining 18 sessions are left out without a notice.
TEST_F(DashboardFrame, HomeViewWithoutSessionsAndWithTooMany) {
    d.sessions.clear();
    draw();
    EXPECT_EQ(row_text(4, 4, 23), "No active sessions.");
    EXPECT_EQ(cell(4, 4).attrs, QV_ATTR_ITALIC);
    EXPECT_EQ(cell(4, 4).fg, 0x444444);
    EXPECT_EQ(row_text(5, 4, 36), "Use /new <project> to start one.");

    for (int i = 0; i < 40; ++i) d.sessions.push_back({"s" + std::to_string(i), clock_.wall_seconds, false});
    draw();
    // Rows 4 to H - 5 (25): 22 sessions.
    EXPECT_EQ(row_text(25, 5, 8), "s21");
    // The row between the list and the status line must stay free.
    EXPECT_EQ(row_text(26, 3, 8), "     ");
}

// Bytes and columns differ here: the text has 13 bytes but 8 + 2 + 1 = 11 columns, and the cursor
// has to follow the columns.
TEST_F(DashboardFrame, InputLineCursorCountsColumnsAndScrolls) {
    d.input = "/send x \xe7\x95\x8c\xc3\xa9";  // 界 takes two columns, é one
    d.cursor = d.input.size();
    draw();
    EXPECT_EQ(row_text(28, 3, 14), "/send x \xe7\x95\x8c\xc3\xa9");
    // The cursor position shows only in the output, so this frame must be presented before the
    // pseudo-terminal is read.
    qv_term_present();
    std::string out = pty_->read_output();
    // Column 3 + 11 columns of text: the cursor stands in column 14 (1-based 15).
    EXPECT_NE(out.find("\x1b[29;15H\x1b[?25h"), std::string::npos);

    // A line longer than the 95 columns shows its end, cursor in sight.
    d.input = std::string(150, 'a') + "XYZ";
    d.cursor = d.input.size();
    draw();
    EXPECT_EQ(row_text(28, 95, 98), "XYZ");
    EXPECT_EQ(row_text(28, 98, 100), "  ");
    // With the cursor at the start no scrolling is needed, so the beginning shows and the end is
    // cut off.
    d.cursor = 0;
    draw();
    EXPECT_EQ(row_text(28, 3, 6), "aaa");
}

TEST_F(DashboardFrame, PopupShowsEightAndFollowsTheSelection) {
    offered("/");
    draw();
    // k = 8 rows, width = longest (/projects, 9, at least 10) + 4 = 14,
    // top = 30 - 5 - 8 = 17: the box ends above the status row,
    // which keeps its hint.
    EXPECT_EQ(row_text(17, 3, 17), "┌────────────┐");
    EXPECT_EQ(row_text(26, 3, 17), "└────────────┘");
    EXPECT_EQ(cell(3, 17).fg, 0x444466);
    EXPECT_EQ(cell(3, 17).bg, 0x1E2A4A);
    EXPECT_EQ(row_text(18, 4, 16), " /new       ");
    // The highlight covers the whole inner width, columns 4 to 15, and not just the letters of the
    // name.
    EXPECT_EQ(cell(5, 18).bg, 0xC864FF);
    EXPECT_EQ(cell(5, 18).attrs, QV_ATTR_BOLD);
    EXPECT_EQ(cell(15, 18).bg, 0xC864FF);
    EXPECT_EQ(row_text(25, 5, 11), "/watch");
    EXPECT_EQ(row_text(27, 2, 28), "Type /help or start with /");
    EXPECT_EQ(cell(5, 25).bg, 0x1E2A4A);
    EXPECT_EQ(cell(5, 25).fg, 0xFFFFFF);

    // Selecting the ninth scrolls by one.
    for (int i = 0; i < 8; ++i) key(QV_EV_DOWN);
    ASSERT_EQ(d.selected, 8);
    draw();
    EXPECT_EQ(row_text(18, 5, 11), "/enter");
    EXPECT_EQ(row_text(25, 5, 10), "/send");
    EXPECT_EQ(cell(5, 25).bg, 0xC864FF);
}

TEST_F(DashboardFrame, PaneViewsShowTheBottomAndScroll) {
    for (int i = 1; i <= 40; ++i) d.view_lines.push_back("line " + std::to_string(i));
    d.view_lines.push_back(std::string(200, 'w'));
    d.view_lines.push_back("bad\x1b[31mcolour");
    d.view = View::watch;
    d.view_session = "web-api";
    draw();
    EXPECT_EQ(row_text(0, 16, 23), " WATCH ");
    EXPECT_EQ(cell(16, 0).bg, 0xFF4444);
    EXPECT_EQ(cell(16, 0).fg, 0xFFFFFF);
    EXPECT_EQ(row_text(2, 1, 29), " Session: web-api (LIVE \xF0\x9F\x94\xB4) ");
    EXPECT_EQ(cell(1, 2).attrs, QV_ATTR_BOLD);
    EXPECT_EQ(cell(60, 2).bg, 0x16213E);
    // R = 26: rows 3 to 25 show the last 23 of 42 lines.
    EXPECT_EQ(row_text(3, 1, 8), "line 20");
    EXPECT_EQ(row_text(24, 0, 100), " " + std::string(98, 'w') + " ");  // cut to W - 2
    EXPECT_EQ(row_text(25, 1, 15), "bad [31mcolour");                   // the escape shows as a space
    EXPECT_EQ(cell(1, 3).fg, 0xCCCCCC);
    EXPECT_EQ(cell(1, 3).bg, 0x111122);
    EXPECT_EQ(row_text(26, 1, 24), " ESC: stop  ↑↓: scroll ");
    EXPECT_EQ(cell(1, 26).attrs, QV_ATTR_DIM);

    d.scroll = -5;
    draw();
    EXPECT_EQ(row_text(3, 1, 8), "line 15");
    d.scroll = -500;  // past the top: stays at the first line
    draw();
    EXPECT_EQ(row_text(3, 1, 7), "line 1");
    EXPECT_EQ(row_text(4, 1, 7), "line 2");

    d.view = View::peek;
    // The offset of -500 from the step before is reset, so this case tests the short list by
    // itself.
    d.scroll = 0;
    d.view_lines.resize(3);  // fewer lines than rows: from the top
    draw();
    EXPECT_EQ(row_text(0, 16, 22), " PEEK ");
    EXPECT_EQ(cell(16, 0).bg, 0x4488FF);
    EXPECT_EQ(row_text(2, 1, 19), " Session: web-api ");
    EXPECT_EQ(row_text(3, 1, 7), "line 1");
    EXPECT_EQ(row_text(26, 1, 25), " ESC: close  ↑↓: scroll ");
}

}  // namespace
}  // namespace tmux
