// Print mode end to end: the real runner starts the example agent (as `qv`)
// on a pseudo-terminal and prints the message files it writes, each case
// scripted.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "common/io.hpp"
#include "common/text.hpp"
#include "testing/pty_child.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace sdk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::testing::Invocation;
using qv::testing::Outcome;

// The expected bytes are spelled out here instead of being taken from messages.hpp, so a changed
// colour or mark there makes these tests fail. The first three open a tool call, a tool result and
// an error; kEnd closes each of them.
const std::string kOrange = "\033[38;5;214m\xe2\x86\x92 ";
const std::string kGrey = "\033[38;5;245m  ";
const std::string kRed = "\033[31m\xe2\x9c\x97 ";
const std::string kEnd = "\033[0m\n";

// Runs of quelvane-sdk in a project directory, with a folder first on PATH
// in which `qv` is the example agent.
struct PrintRun : qv::testing::Runner {
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed after them.
    qv::testing::TempProject p;
    std::string project = p.mkdir("project");
    std::string bin = p.mkdir("bin");
    std::string args_file = p / "agent-args";

    PrintRun() {
        // The link is reached through PATH, which the runner searches only after its own
        // directory, so these tests count on no executable qv lying beside the tested
        // quelvane-sdk.
        fs::create_symlink(qv::testing::bin_path("qv-example"), bin + "/qv");
        program = "quelvane-sdk";
        cwd = project;
        env = {{"PATH", bin + ":/usr/bin:/bin"},
               {"QV_EXAMPLE_ARGS_FILE", args_file},
               {"AGENTS_REPO_URL", std::nullopt}};
    }

    // A run (in print mode with the prompt "do it" unless args say
    // otherwise) whose agent follows script.
    Outcome scripted(const std::string& script, std::vector<std::string> args = {},
                     Invocation how = {}) const {
        // The defaults are replaced as a whole, so a caller that passes its own arguments has to
        // include "--print" as well.
        if (args.empty()) args = {"--print", "-p", "do it"};
        how.env.emplace("QV_EXAMPLE_SCRIPT_TEXT", script);
        return run(args, how);
    }

    // The arguments the agent received, one a line.
    std::string agent_args() const { return qv::read_file(args_file).value_or(""); }
};

// Splits off the line that announces the agent; checks its form.
std::string after_header(const std::string& err, std::string* session = nullptr, int* pid = nullptr) {
    // The optional "\r" is for runs on a terminal, which turns each line feed into "\r\n". The
    // session group cannot swallow it, because \S stops at white space.
    static const std::regex header(
        "\033\\[36m\\[print\\]\033\\[0m qv --headless pid=([0-9]+), session=(\\S+)\r?\n");
    std::smatch m;
    if (!std::regex_search(err, m, header) || m.position(0) != 0) {
        // The failure is recorded without ending the test, and the untouched text is returned, so
        // the caller's own comparison still runs and shows what was printed.
        ADD_FAILURE() << "no [print] line at the start of: " << err;
        return err;
    }
    if (session) *session = m[2];
    if (pid) *pid = std::stoi(m[1]);
    return err.substr(static_cast<std::size_t>(m.length(0)));
}

// The steady clock is unaffected by changes to the system time, which the time limits in these
// tests depend on.
long long elapsed_ms(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
        .count();
}

// One long script covers what a pass may meet: every printed kind, an unprinted one, a gap in the
// numbers, names that do not parse, an empty message, a FIFO and a dangling link. The last two
// must neither block the runner nor end the run. Output and errors are captured apart, so order is
// checked within each stream, not between them.
TEST(PrintMode, EveryKindOnItsStreamInNumberOrder) {
    PrintRun r;
    Outcome o = r.scripted(
        "msg assistant Hello\n"
        "msg tool_call Bash {\"command\":\"ls\"}\n"
        "msg-size tool_result 500 a\n"
        "msg-size tool_result 501 b\n"
        "msg error boom\n"
        "msg notes never shown\n"
        "number 10\n"
        "msg assistant after a gap\\nof numbers\n"
        "file msg_0_assistant.txt zero\n"
        "file msg_x_assistant.txt x\n"
        "file msg_11_notes.md seen, not shown\n"
        "number 12\n"
        "msg assistant \n"
        "fifo msg_13_assistant.txt\n"
        "link msg_14_assistant.txt nowhere\n"
        "number 15\n"
        "ext -\n"
        "msg tool_result ok\n"
        // Long enough for a pass to print message 15 first (the runner looks
        // at least every 100 ms).
        "sleep 1000\n"
        "number 11\n"
        "msg assistant numbered below what was printed\n"
        "number 16\n"
        "msg assistant last\n");
    // Message 15 has been printed by the end of the pause, so the runner then lists only numbers
    // above 15: the late 11 stays hidden and 16 comes out.
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "Hello\nafter a gap\nof numbers\nlast\n");
    EXPECT_EQ(after_header(o.err), kOrange + "Bash {\"command\":\"ls\"}" + kEnd + kGrey +
                                       std::string(500, 'a') + kEnd + kGrey + std::string(500, 'b') + "..." +
                                       kEnd + kRed + "boom" + kEnd + kGrey + "ok" + kEnd);
}

// Files that appear together must be sorted before the highest printed number moves on, or the
// smaller ones would be lost. The pair 2 and 10 tells numeric order from text order, in which
// "msg_10" comes before "msg_2". The 300 files check that one pass takes the whole batch.
TEST(PrintMode, FilesArrivingTogetherPrintInNumberOrder) {
    std::string many;
    for (int i = 1; i <= 300; ++i) many += qv::strprintf("m%d\n", i);
    const struct {
        const char* name;
        std::string script, out;
    } cases[] = {
        {"2 and 10", "stage\nnumber 10\nmsg assistant ten\nnumber 2\nmsg assistant two\npublish\n",
         "two\nten\n"},
        {"300 at once", "stage\nrepeat 300 msg assistant m{i}\npublish\n", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRun r;
        Outcome o = r.scripted(c.script);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.out);
    }
}

// Piped input comes before the -p text with an empty line between them, and its trailing line ends
// are dropped: "hello\n" and "summarise" become "hello\n\nsummarise", while "from stdin\r\n\n"
// alone becomes "from stdin".
TEST(PrintMode, PromptsAndArgumentsReachTheAgent) {
    const struct {
        const char* name;
        std::string input;
        std::vector<std::string> args;
        std::string prompt;  // as the agent received it
        std::string rest;    // the arguments after the prompt
    } cases[] = {
        {"standard input and -p", "hello\n", {"--print", "-p", "summarise"}, "hello\n\nsummarise", ""},
        {"-p only", "", {"--print", "--prompt", "only this"}, "only this", ""},
        {"standard input only", "from stdin\r\n\n", {"--print"}, "from stdin", ""},
        {"model and provider",
         "",
         {"--provider", "hosted", "--print", "-m", "large", "-p", "x"},
         "x",
         "-m\nlarge\n--provider\nhosted\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRun r;
        Invocation how;
        how.input = c.input;
        // The agent prints its prompt back as a message, so the prompt is checked twice: through
        // the runner's output and through the recorded arguments.
        Outcome o = r.scripted("msg assistant {prompt}", c.args, how);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, c.prompt + "\n");
        std::string session;
        // The id is generated by the runner, so only its form can be predicted. The value
        // announced in the header is then used to check the arguments and the directory.
        after_header(o.err, &session);
        EXPECT_TRUE(std::regex_match(session, std::regex("sdk_[0-9]{8}_[0-9]{6}_[0-9]+"))) << session;
        // The runner passes the model before the provider whatever the order on its own command
        // line; the last row gives them the other way round.
        EXPECT_EQ(r.agent_args(),
                  "--headless\n--session-id\n" + session + "\n-p\n" + c.prompt + "\n" + c.rest);
        EXPECT_TRUE(fs::is_directory(r.project + "/.quelvane/sessions/" + session));
    }
}

// A 70-character id is cut to 63, and the shortened id has to be the one used by the agent and in
// the directory name alike.
TEST(PrintMode, SessionIdOptionAndWorkingDirectory) {
    PrintRun r;
    std::string long_id(70, 'i');
    Invocation how;
    how.cwd = r.p.path();  // the runner starts elsewhere and changes into the project
    Outcome o = r.scripted("msg assistant in {session}",
                           {"--print", "-p", "x", "--cwd", r.project, "--session-id", long_id}, how);
    EXPECT_EQ(o.status, 0) << o.err;
    std::string id(63, 'i');
    EXPECT_EQ(o.out, "in " + id + "\n");
    EXPECT_TRUE(fs::exists(r.project + "/.quelvane/sessions/" + id + "/done"));
    // The session path is relative, so a directory here would mean that it was created before the
    // change to --cwd.
    EXPECT_FALSE(fs::exists(r.p / ".quelvane"));
}

// Once a session has started, the agent's own exit code is passed on. Without a session directory
// even a clean exit counts as a failure, so code 0 becomes status 1 while code 3 stays 3.
TEST(PrintMode, HowTheAgentEndsDecidesTheStatus) {
    const struct {
        const char* name;
        std::string script;
        bool block_session_dir;  // .quelvane is a file: no session directory can exist
        int status;
        std::string out, err;
        // The 3000 ms ceilings lie below both the 5 seconds granted to a finished agent and the 15
        // seconds granted to a missing directory, so a runner that noticed the exit only through
        // those limits would fail.
        long long min_ms, max_ms;
    } cases[] = {
        {"done", "msg assistant a\n", false, 0, "a\n", "", 0, 4000},
        {"exit 3 after messages, at once", "msg assistant a\nmsg error e\nexit 3\n", false, 3, "a\n",
         kRed + "e" + kEnd, 0, 3000},
        {"exit 3 before any message", "exit 3\n", false, 3, "", "", 0, 3000},
        {"exit 3 without a session directory", "exit 3\n", true, 3, "",
         "Error: qv exited (code 3) before session started\n", 0, 3000},
        {"exit 0 without a session directory", "exit 0\n", true, 1, "",
         "Error: qv exited (code 0) before session started\n", 0, 3000},
        {"a flood of terminal output", "flood 3000000\nmsg assistant after the flood\n", false, 0,
         "after the flood\n", "", 0, 20000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRun r;
        // With a regular file in its place, neither the runner nor the agent can create anything
        // below .quelvane.
        if (c.block_session_dir) r.p.write("project/.quelvane", "");
        auto start = std::chrono::steady_clock::now();
        Outcome o = r.scripted(c.script);
        long long ms = elapsed_ms(start);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        // This also shows that the flood stays off standard error: the runner drains the terminal,
        // without which the agent would block on a full buffer, but does not pass the bytes on.
        EXPECT_EQ(after_header(o.err), c.err);
        EXPECT_GE(ms, c.min_ms);
        EXPECT_LE(ms, c.max_ms);
    }
}

// The done marker ends the following, not the agent. An agent killed by a signal while the runner
// itself received none gives status 1. The lower limits sit half a second under the nominal 5 and
// 10 seconds to allow for loose timing.
TEST(PrintMode, AgentThatStaysAfterDoneIsTerminated) {
    const struct {
        const char* name;
        std::string script;
        long long min_ms;
    } cases[] = {
        // 5 seconds to exit by itself, then SIGTERM.
        {"stays", "msg assistant a\ndone\nstay\n", 4500},
        // And 5 more after SIGTERM before SIGKILL.
        {"ignores SIGTERM too", "ignore-term\nmsg assistant a\ndone\nstay\n", 9500},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRun r;
        auto start = std::chrono::steady_clock::now();
        Outcome o = r.scripted(c.script);
        long long ms = elapsed_ms(start);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "a\n");
        int pid = 0;
        EXPECT_EQ(after_header(o.err, nullptr, &pid), "");
        EXPECT_GE(ms, c.min_ms);
        EXPECT_LE(ms, c.min_ms + 8000);
        // Signal 0 delivers nothing and only asks whether the process exists. A process that ended
        // but was not yet reaped would still count as existing.
        EXPECT_NE(::kill(pid, 0), 0) << "the agent is still there";
    }
}

// The agent sleeps for a minute, so it is the 15-second limit that ends the wait, not the agent's
// exit. The upper bound leaves room for the termination that follows.
TEST(PrintMode, SessionDirectoryThatNeverAppears) {
    PrintRun r;
    r.p.write("project/.quelvane", "");
    auto start = std::chrono::steady_clock::now();
    Outcome o = r.scripted("sleep 60000\n", {"--print", "-p", "x", "--session-id", "never"});
    long long ms = elapsed_ms(start);
    EXPECT_EQ(o.status, 1);
    int pid = 0;
    EXPECT_EQ(after_header(o.err, nullptr, &pid),
              "Error: Timeout waiting for session dir: .quelvane/sessions/never\n");
    EXPECT_GE(ms, 15000);
    EXPECT_LE(ms, 25000);
    EXPECT_NE(::kill(pid, 0), 0) << "the agent is still there";
}

TEST(PrintMode, CtrlCOrSigtermWhileFollowingEndsTheAgent) {
    const struct {
        const char* name;
        int signal;  // 0: Ctrl-C typed on the runner's terminal
        int status;
    } cases[] = {{"Ctrl-C", 0, 130}, {"SIGTERM", SIGTERM, 143}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintRun r;
        auto runner = r.on_terminal({"--print", "-p", "x"}, {},
                                    {{"QV_EXAMPLE_SCRIPT_TEXT", "msg assistant ready\nstay\n"}});
        ASSERT_TRUE(runner);
        // Seeing the message proves that the runner has found the session directory and is
        // following it, so the signal cannot arrive during the start-up wait. Both streams share
        // this terminal, which is why the header can be read from the same output.
        ASSERT_TRUE(runner->read_until("ready\r\n", 20s)) << runner->output();
        int agent = 0;
        after_header(runner->output(), nullptr, &agent);
        if (c.signal)
            runner->signal(c.signal);
        else
            runner->write("\x03");  // the terminal turns it into SIGINT for the runner
        auto st = runner->wait(20s);
        ASSERT_TRUE(st);
        // The runner ends by itself, after its agent.
        EXPECT_TRUE(st->exited());
        // 128 plus the signal number: SIGINT is 2, giving 130, and SIGTERM is 15, giving 143. A
        // shell shows the same number for a process killed by the signal, so the normal exit is
        // asserted separately.
        EXPECT_EQ(st->shell_code(), c.status);
        EXPECT_NE(::kill(agent, 0), 0) << "the agent is still there";
    }
}

TEST(PrintMode, FindsQvBesideTheRunnerThenOnPath) {
    qv::testing::TempProject p;
    std::string project = p.mkdir("project");
    // Each wrapper names its own location in the message and then becomes the real example agent,
    // so the printed text tells which qv was started.
    auto wrapper = [&](const std::string& where) {
        return "#!/bin/sh\nQV_EXAMPLE_SCRIPT_TEXT='msg assistant from " + where + "' exec " +
               qv::testing::bin_path("qv-example") + " \"$@\"\n";
    };
    p.write("beside/qv", wrapper("beside"), 0755);
    fs::copy_file(qv::testing::bin_path("quelvane-sdk"), p / "beside/quelvane-sdk");
    ::chmod((p / "beside/quelvane-sdk").c_str(), 0755);
    p.write("path/qv", wrapper("path"), 0755);
    const struct {
        const char* name;
        std::string runner, path;
        // The cases share one beside/qv, so its mode is set again before each run. With 0644 it is
        // present but cannot be executed, and the search moves on to PATH.
        unsigned beside_mode;
        int status;
        std::string out, err;
    } cases[] = {
        {"beside", p / "beside/quelvane-sdk", p / "path", 0755, 0, "from beside\n", ""},
        {"beside, not executable", p / "beside/quelvane-sdk", p / "path", 0644, 0, "from path\n", ""},
        {"on PATH", qv::testing::bin_path("quelvane-sdk"), p / "path", 0755, 0, "from path\n", ""},
        {"nowhere", qv::testing::bin_path("quelvane-sdk"), "/usr/bin:/bin", 0755, 127, "",
         "execvp(qv): No such file or directory\n  looked for " + qv::testing::bin_path("qv") +
             ", then for qv along PATH\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod((p / "beside/qv").c_str(), c.beside_mode);
        Invocation how;
        how.args = {"--print", "-p", "x"};
        how.env = {{"PATH", c.path}};
        how.cwd = project;
        Outcome o = qv::testing::run_bin(c.runner, how);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        // When no program is found the runner returns before announcing an agent, so there is no
        // header to strip and the whole error text is compared.
        EXPECT_EQ(c.status == 127 ? o.err : after_header(o.err), c.err);
    }
}

}  // namespace
}  // namespace sdk
