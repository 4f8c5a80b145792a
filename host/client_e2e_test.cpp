// The client commands, run as a user would, against the real server.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <thread>

#include "common/fd.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/gateway.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;
using namespace std::chrono_literals;

// Runs the built client to its end with the project directory as working directory, which is how a
// command finds that project's gateway: through .quelvane/host.pid below it.
Outcome host(const TempProject& p, std::vector<std::string> args) {
    Invocation how;
    how.args = std::move(args);
    how.cwd = p.path();
    return run_bin("quelvane-host", how);
}

const std::string kRule32 = "\033[2m" + std::string("────────────────────────────────") + "\033[0m\n";

// Running without a word and asking for help print the same text, yet the first ends in 1 and the
// second in 0. The text, version and port are written out in full instead of being taken from
// usage_text, so a change in the program cannot pass unnoticed.
TEST(ClientE2E, UsageVersionAndUnknownCommands) {
    TempProject p;
    Outcome none = host(p, {});
    EXPECT_EQ(none.status, 1);
    EXPECT_EQ(none.err, "");
    const std::string usage =
        "\n"
        "  \033[1mquelvane-host\033[0m v2026-02-14-0656 — session gateway\n"
        "  One tool, two modes.\n"
        "\n"
        "  \033[1mSERVER\033[0m\n"
        "    quelvane-host serve                Start HTTP server (port 7432)\n"
        "    quelvane-host serve --port 8080    Custom port\n"
        "    quelvane-host serve --daemon       Run in background\n"
        "\n"
        "  \033[1mCLIENT\033[0m\n"
        "    quelvane-host list                 List all sessions\n"
        "    quelvane-host status               Server summary\n"
        "    quelvane-host status <id>          Session detail\n"
        "    quelvane-host events <id>          Show session events\n"
        "    quelvane-host events <id> -f       Follow events (live tail)\n"
        "    quelvane-host stop                 Stop the server\n"
        "\n"
        "  \033[1mEVENTS\033[0m\n"
        "    quelvane-host --event <id> thinking\n"
        "    quelvane-host --event <id> tool-start \"Bash\"\n"
        "    quelvane-host --event <id> tool-done \"exit 0\"\n"
        "    quelvane-host --event <id> complete\n"
        "    quelvane-host --event <id> error \"timeout\"\n"
        "    quelvane-host --event <id> idle\n"
        "    quelvane-host --register <id> <session>\n"
        "    quelvane-host message <id> \"hello\"\n"
        "\n"
        "  \033[1mAPI ENDPOINTS\033[0m (http://127.0.0.1:7432)\n"
        "    GET  /health               Health check\n"
        "    GET  /status               Server summary\n"
        "    GET  /sessions             List sessions\n"
        "    GET  /sessions/:id         Session detail\n"
        "    GET  /sessions/:id/events  Event stream (NDJSON)\n"
        "    POST /sessions/:id/events  Fire event\n"
        "    POST /stop                 Shutdown server\n"
        "    POST /sessions/:id/register  Register session\n"
        "    GET  /sessions/:id/messages  Pull queued messages\n"
        "    POST /sessions/:id/messages  Push message to session\n"
        "\n";
    EXPECT_EQ(none.out, usage);
    for (const char* help : {"-h", "--help", "help"}) {
        Outcome o = host(p, {help});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, usage);
    }
    for (const char* v : {"--version", "-v"}) {
        Outcome o = host(p, {v});
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "quelvane-host 2026-02-14-0656\n");
    }
    // The message names the unknown command but not the words after it, and standard output stays
    // empty for a script that captures it.
    Outcome bad = host(p, {"frobnicate", "x"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "\033[31mUnknown command:\033[0m frobnicate\nRun 'quelvane-host -h' for help\n");
}

// No gateway runs here, so the usage line also shows that the word count is checked before a
// connection is tried; otherwise the error would be that the server is not running. Each case is
// one word short.
TEST(ClientE2E, MissingWordsPrintUsageLines) {
    TempProject p;
    const struct {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"events"}, "\033[1mUsage:\033[0m quelvane-host events <session-id> [-f]\n"},
        {{"--register", "id"}, "\033[1mUsage:\033[0m quelvane-host --register <session-id> <session-name>\n"},
        {{"message", "id"}, "\033[1mUsage:\033[0m quelvane-host message <session-id> \"text\"\n"},
        {{"--event", "id"}, "\033[1mUsage:\033[0m quelvane-host --event <session-id> <event> [data]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        Outcome o = host(p, c.args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
}

// Separates three situations: no pid file, a pid file whose server is gone, and the state after a
// client has met the second.
TEST(ClientE2E, NoServerAndStalePidFile) {
    TempProject p;
    Outcome o = host(p, {"list"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "\033[31mError:\033[0m quelvane-host not running. Start with: quelvane-host serve\n");

    {
        Gateway g(p.path());
        ASSERT_TRUE(p.exists(".quelvane/host.pid"));
        // Saved while the server runs, because the write below puts the same contents back after
        // the stop.
        std::string pid_file = p.read(".quelvane/host.pid");
        g.stop(std::chrono::milliseconds(10000));
        // Left behind as a crashed server would.
        p.write(".quelvane/host.pid", pid_file);
    }
    o = host(p, {"status"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "\033[31mError:\033[0m quelvane-host not running (stale pid file). Start with: quelvane-host "
              "serve\n");
    // The client that meets the stale file also deletes it, which is why the next command reports
    // plain "not running" without the stale note.
    EXPECT_FALSE(p.exists(".quelvane/host.pid"));
    o = host(p, {"--event", "x", "thinking"});
    EXPECT_EQ(o.err, "\033[31mError:\033[0m quelvane-host not running. Start with: quelvane-host serve\n");
}

TEST(ClientE2E, ListTable) {
    TempProject p;
    Gateway g(p.path());
    const std::string header =
        "\n  \033[1mSESSION                         STATE           MODEL     EVENTS    \033[0m\n"
        "  \033[2m" +
        std::string("────────────────────────────────────────────────────────────────") + "\033[0m\n";
    Outcome o = host(p, {"list"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, header + "  \033[2m(no sessions)\033[0m\n\n");

    // Written while the gateway is already running, so the listing must pick up sessions that
    // appear on disk as well as those created by a request. The model name exceeds 15 bytes to
    // exercise the cut: it comes out as a-model-name-lo.
    p.write(".quelvane/sessions/s-model/meta.json",
            R"({"model":"a-model-name-longer-than-15","provider":"p"})");
    // One line in the file gives the session a state and a count without any request: tool_use
    // shows as tool-running with 1 event.
    p.write(".quelvane/sessions/s-model/events.jsonl",
            "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"tool_use\"}\n");
    host(p, {"--event", "s-plain", "thinking"});
    o = host(p, {"ls"});
    std::string row_model =
        "  s-model                         \033[36mtool-running  \033[0m  a-model-name-lo  1\n";
    std::string row_plain = "  s-plain                         \033[33mthinking      \033[0m  -         1\n";
    // The two rows may come in either order, so both are accepted and just their contents are
    // fixed.
    EXPECT_TRUE(o.out == header + row_model + row_plain + "\n" ||
                o.out == header + row_plain + row_model + "\n")
        << o.out;
}

TEST(ClientE2E, StatusSummaryAndDetail) {
    TempProject p;
    p.write(".quelvane/sessions/s1/meta.json",
            R"({"model":"large","provider":"hosted","cwd":"/work/project","start_epoch":1771052160})");
    // Two events are on disk before the gateway starts and a third is sent to it. The detail
    // counts 3, while the summary's total is 1: it covers the event sent and not the two lines
    // from the file.
    p.write(".quelvane/sessions/s1/events.jsonl",
            "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"agent_run_start\"}\n"
            "{\"ts\":\"2026-02-14 06:56:02\",\"event\":\"tool_use\"}\n");
    Gateway g(p.path());
    host(p, {"--event", "s1", "tool-done", "exit 0 {ok}"});
    Outcome o = host(p, {"status"});
    // The group around the rule character is needed because std::regex works on bytes here: the
    // character has three in UTF-8, and a bare {32} would repeat the last one alone.
    std::regex summary(
        "\n  \033\\[1mquelvane-host\033\\[0m v2026-02-14-0656\n"
        "  \033\\[2m(?:─){32}\033\\[0m\n"
        "  Port:         " +
        std::to_string(g.port()) +
        "\n"
        "  Uptime:       \\d+s\n"
        "  Sessions:     1\n"
        "  Active:       \033\\[32m1\033\\[0m\n"
        "  Total events: 1\n\n");
    EXPECT_TRUE(std::regex_match(o.out, summary)) << o.out;

    o = host(p, {"status", "s1"});
    // regex_match must consume the whole output, so an extra or missing line fails too. Times the
    // test cannot know in advance are matched by their shape of 19 characters. The state is
    // thinking because tool-done came last.
    std::regex detail(
        "\n  \033\\[1ms1\033\\[0m\n"
        "  \033\\[2m(?:─){32}\033\\[0m\n"
        "  State:      \033\\[33mthinking\033\\[0m\n"
        "  Model:      large\n"
        "  Provider:   hosted\n"
        "  Directory:  /work/project\n"
        "  Started:    [-0-9: ]{19}\n"
        "  Last event: [-0-9: ]{19}\n"
        "  Events:     3\n"
        "\n  \033\\[1mRecent events:\033\\[0m\n"
        "  \033\\[2m#0   \033\\[0m \033\\[2magent_run_start   \033\\[0m \033\\[2m2026-02-14 "
        "06:56:00\033\\[0m\n"
        "  \033\\[2m#1   \033\\[0m \033\\[36mtool_use          \033\\[0m \033\\[2m2026-02-14 "
        "06:56:02\033\\[0m\n"
        "  \033\\[2m#2   \033\\[0m \033\\[36mtool-done         \033\\[0m \033\\[2m[-0-9: ]{19}\033\\[0m  "
        "exit 0 \\{ok\\}\n"
        "\n");
    EXPECT_TRUE(std::regex_match(o.out, detail)) << o.out;

    o = host(p, {"status", "nope"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "\033[31mError:\033[0m session 'nope' not found\n");
}

// What agents and clients sent cannot act on the terminal of whoever looks.
TEST(ClientE2E, StatusShowsOutsideTextEscaped) {
    TempProject p;
    // The file holds the JSON spelling of the control characters, not the bytes themselves.
    // Parsing turns them into real ones, and those are what the client must make visible.
    p.write(".quelvane/sessions/h/meta.json", R"({"model":"m\u001b[2J","cwd":"/w\u0007"})");
    Gateway g(p.path());
    // The name carries a sequence that would set a terminal's title; the data would clear the
    // screen and move the cursor home, then adds a carriage return, a bell and the single control
    // character U+009B.
    EXPECT_EQ(http_call(g.port(), "POST", "/sessions/h/events",
                        R"({"event":"tool\u001b]0;t\u0007","data":"\u001b[2J\u001b[Hwiped\r\u0007 \u009b"})")
                  .status,
              201);
    EXPECT_EQ(
        http_call(g.port(), "POST", "/sessions/h/events", R"({"event":"note","data":{"k":"\u001b[31m"}})")
            .status,
        201);
    Outcome o = host(p, {"status", "h"});
    EXPECT_EQ(o.status, 0);
    EXPECT_NE(o.out.find("  Model:      m\\x1b[2J\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  Directory:  /w\\x07\n"), std::string::npos) << o.out;
    // Escaping happens before padding: the name becomes 16 visible characters, four for each of
    // its two control characters, and two spaces fill the column of 18.
    EXPECT_NE(o.out.find("tool\\x1b]0;t\\x07  \033[0m"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("  \\x1b[2J\\x1b[Hwiped\\r\\x07 \\u009b\n"), std::string::npos) << o.out;
    // An object is shown as its JSON source, where the escape is already spelled out, so it must
    // not be escaped a second time.
    EXPECT_NE(o.out.find(R"(  {"k":"\u001b[31m"})"
                         "\n"),
              std::string::npos)
        << o.out;  // JSON data as its text
    // Apart from our own colours, not one escape character reaches the terminal.
    std::string text = std::regex_replace(o.out, std::regex("\033\\[[0-9;]*m"), "");
    EXPECT_EQ(text.find('\033'), std::string::npos) << text;
    EXPECT_EQ(text.find('\a'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ClientE2E, FireEventsRegisterAndMessage) {
    TempProject p;
    Gateway g(p.path());
    // The cases run in order against one session, and the state in an answer can depend on those
    // before: note sets no state of its own and still shows the error left by the previous case.
    // Reordering the table changes the expected text. The word "ignored" shows that words after
    // the data are dropped.
    const struct {
        std::vector<std::string> args;
        const char* out;
    } cases[] = {
        {{"--event", "e", "thinking"}, "\033[32m●\033[0m thinking → \033[33mthinking\033[0m\n"},
        {{"--event", "e", "tool-start", "Bash", "ignored"},
         "\033[32m●\033[0m tool-start → \033[36mtool-running\033[0m  \033[2m(Bash)\033[0m\n"},
        {{"--event", "e", "error", ""}, "\033[32m●\033[0m error → \033[31merror\033[0m\n"},
        {{"--event", "e", "note", "n"}, "\033[32m●\033[0m note → \033[31merror\033[0m  \033[2m(n)\033[0m\n"},
        {{"--event", "e", "complete"}, "\033[32m●\033[0m complete → \033[32midle\033[0m\n"},
        {{"--register", "e", "tmux-e"}, "\033[32m●\033[0m Registered session e\n"},
        {{"message", "e", "hello \"agent\""}, "\033[32m●\033[0m Message queued for e\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[2]);
        Outcome o = host(p, c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, "");
    }
    // An empty data word sends no data.
    EXPECT_EQ(http_call(g.port(), "GET", "/sessions/e/events").body.find("\"event\":\"error\",\"ts\":\"") !=
                  std::string::npos,
              true);
    // The message contains quotes, so finding it intact in the queue shows that the client's
    // quoting and the gateway's parsing agree.
    HttpAnswer queued = http_call(g.port(), "GET", "/sessions/e/messages");
    EXPECT_NE(queued.body.find(R"("message":"hello \"agent\"")"), std::string::npos) << queued.body;

    // Server errors are reported with their status.
    Outcome o = host(p, {"--event", "..", "thinking"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "\033[31mError:\033[0m server returned 400\n");
    // Sixteen messages fill the queue of a session not used before in this test, so the
    // seventeenth is the first refused.
    for (int i = 0; i < 16; ++i) host(p, {"message", "full", "m"});
    o = host(p, {"message", "full", "one more"});
    EXPECT_EQ(o.err, "\033[31mError:\033[0m server returned 500: {\"error\":\"message queue full\"}\n");
}

TEST(ClientE2E, EventsAndFollow) {
    TempProject p;
    Gateway g(p.path());
    host(p, {"--register", "f", "x"});  // the session exists, without events
    // An existing session without events is a success with empty output, while an unknown one is
    // an error; the status tells them apart.
    Outcome o = host(p, {"events", "f"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    o = host(p, {"events", "missing"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "\033[31mError:\033[0m session 'missing' not found\n");

    // The follower has to run beside the test, so it is spawned with its output on a pipe instead
    // of going through host, which waits for the end.
    qv::SpawnOptions so;
    so.cwd = p.path();
    so.out = qv::Stdio::pipe();
    so.err = qv::Stdio::null();
    auto follow = qv::spawn({bin_path("quelvane-host"), "events", "f", "--follow"}, so);
    ASSERT_TRUE(follow);
    std::string seen;
    // Collects output in seen until needle turns up or ten seconds pass. The search covers
    // everything read so far, so text that arrived earlier counts at once.
    auto read_until = [&](const std::string& needle) {
        return wait_until(
            [&] {
                pollfd pfd{follow->out.get(), POLLIN, 0};
                // The zero timeout keeps the read from blocking while the follower is silent,
                // which leaves the deadline to wait_until.
                while (::poll(&pfd, 1, 0) > 0) {
                    char buf[4096];
                    ssize_t n = ::read(follow->out.get(), buf, sizeof buf);
                    // At end of file poll keeps reporting the pipe as ready, so without this break
                    // the inner loop would not end.
                    if (n <= 0) break;
                    seen.append(buf, static_cast<std::size_t>(n));
                }
                return seen.find(needle) != std::string::npos;
            },
            10s);
    };
    host(p, {"--event", "f", "thinking"});
    ASSERT_TRUE(read_until("\"seq\":0,")) << seen;
    host(p, {"--event", "f", "tool-start", "Bash"});
    host(p, {"--event", "f", "tool-done"});
    // A line the agent appends itself, and data that is a JSON value.
    std::FILE* log = std::fopen((p / ".quelvane/sessions/f/events.jsonl").c_str(), "a");
    ASSERT_TRUE(log);
    std::fputs("{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"tool_use\",\"data\":\"not read\"}\n", log);
    // Closing flushes the line to the file, where the gateway can find it. Waiting for seq 3
    // before the next post fixes the order: the appended line is 3 and the posted event 4.
    std::fclose(log);
    ASSERT_TRUE(read_until("\"seq\":3,")) << seen;
    // Posted directly because --event sends its data as a JSON string and could not produce an
    // object.
    ASSERT_EQ(
        http_call(g.port(), "POST", "/sessions/f/events", R"({"event":"complete","data":{"ok":[1,"\t"]}})")
            .status,
        201);
    ASSERT_TRUE(read_until("\"seq\":4,")) << seen;
    // An empty needle is found at once, so this is one more pass over the pipe: it picks up output
    // already waiting, such as a repeated line, before the exact match.
    read_until("");
    // As the whole of seen must match, a repeat, a gap or a change of order fails. Event 3 has no
    // data although the appended line carried some, and the object in event 4 keeps its JSON text.
    std::regex lines(
        "\\{\"seq\":0,\"event\":\"thinking\",\"ts\":\"[-0-9: ]{19}\"\\}\n"
        "\\{\"seq\":1,\"event\":\"tool-start\",\"ts\":\"[-0-9: ]{19}\",\"data\":\"Bash\"\\}\n"
        "\\{\"seq\":2,\"event\":\"tool-done\",\"ts\":\"[-0-9: ]{19}\"\\}\n"
        "\\{\"seq\":3,\"event\":\"tool_use\",\"ts\":\"2026-02-14 06:56:00\"\\}\n"
        "\\{\"seq\":4,\"event\":\"complete\",\"ts\":\"[-0-9: "
        "]{19}\",\"data\":\\{\"ok\":\\[1,\"\\\\t\"\\]\\}\\}\n");
    EXPECT_TRUE(std::regex_match(seen, lines)) << seen;
    // Exactly the lines the listing shows.
    EXPECT_EQ(seen, host(p, {"events", "f"}).out);

    // The follow loop ends when the server goes away.
    g.stop();
    auto st = follow->poll();
    ASSERT_TRUE(wait_until([&] { return (st = follow->poll()).has_value(); }, 10s));
    EXPECT_EQ(st->code(), 0);
}

// Scripts and the tmux dashboard read the gateway's JSON and rely on the exit
// status; agent hooks must never fail the agent, so they always give 0.
TEST(ClientE2E, JsonOutputAndExitStatus) {
    TempProject p;
    const std::string not_running =
        "\033[31mError:\033[0m quelvane-host not running. Start with: quelvane-host serve\n";
    // Without a gateway, the commands run for an answer give 1 and the three that hooks call give
    // 0. Standard error is the same for all, so a hook's failure does not show in its status but
    // can still be read.
    const struct {
        std::vector<std::string> args;
        int status;
    } no_server[] = {
        {{"list"}, 1},
        {{"list", "--json"}, 1},
        {{"status"}, 1},
        {{"status", "--json"}, 1},
        {{"status", "s", "--json"}, 1},
        {{"events", "s"}, 1},
        {{"stop"}, 1},
        {{"--event", "s", "thinking"}, 0},
        {{"--register", "s", "name"}, 0},
        {{"message", "s", "hello"}, 0},
    };
    for (const auto& c : no_server) {
        SCOPED_TRACE("no server: " + c.args[0] + " " + c.args.back());
        Outcome o = host(p, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, not_running);
    }

    p.write(".quelvane/sessions/s/meta.json", R"({"model":"m","provider":"p"})");
    Gateway g(p.path());
    host(p, {"--event", "s", "tool-start", "Bash"});
    // Exactly the gateway's body plus a newline, whatever the body holds.
    const struct {
        std::vector<std::string> args;
        std::string path;
    } json[] = {
        {{"list", "--json"}, "/sessions"},          {{"ls", "--json"}, "/sessions"},
        {{"status", "--json"}, "/status"},          {{"status", "s", "--json"}, "/sessions/s"},
        {{"status", "--json", "s"}, "/sessions/s"},
    };
    for (const auto& c : json) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Outcome o = host(p, c.args);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        std::string body = http_call(g.port(), "GET", c.path).body;
        if (c.path == "/status") {
            // The uptime may tick between the two requests.
            std::regex uptime("\"uptime\":\"[^\"]*\",\"uptime_s\":\\d+");
            // The uptime members become U on both sides, so the rest can still be compared
            // exactly.
            EXPECT_EQ(std::regex_replace(o.out, uptime, "U"), std::regex_replace(body, uptime, "U") + "\n");
        } else {
            EXPECT_EQ(o.out, body + "\n");
        }
    }
    EXPECT_NE(host(p, {"list", "--json"}).out.find(R"("id":"s","state":"tool-running")"), std::string::npos);

    const std::string unknown = "\033[31mError:\033[0m session 'nope' not found\n";
    // An unknown session is reported on standard error even with --json, so a script finds no
    // error text on standard output in place of JSON. For an id the server refuses, the posting
    // commands keep status 0, and message alone adds the reply body.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } failing[] = {
        {{"status", "nope"}, 1, unknown},
        {{"status", "nope", "--json"}, 1, unknown},
        {{"events", "nope"}, 1, unknown},
        {{"--event", "..", "thinking"}, 0, "\033[31mError:\033[0m server returned 400\n"},
        {{"--register", "..", "x"}, 0, "\033[31mError:\033[0m server returned 400\n"},
        {{"message", "..", "x"},
         0,
         "\033[31mError:\033[0m server returned 400: {\"error\":\"invalid session id\"}\n"},
    };
    for (const auto& c : failing) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        Outcome o = host(p, c.args);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }

    Outcome stop = host(p, {"stop"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.out, "\033[31m●\033[0m Server stopping\n");
    // The reply to stop may arrive while the server is still running, so its exit is awaited
    // separately.
    EXPECT_TRUE(g.wait_exit().has_value());
}

TEST(ClientE2E, AServerThatNeverAnswersIsGivenUpAfterTenSeconds) {
    TempProject p;
    // Accepts (through the backlog) and never answers.
    int port = 0;
    // The kernel completes the connection by itself, so the client connects and then waits for an
    // answer. The descriptor must stay open until the command ends; closing it would refuse the
    // connection instead.
    qv::UniqueFd mute = qv::testing::listen_loopback(4, &port);
    // The pid file holds the process id on its first line and the port on its second. The test's
    // own id makes the process look alive; with a dead one the client would report a stale file
    // and not wait at all.
    p.write(".quelvane/host.pid", qv::strprintf("%d\n%d\n", static_cast<int>(::getpid()), port));
    auto start = std::chrono::steady_clock::now();
    Outcome o = host(p, {"status"});
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "\033[31mError:\033[0m quelvane-host did not answer within 10 seconds\n");
    // The lower bound shows that the client did wait, with one second of slack under its limit of
    // ten; the upper one leaves room for a slow machine and still catches a much longer wait.
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 30s);
}

}  // namespace
