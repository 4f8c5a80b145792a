// The dashboard end to end: the real program on a real terminal. The
// terminal is a pane of a private tmux server (the test reads the screen
// back with capture-pane, colours included, and types with send-keys); the
// sessions the dashboard manages live on a second private tmux server; the
// remote host is a private sshd on loopback. Exit paths that must leave the
// terminal exactly as it was run on a pseudo-terminal the test reads itself.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <thread>

#include "common/text.hpp"
#include "testing/gateway.hpp"
#include "testing/pty_child.hpp"
#include "testing/run_binary.hpp"
#include "testing/sshd_fixture.hpp"
#include "testing/temp_project.hpp"
#include "testing/tmux_server.hpp"
#include "testing/wait.hpp"

namespace {

using namespace std::chrono_literals;
using qv::testing::TmuxServer;
namespace fs = std::filesystem;

// What the pane runs: the dashboard, then its exit status and the terminal
// modes that matter, then it waits so the test can read them.
const char kWrapper[] =
    "#!/bin/sh\n"
    "\"$QT\"\n"
    "echo \"exit=$?\"\n"
    "printf 'modes: '\n"
    "stty -a | tr ' ;' '\\n\\n' | grep -E '^-?(icanon|echo|isig|opost|icrnl|ixon)$' | tr '\\n' ' '\n"
    "echo\n"
    "exec cat\n";

class DashboardE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        p.mkdir("home");
        p.mkdir("run");
        p.write("run.sh", kWrapper, 0755);
    }
    // The dashboard's shared ssh connections end with the test.
    void TearDown() override { qv::testing::close_ssh_masters(p / "run"); }

    // Starts the dashboard in a pane of cols x rows.
    void start(int cols = 100, int rows = 30) {
        std::vector<std::string> cmd{"new-session",
                                     "-d",
                                     "-s",
                                     "term",
                                     "-c",
                                     p.path(),
                                     "-x",
                                     std::to_string(cols),
                                     "-y",
                                     std::to_string(rows),
                                     "env",
                                     "-u",
                                     "TMUX",
                                     "-u",
                                     "TMUX_PANE",
                                     "TMUX_TMPDIR=" + sessions.tmpdir(),
                                     "HOME=" + (p / "home"),
                                     "XDG_RUNTIME_DIR=" + (p / "run"),
                                     "ENABLE_TERM_BACKGROUND=0",
                                     "QT=" + qv::testing::bin_path("quelvane-tmux"),
                                     p / "run.sh"};
        ASSERT_EQ(terminal.run(cmd), 0);
        ASSERT_TRUE(wait_screen("quelvane-tmux ready")) << screen();
    }

    std::string screen(bool colours = false) const {
        std::string out;
        std::vector<std::string> args{"capture-pane", "-p", "-t", "=term:"};
        if (colours) args.push_back("-e");
        terminal.run(args, &out);
        return out;
    }
    std::vector<std::string> lines() const { return qv::split(screen(), '\n'); }
    std::string line(std::size_t row) const {
        auto l = lines();
        return row < l.size() ? l[row] : "";
    }

    bool wait_screen(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
        return qv::testing::wait_until([&] { return screen().find(text) != std::string::npos; }, timeout,
                                       50ms);
    }
    bool wait_gone(const std::string& text, std::chrono::milliseconds timeout = 15s) const {
        return qv::testing::wait_until([&] { return screen().find(text) == std::string::npos; }, timeout,
                                       50ms);
    }

    // Typed text, then named keys (Enter, Escape, Down, Tab, BSpace, C-c).
    void type(const std::string& text) const { terminal.run({"send-keys", "-t", "=term:", "-l", text}); }
    void keys(const std::vector<std::string>& names) const {
        std::vector<std::string> args{"send-keys", "-t", "=term:"};
        args.insert(args.end(), names.begin(), names.end());
        terminal.run(args);
    }
    // A line typed and run; a popup that matches the argument exactly takes
    // the first Enter.
    void command(const std::string& text, bool completes = false) const {
        type(text);
        if (completes) {
            wait_screen("┌");
            keys({"Enter"});
            wait_gone("┌");
        }
        keys({"Enter"});
    }

    // The line of the screen (with colours) that holds text.
    std::string coloured_line(const std::string& text, const std::string& also = "") const {
        for (const auto& l : qv::split(screen(true), '\n'))
            if (l.find(text) != std::string::npos && l.find(also) != std::string::npos) return l;
        return {};
    }

    // Leaves with Ctrl-C and checks the way out.
    void quit_and_check() {
        keys({"C-c"});
        // The wrapper prints the status, then the six modes.
        std::vector<std::string> modes;
        auto read_modes = [&] {
            modes.clear();
            for (const auto& l : lines())
                if (l.rfind("modes: ", 0) == 0) modes = qv::split(l.substr(7), ' ');
            return modes.size() >= 6;
        };
        ASSERT_TRUE(qv::testing::wait_until(read_modes, 15s)) << screen();
        std::string s = screen();
        EXPECT_NE(s.find("quelvane-tmux exited.\nexit=0\n"), std::string::npos) << s;
        for (const char* mode : {"icrnl", "ixon", "opost", "isig", "icanon", "echo"})
            EXPECT_TRUE(std::find(modes.begin(), modes.end(), mode) != modes.end()) << mode << " in\n" << s;
    }

    qv::testing::TempProject p;
    std::unique_ptr<qv::testing::SshdServer> sshd;
    TmuxServer sessions{p / "sessions"};
    TmuxServer terminal{p / "terminal"};
};

TEST_F(DashboardE2E, PopupCompletionAndCommandErrors) {
    start();
    EXPECT_EQ(line(0).substr(0, 14), " quelvane-tmux");
    EXPECT_NE(screen().find("No active sessions."), std::string::npos);

    // "/" shows 8 of the 13 commands; the popup follows the selection.
    type("/");
    ASSERT_TRUE(wait_screen("┌────────────┐"));
    std::string s = screen();
    for (const char* shown : {"/new ", "/enter", "/resume", "/kill", "/restart", "/list", "/peek", "/watch"})
        EXPECT_NE(s.find(std::string("│ ") + shown), std::string::npos) << shown;
    EXPECT_EQ(s.find("/send"), std::string::npos);
    // The selected entry is drawn on the accent colour.
    EXPECT_NE(coloured_line("/new", "│").find("48;2;200;100;255m"), std::string::npos)
        << coloured_line("/new", "│");
    keys({"Down", "Down", "Down", "Down", "Down", "Down", "Down", "Down"});
    ASSERT_TRUE(wait_screen("│ /send"));
    EXPECT_EQ(screen().find("│ /new "), std::string::npos);
    EXPECT_NE(coloured_line("/send", "│").find("48;2;200;100;255m"), std::string::npos);
    keys({"Escape"});
    ASSERT_TRUE(wait_gone("┌"));

    // "/ne" and Enter complete to "/new "; the second Enter runs it.
    keys({"BSpace"});
    type("/ne");
    ASSERT_TRUE(wait_screen("│ /new"));
    keys({"Enter"});
    ASSERT_TRUE(wait_gone("┌"));
    EXPECT_EQ(line(28), " > /new");
    keys({"Enter"});
    ASSERT_TRUE(wait_screen("/new requires an argument"));
    EXPECT_NE(coloured_line("/new requires").find("38;2;255;68;68m"), std::string::npos);

    // "/kill" matches a command name: the first Enter completes it.
    const struct {
        const char* line;
        bool completes;
        const char* status;
    } errors[] = {
        {"/kill", true, "/kill requires an argument"},
        {"/send web", false, "/send requires: /send <session> <command>"},
        {"/bogus thing", false, "Unknown command: /bogus"},
        // tmux refuses: its message flashes on the normal screen, the
        // dashboard says so when it is back.
        {"/resume ghost", false, "Failed to attach to 'ghost'"},
    };
    for (const auto& e : errors) {
        SCOPED_TRACE(e.line);
        command(e.line, e.completes);
        EXPECT_TRUE(wait_screen(e.status)) << screen();
        EXPECT_EQ(line(28), " >");
    }

    // /help lists the command table with descriptions.
    command("/help");
    ASSERT_TRUE(wait_screen(" HELP "));
    EXPECT_NE(screen().find("Restart session (kill+new)"), std::string::npos);
    keys({"Escape"});
    ASSERT_TRUE(wait_screen("Returned to dashboard"));
    // Escape again on the home view changes nothing.
    keys({"Escape"});
    EXPECT_TRUE(wait_screen("Active Sessions"));

    quit_and_check();
}

TEST_F(DashboardE2E, ProjectsAndModesCompleteOverSshAndNewCreatesTheSession) {
    sshd = std::make_unique<qv::testing::SshdServer>(p / "remote");
    p.mkdir("projects/alpha");
    p.mkdir("projects/beta");
    p.mkdir("projects/.hidden");
    // What runs on the remote host in unshare mode.
    p.write("remote/bin/quelvane-unshare",
            "#!/bin/sh\nfor a; do last=$a; done\necho \"container $last in $PWD\"\nexec cat\n", 0755);
    p.write(".quelvane/quelvane-env.txt",
            "TMUX_REMOTE_HOST=" + sshd->destination() + "\nTMUX_REMOTE_BASE=" + (p / "projects") + "\n");
    start();

    // The space after /new reads the project list over ssh first.
    type("/new ");
    ASSERT_TRUE(wait_screen("│ alpha")) << screen();
    EXPECT_NE(screen().find("│ beta"), std::string::npos);
    EXPECT_EQ(screen().find(".hidden"), std::string::npos);
    type("A");  // letter case does not matter
    ASSERT_TRUE(wait_gone("│ beta"));
    keys({"Tab"});
    ASSERT_TRUE(wait_gone("┌"));
    EXPECT_EQ(line(28), " > /new alpha");
    EXPECT_TRUE(wait_screen("✓ Loaded 2 projects"));  // was under the popup

    type(" ");
    ASSERT_TRUE(wait_screen("│ podman"));
    EXPECT_NE(screen().find("│ unshare"), std::string::npos);
    keys({"Down", "Tab"});  // Tab takes the suggestion and runs nothing
    ASSERT_TRUE(wait_gone("┌"));
    EXPECT_EQ(line(28), " > /new alpha podman");

    // Create it for real in unshare mode: tmux, ssh, the remote shell. Enter
    // on the mode takes it and runs the line, which is then whole.
    keys({"C-u"});  // control keys type nothing
    for (int i = 0; i < 6; ++i) keys({"BSpace"});
    ASSERT_TRUE(qv::testing::wait_until([&] { return line(28) == " > /new alpha"; }, 10s)) << line(28);
    ASSERT_TRUE(wait_screen("│ unshare"));
    keys({"Enter"});
    ASSERT_TRUE(wait_screen("✓ Session 'alpha' (quelvane-alpine)")) << screen();
    EXPECT_EQ(line(28), " >");
    EXPECT_NE(screen().find("● alpha"), std::string::npos);
    std::string pane;
    ASSERT_TRUE(qv::testing::wait_until(
        [&] {
            sessions.run({"capture-pane", "-p", "-t", "=alpha:"}, &pane);
            return pane.find("container quelvane-alpine in " + (p / "projects/alpha")) != std::string::npos;
        },
        30s))
        << pane;

    command("/projects", true);
    EXPECT_TRUE(wait_screen("2 projects loaded (use /new <name>)"));
    command("/new alpha", true);
    EXPECT_TRUE(wait_screen("Session 'alpha' already exists"));
    command("/kill alpha", true);
    EXPECT_TRUE(wait_screen("✓ Session 'alpha' killed"));
    EXPECT_TRUE(wait_screen("No active sessions."));
    quit_and_check();
}

TEST_F(DashboardE2E, PeekWatchAttachReturnAndResize) {
    ASSERT_EQ(sessions.run({"new-session", "-d", "-s", "log", "-x", "80", "-y", "24", "sh", "-c",
                            "seq 1 300; exec cat"}),
              0);
    ASSERT_TRUE(qv::testing::wait_until([&] {
        std::string out;
        sessions.run({"capture-pane", "-p", "-t", "=log:"}, &out);
        return out.find("300") != std::string::npos;
    }));
    start();
    ASSERT_TRUE(wait_screen("● log"));

    // Peek: the bottom of the pane; Up scrolls into the history, without
    // limit, and as many Down presses come back.
    command("/peek log", true);
    ASSERT_TRUE(wait_screen(" PEEK "));
    EXPECT_EQ(line(2), "  Session: log");
    EXPECT_NE(screen().find("\n 300\n"), std::string::npos) << screen();
    EXPECT_NE(screen().find("ESC: close"), std::string::npos);
    // The view holds the newest 128 lines of what tmux captures.
    std::string captured;
    sessions.run({"capture-pane", "-p", "-t", "=log:", "-S", "-128"}, &captured);
    auto all = qv::split(captured, '\n');
    if (!all.empty() && all.back().empty()) all.pop_back();
    ASSERT_GT(all.size(), 128u);
    std::string top = " " + all[all.size() - 128];
    std::vector<std::string> up(110, "Up");
    keys(up);
    ASSERT_TRUE(qv::testing::wait_until([&] { return line(3) == top; }, 10s)) << line(3) << " vs " << top;
    keys({"Up", "Up", "Up"});
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(line(3), top);  // the first line stays at the top
    std::vector<std::string> down(113, "Down");
    keys(down);
    ASSERT_TRUE(wait_screen("\n 300\n"));
    keys({"Escape"});
    ASSERT_TRUE(wait_screen("Returned to dashboard"));

    // Watch: the pane is captured again every second.
    command("/watch log", true);
    ASSERT_TRUE(wait_screen(" WATCH "));
    EXPECT_NE(screen().find("Session: log (LIVE 🔴)"), std::string::npos);
    EXPECT_NE(screen().find("Watching 'log' (ESC to stop)"), std::string::npos);
    ASSERT_EQ(sessions.run({"send-keys", "-t", "=log:", "-l", "live-line-42"}), 0);
    sessions.run({"send-keys", "-t", "=log:", "Enter"});
    EXPECT_TRUE(wait_screen("live-line-42", 10s)) << screen();
    keys({"Escape"});
    ASSERT_TRUE(wait_gone(" WATCH "));

    // Attach: tmux takes the terminal; detaching brings the dashboard back.
    command("/resume log", true);
    ASSERT_TRUE(
        qv::testing::wait_until([&] { return sessions.value("=log:", "#{session_attached}") == "1"; }, 15s));
    ASSERT_TRUE(wait_screen("[log]")) << screen();
    EXPECT_EQ(screen().find("quelvane-tmux "), std::string::npos);
    ASSERT_EQ(sessions.run({"detach-client", "-s", "=log"}), 0);
    ASSERT_TRUE(wait_screen("Returned from 'log'")) << screen();
    EXPECT_EQ(line(0).substr(0, 14), " quelvane-tmux");

    // Resize: the frame follows the new size.
    ASSERT_EQ(terminal.run({"resize-window", "-t", "=term:", "-x", "120", "-y", "40"}), 0);
    ASSERT_TRUE(qv::testing::wait_until([&] { return line(38).rfind(" >", 0) == 0; }, 10s)) << screen();
    std::string title = line(0);
    EXPECT_EQ(title.size(), 119u) << title;  // the clock ends one column before the edge
    EXPECT_EQ(title[116], ':');

    quit_and_check();
}

TEST_F(DashboardE2E, AgentStatesSendToBlankNamesAndASlowHostNeverFreezesTheKeys) {
    sshd = std::make_unique<qv::testing::SshdServer>(p / "remote");
    qv::testing::install_remote_host(sshd->remote_bin());
    p.write(".quelvane/quelvane-env.txt",
            "TMUX_REMOTE_HOST=" + sshd->destination() + "\nTMUX_REMOTE_BASE=" + (p / "projects") + "\n");
    p.mkdir("projects/web");
    p.mkdir("projects/api");
    qv::testing::Gateway gateway(p / "projects/web");
    qv::testing::fire_example_event(p / "projects/web", "agent-1", "thinking");
    // Sessions as quelvane-tmux makes them (marked with their project), and
    // two that tmux made, one named like the start of the other.
    for (const char* name : {"web", "api"})
        ASSERT_EQ(sessions.run(
                      {"new-session", "-d", "-s", name, "cat", ";", "set-option", "@quelvane_project", name}),
                  0);
    ASSERT_EQ(
        sessions.run({"new-session", "-d", "-s", "it's $(odd) proj", "cat > '" + (p / "typed.txt") + "'"}),
        0);
    ASSERT_EQ(sessions.run({"new-session", "-d", "-s", "it's", "cat > '" + (p / "decoy.txt") + "'"}), 0);
    start(120, 30);

    // The state column: the gateway's state in its colour, then the time of
    // its newest event; "-" where the project has no gateway.
    ASSERT_TRUE(wait_screen("thinking", 30s)) << screen();
    std::string web = coloured_line("web", "thinking");
    EXPECT_NE(web.find("38;2;255;255;0mthinking"), std::string::npos) << web;
    EXPECT_TRUE(std::regex_search(
        screen(), std::regex("● web .* thinking +20\\d\\d-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d")))
        << screen();
    EXPECT_TRUE(std::regex_search(screen(), std::regex("● api .* - *\n"))) << screen();
    qv::testing::fire_example_event(p / "projects/web", "agent-1", "tool-start Bash");
    EXPECT_TRUE(wait_screen("tool-running", 30s)) << screen();

    // /send reaches a session whose name has blanks; the whole name wins
    // over the shorter one.
    command("/send it's $(odd) proj echo hi");
    EXPECT_TRUE(wait_screen("✓ Sent to 'it's $(odd) proj'")) << screen();
    EXPECT_TRUE(qv::testing::wait_until([&] { return p.read("typed.txt") == "echo hi\n"; }, 15s));
    // Completion quotes such a name.
    type("/send it's $");
    ASSERT_TRUE(wait_screen("│ it's $(odd) proj"));
    keys({"Enter"});
    ASSERT_TRUE(qv::testing::wait_until([&] { return line(28) == " > /send \"it's $(odd) proj\""; }, 10s))
        << line(28);
    type("two");
    keys({"Enter"});
    EXPECT_TRUE(qv::testing::wait_until([&] { return p.read("typed.txt") == "echo hi\ntwo\n"; }, 15s));
    EXPECT_EQ(p.read("decoy.txt"), "");

    // A host that does not answer: the refresh waits in the background and
    // typing goes on.
    p.write("remote/bin/quelvane-host",
            "#!/bin/sh\ntouch '" + (p / "asked") + "'\nfor i in $(seq 1200); do [ -e '" + (p / "release") +
                "' ] && exit 1; sleep 0.1; done\n",
            0755);
    ASSERT_TRUE(qv::testing::wait_until([&] { return fs::exists(p / "asked"); }, 30s));
    type("/li");
    EXPECT_TRUE(wait_screen("│ /list", 20s)) << screen();
    keys({"Escape"});
    p.write("release", "");
    quit_and_check();
}

// --- exit paths on a pseudo-terminal ---------------------------------------

const char kRestore[] =
    "\x1b[?1006l\x1b[?1002l"                              // mouse off
    "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[?25h\x1b[5 q"  // modes back
    "\x1b]111\x1b\\"                                      // background back
    "\x1b[?1049l"                                         // normal screen
    "quelvane-tmux exited.\r\n";

class DashboardExit : public ::testing::Test {
  protected:
    DashboardExit() {
        qt.program = "quelvane-tmux";
        qt.cwd = p.path();
        qt.env = {{"TMUX_TMPDIR", p / "sessions"},
                  {"TMUX", std::nullopt},
                  {"HOME", p / "home"},
                  {"ENABLE_TERM_BACKGROUND", std::nullopt}};
    }

    // The terminal modes a fresh pseudo-terminal has.
    static termios fresh_modes() {
        int m = -1, s = -1;
        termios tio{};
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) == 0) {
            ::tcgetattr(s, &tio);
            ::close(m);
            ::close(s);
        }
        return tio;
    }
    static void expect_normal_modes(int master) {
        termios now{}, fresh = fresh_modes();
        ASSERT_EQ(::tcgetattr(master, &now), 0);
        EXPECT_EQ(now.c_lflag, fresh.c_lflag);
        EXPECT_EQ(now.c_iflag, fresh.c_iflag);
        EXPECT_EQ(now.c_oflag, fresh.c_oflag);
        EXPECT_TRUE(now.c_lflag & ICANON);
        EXPECT_TRUE(now.c_lflag & ECHO);
        EXPECT_TRUE(now.c_lflag & ISIG);
        EXPECT_TRUE(now.c_oflag & OPOST);
    }

    qv::testing::TempProject p;
    TmuxServer sessions{p / "sessions"};
    qv::testing::Runner qt;
};

TEST_F(DashboardExit, EveryWayOutRestoresTheTerminal) {
    const struct {
        const char* name;
        std::string keys;
        int signal;
    } ways[] = {
        {"Ctrl-C", "\x03", 0},    {"/quit", "/quit\r\r", 0}, {"/exit", "/exit\r\r", 0},
        {"SIGTERM", "", SIGTERM}, {"SIGINT", "", SIGINT},    {"SIGHUP", "", SIGHUP},
    };
    for (const auto& w : ways) {
        SCOPED_TRACE(w.name);
        auto child = qt.on_terminal({});  // 80 x 24
        ASSERT_TRUE(child);
        ASSERT_TRUE(child->read_until("quelvane-tmux ready (0 sessions)")) << child->output();
        // The set-up: alternate screen, clear, background, modes.
        EXPECT_EQ(child->output().rfind("\x1b[?1049h\x1b[2J\x1b]11;rgb:00/50/00\x1b\\\x1b[?25l", 0), 0u)
            << child->output().substr(0, 80);
        if (w.signal)
            child->signal(w.signal);
        else
            child->write(w.keys);
        auto st = child->wait(10s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code(), 0);
        EXPECT_TRUE(qv::ends_with(child->output(), kRestore))
            << child->output().substr(child->output().size() > 200 ? child->output().size() - 200 : 0);
        expect_normal_modes(child->master());
    }
}

TEST_F(DashboardExit, NoTerminalNoDashboard) {
    // Standard input and output redirected: the message, status 1.
    auto r = qt.run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("ERROR: term: stdout is not a TTY\n"), std::string::npos) << r.err;
    EXPECT_TRUE(qv::ends_with(r.err, "Failed to initialize terminal\n")) << r.err;

    // One of the two redirected, the other a terminal: that terminal is left
    // exactly as it was.
    const struct {
        const char* redirect;
        const char* log;
    } cases[] = {
        {"exec \"$0\" > \"$1\"", "ERROR: term: stdout is not a TTY\r\n"},
        {"exec \"$0\" < /dev/null", "ERROR: term: stdin is not a TTY (pipe input not drained?)\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirect);
        qv::testing::Runner shell = qt;
        shell.program = "/bin/sh";
        auto child =
            shell.on_terminal({"-c", c.redirect, qv::testing::bin_path("quelvane-tmux"), p / "out.txt"});
        ASSERT_TRUE(child);
        auto st = child->wait(10s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->code(), 1);
        EXPECT_NE(child->output().find(c.log), std::string::npos) << child->output();
        EXPECT_TRUE(qv::ends_with(child->output(), "Failed to initialize terminal\r\n")) << child->output();
        EXPECT_EQ(child->output().find("\x1b["), std::string::npos);
        EXPECT_EQ(p.read("out.txt"), "");
        expect_normal_modes(child->master());
    }
}

}  // namespace
