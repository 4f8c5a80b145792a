// The commands that work on local tmux sessions, run as a user would.
#include <algorithm>
#include <regex>

#include "common/text.hpp"
#include "testing/tmux_fixture.hpp"
#include "tmux/messages.hpp"

namespace tmux_e2e {
namespace {

std::string usage(const std::string& prog) {
    const char* p = prog.c_str();
    return qv::strprintf(tmux::msg::kUsage, p, p, p, p, p, p, p, p, p, p, p, p, p, p);
}

// Words after -h are ignored, option names are case-sensitive, and the aliases --capture and
// --attach are reported under the names --peek and --resume.
TEST_F(TmuxE2E, HelpUnknownOptionsAndMissingArguments) {
    const std::string u = usage(qv::testing::bin_path("quelvane-tmux"));
    static const struct {
        std::vector<std::string> args;
        bool usage;
        const char* err;
        int status;
    } cases[] = {
        {{"--help"}, true, "", 0},
        {{"-h", "extra"}, true, "", 0},
        {{"--HELP"}, true, "Unknown option: --HELP\n", 1},
        {{"list"}, true, "Unknown option: list\n", 1},
        {{"--new"}, false, "Error: --new requires <project>\n", 1},
        {{"--kill"}, false, "Error: --kill requires <session>\n", 1},
        {{"--restart"}, false, "Error: --restart requires <session>\n", 1},
        {{"--peek"}, false, "Error: --peek requires <session>\n", 1},
        {{"--capture"}, false, "Error: --peek requires <session>\n", 1},
        {{"--watch"}, false, "Error: --watch requires <session>\n", 1},
        {{"--send"}, false, "Error: --send requires <session> <message>\n", 1},
        {{"--send", "s"}, false, "Error: --send requires <session> <message>\n", 1},
        {{"--resume"}, false, "Error: --resume requires <session>\n", 1},
        {{"--attach"}, false, "Error: --resume requires <session>\n", 1},
        {{"--enter"}, false, "Error: --enter requires <project>\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome o = qt.run(c.args);
        EXPECT_EQ(o.out, c.usage ? u : "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
    }
    Outcome version = qt.run({"--version", "extra"});
    EXPECT_EQ(version.out, "quelvane-tmux 2026-02-14-0656\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    // Without arguments the dashboard starts, which needs a terminal.
    Outcome none = qt.run({});
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(qv::ends_with(none.err, "Failed to initialize terminal\n")) << none.err;
    EXPECT_EQ(none.status, 1);
    // The --send case above that named s without a message must not have made that session.
    EXPECT_FALSE(has_session("s"));
}

TEST_F(TmuxE2E, ListShowsNamesAgesAndAttachedClients) {
    Outcome none = qt.run({"--list"});  // no server runs yet
    EXPECT_EQ(none.out, "No tmux sessions.\n");
    EXPECT_EQ(none.status, 0);

    make_session("alpha");
    make_session("my project");
    // A client on a terminal gives the list an attached session to show. tmux registers it a
    // moment after the start, so the test waits before it asks for the list.
    auto client = qt.on_terminal({"--attach", "alpha"});
    ASSERT_TRUE(client);
    ASSERT_TRUE(wait_attached("alpha", true));

    for (const char* alias : {"--list", "--ls", "--list-sessions"}) {
        SCOPED_TRACE(alias);
        Outcome o = qt.run({alias});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        // "%-24s  %8s  %s": padded name, right-aligned age, attached flag.
        std::regex line_re(
            "alpha {19}   {0,6}\\d{1,2}s  \\(attached\\)\n"
            "my project {14}   {0,6}\\d{1,2}s  \n");
        // The whole output has to match, so an extra line or another order fails as well. The name
        // column is 24 wide (5 + 19 for alpha, 10 + 14 for my project); an age such as 5s gets 6
        // spaces of padding and 12s gets 5, which makes 8.
        EXPECT_TRUE(std::regex_match(o.out, line_re)) << o.out;
    }
    // The bytes are Ctrl-b, tmux's default prefix, and d. They stand in two literals because in
    // one the d would count as a hexadecimal digit and the escape would give the single byte 0x2d.
    client->write(
        "\x02"
        "d");  // the user detaches: prefix, d
    auto st = client->wait(20s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 0);
}

TEST_F(TmuxE2E, ListStopsAtSixtyFourSessions) {
    std::vector<std::string> chain;
    // One tmux call makes all 65 sessions, s00 to s64: a lone ";" between the argument groups
    // separates tmux commands, and none goes before the first.
    for (int i = 0; i < 65; ++i) {
        if (i) chain.push_back(";");
        for (const auto& a : {std::string("new-session"), std::string("-d"), std::string("-s"),
                              qv::strprintf("s%02d", i), std::string("cat")})
            chain.push_back(a);
    }
    ASSERT_EQ(tmux.run(chain), 0);
    Outcome o = qt.run({"--list"});
    auto lines = qv::split(o.out, '\n');
    lines.pop_back();  // after the last line feed
    ASSERT_EQ(lines.size(), 64u);
    EXPECT_EQ(lines.front().substr(0, 3), "s00");
    EXPECT_EQ(lines.back().substr(0, 3), "s63");
}

TEST_F(TmuxE2E, KillMatchesTheWholeNameOnly) {
    make_session("decoy");  // the first session: tmux gives it the id $0
    make_session("$0");
    make_session("project");
    make_session("my_app");
    make_session("semi\\;");      // a final ";" needs a backslash before it
    make_session("back\\slash");  // tmux shows it as "back\\slash"
    ASSERT_TRUE(has_session("semi;"));

    // tmux accepts the start of a name as a target, so proj would find project if the program did
    // not ask for an exact match.
    Outcome prefix = qt.run({"--kill", "proj"});
    EXPECT_EQ(prefix.status, 1);
    EXPECT_EQ(prefix.out, "");
    EXPECT_EQ(prefix.err, "Error: failed to kill session 'proj'\n");
    EXPECT_TRUE(has_session("project"));

    // asked is what the user types, gone the name tmux shows for that session. They differ where
    // tmux rewrites a name: it turns "." into "_" and shows a backslash doubled.
    static const struct {
        const char* asked;
        const char* gone;
    } cases[] = {{"project", "project"},
                 {"my.app", "my_app"},
                 {"semi;", "semi;"},
                 {"back\\slash", "back\\\\slash"},
                 {"$0", "$0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asked);
        Outcome o = qt.run({"--kill", c.asked});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, qv::strprintf("\xE2\x9C\x93 Session '%s' killed\n", c.asked));
        EXPECT_FALSE(has_session(c.gone));
    }
    // $0 is also decoy's id in tmux, so a kill that passed the text on as an id would have ended
    // this session in place of the one named $0.
    EXPECT_TRUE(has_session("decoy"));

    Outcome bad = qt.run({"--kill", "two\nlines"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, tmux::msg::kBadName);
}

TEST_F(TmuxE2E, PeekAndWatchPrintThePane) {
    // cat holds the pane open once seq is done; without it the session would end with its command
    // and leave nothing to capture.
    make_session("log", "seq 1 300; cat");
    ASSERT_TRUE(qv::testing::wait_until(
        [&] {
            return qt.run({"--peek", "log"}).out.find("300\n") != std::string::npos;
        },
        20s));

    for (const char* peek : {"--peek", "--capture"}) {
        Outcome o = qt.run({peek, "log"});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        EXPECT_NE(o.out.find("\n299\n300\n"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("\n250\n"), std::string::npos) << "history in a visible-pane capture";
    }
    // The visible pane preceded by 128 lines of history.
    Outcome w = qt.run({"--watch", "log"});
    EXPECT_EQ(w.status, 0);
    // In a pane of 24 rows, for example, 278 to 300 are visible with the cursor on the row below,
    // and 128 lines of history reach back to 150: 200 is inside that range and 100 is not.
    EXPECT_NE(w.out.find("\n200\n"), std::string::npos) << w.out;
    EXPECT_EQ(w.out.find("\n100\n"), std::string::npos) << "more than 128 history lines";
    EXPECT_NE(w.out.find("\n300\n"), std::string::npos);

    for (const char* cmd : {"--peek", "--watch"}) {
        Outcome missing = qt.run({cmd, "nosuch"});
        EXPECT_EQ(missing.status, 1);
        EXPECT_EQ(missing.out, "");
        EXPECT_EQ(missing.err, "Error: session 'nosuch' not found or no pane content\n");
    }
}

TEST_F(TmuxE2E, SendTypesTheWordsLiterallyAndPressesEnter) {
    // cat copies what arrives in the pane to this file, so the test can compare the typed text
    // with no shell in between to interpret it.
    std::string file = p / "typed.txt";
    make_session("q;##1", "cat > " + file);  // tmux reads "##" in a new name as '#'
    ASSERT_TRUE(has_session("q;#1"));
    // Words with quotes, shell syntax, tmux key names and tmux separators:
    // all typed as text, joined by single spaces.
    std::vector<std::string> words{
        "it's", "a \"quoted\"", "$(touch pwned1)", "`touch pwned2`", "-la;", "Enter", "C-c", "a && b", "x;"};
    // Everything after the session name belongs to the message, so a word such as "-la;" must not
    // be taken for an option of the program.
    std::vector<std::string> args{"--send", "q;#1"};
    args.insert(args.end(), words.begin(), words.end());
    Outcome o = qt.run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "\xE2\x9C\x93 Sent to 'q;#1'\n");
    // The final line feed stands for the Enter key: the terminal hands cat a line only once it is
    // complete, so without Enter the file would stay empty.
    std::string expected = "it's a \"quoted\" $(touch pwned1) `touch pwned2` -la; Enter C-c a && b x;\n";
    EXPECT_TRUE(qv::testing::wait_until([&] { return p.read("typed.txt") == expected; }, 20s))
        << p.read("typed.txt");

    Outcome again = qt.run({"--send", "q;#1", "second line"});
    EXPECT_EQ(again.status, 0);
    EXPECT_TRUE(
        qv::testing::wait_until([&] { return p.read("typed.txt") == expected + "second line\n"; }, 20s));
    // A shell that expanded the two touch words would have left pwned1 or pwned2 behind.
    EXPECT_TRUE(pwned_files().empty());

    Outcome missing = qt.run({"--send", "nosuch", "hello"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "Error: failed to send to 'nosuch'\n");
}

TEST_F(TmuxE2E, ResumeAndAttachReturnWhenTheClientDetaches) {
    make_session("work");
    for (const char* cmd : {"--resume", "--attach"}) {
        SCOPED_TRACE(cmd);
        auto client = qt.on_terminal({cmd, "work"});
        ASSERT_TRUE(client);
        ASSERT_TRUE(wait_attached("work", true));
        client->write(
            "\x02"
            "d");
        auto st = client->wait(20s);
        ASSERT_TRUE(st);
        EXPECT_EQ(st->shell_code(), 0);
        // tmux's view may lag behind the client's exit. Without this wait the next round could
        // take the old client for its own.
        EXPECT_TRUE(wait_attached("work", false));
    }
    auto missing = qt.on_terminal({"--attach", "wor"});  // a prefix is not the session
    ASSERT_TRUE(missing);
    auto st = missing->wait(20s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->shell_code(), 1);
    EXPECT_NE(missing->output().find("Error: failed to attach to 'wor'"), std::string::npos)
        << missing->output();
}

TEST_F(TmuxE2E, PodmanModeNeedsRegistryArchiveAndDigestBeforeAnythingRuns) {
    const std::string needs_both =
        "error: TMUX_PODMAN_REGISTRY and TMUX_PODMAN_QUELVANE_URL required in config\n";
    const std::string both =
        "TMUX_PODMAN_REGISTRY=registry.example\nTMUX_PODMAN_QUELVANE_URL=https://f.example/q.tgz\n";
    const std::string digest =
        "TMUX_PODMAN_QUELVANE_SHA256=9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    // The expected errors fix the order of the checks: registry and URL first, an empty value
    // counting as missing, then the presence of the digest, then its form. The digest above has 64
    // digits, so one more "0" makes 65. In the last case the quoted fragment has 18 characters,
    // quotes included, and 46 letters bring it to 64, so a check of the length alone would not be
    // enough to refuse it.
    const struct {
        std::string config;
        std::string err;
    } cases[] = {
        {"TMUX_PODMAN_QUELVANE_URL=https://files.example/q.tar.gz\n" + digest + "\n", needs_both},
        {"TMUX_PODMAN_REGISTRY=registry.example\n" + digest + "\n", needs_both},
        {"TMUX_PODMAN_REGISTRY=\nTMUX_PODMAN_QUELVANE_URL=\nTMUX_LAUNCH_MODE=podman\n", needs_both},
        {both,
         "error: TMUX_PODMAN_QUELVANE_SHA256 required in config: the agent archive runs only after its "
         "SHA-256 "
         "digest is checked\n"},
        {both + digest + "0\n", "error: TMUX_PODMAN_QUELVANE_SHA256 must be 64 hexadecimal digits\n"},
        {both + "TMUX_PODMAN_QUELVANE_SHA256=' && touch pwned '" + std::string(46, 'a') + "\n",
         "error: TMUX_PODMAN_QUELVANE_SHA256 must be 64 hexadecimal digits\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config);
        // The host is set in each case, so that the refusal comes from the podman keys and not
        // from a missing TMUX_REMOTE_HOST.
        configure("TMUX_REMOTE_HOST=nobody@127.0.0.1\n" + c.config);
        Outcome o = qt.run({"--new", "web", "--mode", "PODMAN"});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
        EXPECT_NE(tmux.run({"list-sessions"}), 0) << "no tmux server may have been started";
    }
}

TEST_F(TmuxE2E, UnreachableOrUnsetHostsFailWithTheReason) {
    const int port = qv::testing::free_loopback_port();
    // The options travel in the host setting, which ssh_command pastes unquoted before the remote
    // command. -F /dev/null keeps the user's own ssh configuration out of the test, and BatchMode
    // stops ssh from waiting at a prompt.
    configure("TMUX_REMOTE_HOST=-F /dev/null -o BatchMode=yes -o ConnectTimeout=5 -p " +
              std::to_string(port) + " nobody@127.0.0.1\n");
    // ssh's own last line, dim, beneath the usual text.
    Outcome o = qt.run({"--projects"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "No projects found.\n");
    EXPECT_EQ(o.err, "\x1b[2mssh: connect to host 127.0.0.1 port " + std::to_string(port) +
                         ": Connection refused\x1b[0m\n");

    // Without a host nothing is tried and nothing is made.
    configure("TMUX_REMOTE_BASE=/srv\n");
    // --new would go on to make a local session if the missing host did not stop it, hence the
    // look for a tmux server after the loop.
    for (const auto& args : std::vector<std::vector<std::string>>{{"--projects"}, {"--new", "web"}}) {
        SCOPED_TRACE(args[0]);
        Outcome u = qt.run(args);
        EXPECT_EQ(u.status, 1);
        EXPECT_EQ(u.out, "");
        EXPECT_EQ(u.err, "Error: TMUX_REMOTE_HOST is not set (see quelvane-env.txt)\n");
    }
    EXPECT_NE(tmux.run({"list-sessions"}), 0) << "no tmux server may have been started";
}

}  // namespace
}  // namespace tmux_e2e
