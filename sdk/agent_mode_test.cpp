// Agent mode end to end: the real runner launches the real quelvane-unshare,
// whose container runs an agent program that records what it received.
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "sdk/agent_command.hpp"
#include "testing/http_file_server.hpp"
#include "testing/pty_child.hpp"
#include "testing/sdk_fixture.hpp"
#include "testing/wait.hpp"

namespace sdk::e2e {
namespace {

using namespace std::chrono_literals;

// Holds both kinds of quotes, both forms of command substitution, a variable, a semicolon, a line
// break and a final backslash. If a shell on the way evaluated any of it, the recorded prompt
// would differ or one of the two touched files would exist.
const std::string kPrompt =
    "it's \"quoted\" $(touch /workspace/pwned) `touch /workspace/pwned2` $HOME; ls\nline two\\";

// Builds the whole argument list the agent should record: ten fixed words ending in the instance
// id, then the options in the order given, then -p and the prompt last. With no options the list
// has twelve entries. Tests compare it as a whole, so an extra, missing or split argument fails
// them.
std::vector<std::string> expected_args(const std::string& name, const std::string& session,
                                       const std::string& id, const std::vector<std::string>& options,
                                       const std::string& prompt) {
    std::vector<std::string> v{name,       "--sdk",           "--session-id", session, "--cache-dir",
                               "/persist", "--task-dir-base", "/workspace",   "--id",  id};
    v.insert(v.end(), options.begin(), options.end());
    v.insert(v.end(), {"-p", prompt});
    return v;
}

// The instance id the runner announced.
std::string announced_instance(const std::string& err) {
    // The colour codes are part of the match, so only the runner's own coloured line counts.
    // Without that line the result is empty, and the comparison with the recorded arguments then
    // fails.
    const std::string tag = "\033[36m[agent]\033[0m Instance: ";
    auto at = err.find(tag);
    if (at == std::string::npos) return "";
    at += tag.size();
    // If the line has no end, find gives npos and substr simply takes the rest of the text.
    return err.substr(at, err.find('\n', at) - at);
}

TEST(AgentMode, EveryValueArrivesAsOneArgumentAndTheTokenNeverShows) {
    Sandbox s;
    // The image by its default name, from a server of our own.
    qv::testing::TempProject srv;
    fs::copy_file(agent_image(), srv / "quelvane-alpine.tar");
    qv::testing::HttpFileServer server(srv.path());
    Invocation how;
    // No --image is passed, so the runner falls back to its default image name, which this server
    // answers for.
    how.env = {{"IMAGE_BASE_URL", server.url("/")}};
    // The quote and the $(id) make the token as hard to pass through a shell as the prompt is.
    const std::string token = "ghp_s3cr'et$(id)";
    Outcome o =
        s.run({"--agent", "My Agent", "--session-id", "args-1", "-r", "https://git.example.com/t/agents.git",
               "-b", "feature/x y", "--pat", token, "-m", "large", "--provider", "hosted", "-p", kPrompt},
              how);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::string id = announced_instance(o.err);
    // The last part is four hex digits between 0000 and 03ff.
    EXPECT_TRUE(std::regex_match(id, std::regex("sdk_[0-9a-f]+_0[0-3][0-9a-f]{2}"))) << id;
    // Compared whole: with HOME set there is no line about private directories, and nothing else
    // may appear among the three announcements.
    EXPECT_EQ(o.err,
              "\033[36m[agent]\033[0m Building agent: My Agent (in quelvane-alpine)\n"
              "\033[36m[agent]\033[0m Instance: " +
                  id +
                  "\n"
                  "\033[36m[agent]\033[0m Launching container: quelvane-alpine\n");
    // The options come out in the order repository, branch, token, model, provider, each value as
    // a single entry despite its spaces and quotes.
    EXPECT_EQ(s.recorded("args-1"),
              expected_args("My Agent", "args-1", id,
                            {"-r", "https://git.example.com/t/agents.git", "-b", "feature/x y", "--pat",
                             token, "-m", "large", "--provider", "hosted"},
                            kPrompt));
    // The runner binds task_instances into the container, so a file touched in /workspace would
    // show up here on the host.
    EXPECT_FALSE(fs::exists(s.home + "/task_instances/pwned"));
    EXPECT_FALSE(fs::exists(s.home + "/task_instances/pwned2"));
    // The container's terminal, relayed: quelvane-unshare's report with the
    // command line it runs (token masked), then the agent.
    EXPECT_TRUE(contains(o.out, "Creating container")) << o.out;
    EXPECT_TRUE(contains(o.out, "--pat *** -m 'large'")) << o.out;
    EXPECT_TRUE(contains(o.out, "agent My Agent ran\r\n"));
    // Searches for the part of the token before its quote, which would still be in one piece if
    // quoting had split the token there.
    EXPECT_FALSE(contains(o.out + o.err, "s3cr"));
    EXPECT_TRUE(fs::is_directory(s.home + "/.quelvane/agents"));
}

// Every example of the usage text, run by a shell as shown: the example
// agent is `qv` on PATH and answers with its prompt, the default image comes
// from a server of our own and holds the recording agent.
TEST(AgentMode, TheUsageExamplesRunAsShown) {
    Sandbox s;
    std::string bin = s.p.mkdir("home/bin");
    // The examples run qv by its bare name, so the link's folder goes to the front of PATH below.
    fs::create_symlink(qv::testing::bin_path("qv-example"), bin + "/qv");
    s.p.write("home/project/file.c", "int main() { return 0; }\n");
    s.p.write("home/project/util.c", "int helper;\n");
    qv::testing::give_to_unprivileged(s.home);
    qv::testing::TempProject srv;
    fs::copy_file(agent_image(), srv / "quelvane-alpine.tar");
    qv::testing::HttpFileServer server(srv.path());

    Outcome help = s.run({"--help"});
    auto at = help.err.find("Examples:\n");
    ASSERT_NE(at, std::string::npos) << help.err;
    std::vector<std::string> examples;
    // "Examples:\n" is 10 characters long, so the text starts at the first example; substr(2)
    // takes off its two spaces of indent.
    for (const auto& line : qv::split(help.err.substr(at + 10), '\n'))
        if (!line.empty()) examples.push_back(line.substr(2));
    // The loop below indexes expected_out, which has four entries, so a changed number of examples
    // must stop the test here.
    ASSERT_EQ(examples.size(), 4u) << help.err;

    qv::testing::Runner shell = s;
    shell.program = "/bin/sh";
    shell.env["PATH"] = bin + ":" + s.env.at("PATH").value();
    shell.env["IMAGE_BASE_URL"] = server.url("/");
    // The answer repeats the assembled prompt, so each expected output shows how standard input
    // and the -p text were joined: the input first, a blank line, then the -p text.
    shell.env["QV_EXAMPLE_SCRIPT_TEXT"] = "msg assistant {prompt}\n";
    const std::string expected_out[] = {
        "what is 2+2\n", "int main() { return 0; }\n\nreview this code\n",
        "",  // the container's terminal, checked below
        "",  // into report.txt
    };
    for (std::size_t i = 0; i < examples.size(); ++i) {
        SCOPED_TRACE(examples[i]);
        Outcome o = shell.run({"-c", examples[i]});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        // The third example is the one in agent mode. Its output also carries the container's own
        // report, so it is searched rather than compared whole.
        if (i == 2)
            EXPECT_TRUE(contains(o.out, "agent MyAgent ran\r\n")) << o.out;
        else
            EXPECT_EQ(o.out, expected_out[i]);
    }
    // The shell expands *.c in sorted order, so file.c comes before util.c, and the redirection
    // leaves the example's own standard output empty.
    EXPECT_EQ(s.p.read("home/project/report.txt"), "int main() { return 0; }\nint helper;\n\nfind bugs\n");
}

TEST(AgentMode, RepositoryFromTheEnvironmentLeavesOutDashRAndReachesTheAgent) {
    Sandbox s;
    Invocation how;
    how.env = {{"AGENTS_REPO_URL", "https://git.example.com/t/agents.git"}};
    Outcome o =
        s.run({"--agent", "a", "--session-id", "env-repo", "--image", agent_image(), "-p", "go"}, how);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    // An address taken from the environment adds no -r, so the option list is empty here.
    EXPECT_EQ(s.recorded("env-repo"), expected_args("a", "env-repo", announced_instance(o.err), {}, "go"));
    // The container's environment is fixed; the command hands the address on.
    EXPECT_EQ(qv::read_file(s.home + "/task_instances/env-repo.repo-env").value_or(""),
              "https://git.example.com/t/agents.git");
    std::string img = agent_image();
    EXPECT_TRUE(contains(o.err, "Building agent: a (in " + img + ")\n"));
    EXPECT_TRUE(contains(o.err, "Launching container: " + img + "\n"));
}

TEST(AgentMode, ExitStatusAndLastOutputOfTheContainer) {
    Sandbox s;
    s.agent_exit_status(2);
    Outcome o =
        s.run({"--agent", "x", "-r", "r", "--session-id", "st", "--image", agent_image(), "-p", "go"});
    // The container's own exit code becomes the runner's: 2 stays 2.
    EXPECT_EQ(o.status, 2) << o.err;
    EXPECT_TRUE(contains(o.out, "agent x ran\r\n")) << o.out;
    // This comes at the very end of the output. The runner drains the terminal once more after it
    // has seen the child exit, or text written just before the exit could be lost.
    EXPECT_TRUE(contains(o.out, "Done (exit 2)")) << o.out;
}

TEST(AgentMode, WithoutHomeTheDirectoriesLiveInAPrivateFolderOfTheRun) {
    Sandbox s;
    // The shared names of the temporary folder are someone else's links.
    std::string tmp = s.p.mkdir("tmp");
    std::string victim = s.p.mkdir("victim");
    fs::create_directory_symlink(victim, tmp + "/task_instances");
    fs::create_directories(tmp + "/.quelvane");
    fs::create_directory_symlink(victim, tmp + "/.quelvane/agents");
    qv::testing::give_to_unprivileged(tmp);
    Invocation how;
    // An absent HOME, rather than an empty one, sends the runner to its private directories, which
    // it creates below TMPDIR.
    how.env = {{"HOME", std::nullopt}, {"TMPDIR", tmp}};
    Outcome o = s.run(
        {"--agent", "a", "-r", "r", "--session-id", "homeless", "--image", agent_image(), "-p", "go"}, how);
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.err, m, std::regex("No HOME: agent directories in (\\S+)\n"))) << o.err;
    const std::string base = m[1];
    // rfind with position 0 can match only at the start, so this tests a prefix: the folder lies
    // directly in tmp and has a name of its own.
    EXPECT_EQ(base.rfind(tmp + "/quelvane-sdk-", 0), 0u) << base;
    EXPECT_EQ(s.recorded("homeless", base + "/task_instances"),
              expected_args("a", "homeless", announced_instance(o.err), {"-r", "r"}, "go"));
    EXPECT_TRUE(fs::is_directory(base + "/.quelvane/agents"));
    // Stays empty only if the runner never wrote through the two links prepared above.
    EXPECT_TRUE(fs::is_empty(victim));
}

TEST(AgentMode, LongCommandsGoWholeUpToTheKernelsLimitAndAreRefusedBeyond) {
    Sandbox s;
    // The command's length without the prompt, for an instance id of today's
    // length.
    AgentCommand c;
    c.name = "a";
    c.session_id = "long";
    // Only the length matters: the real id differs in its digits but has the same number of them.
    c.instance_id = qv::strprintf("sdk_%lx_0000", static_cast<unsigned long>(::time(nullptr)));
    c.repo = "r";
    // The prompt is still empty here, so this counts everything around it, including the quotes
    // that enclose it.
    std::size_t frame = build_agent_command(c).size();
    // One byte is left for the terminating NUL, which counts towards the kernel's limit. A command
    // of kArgumentMax - 1 bytes is therefore the longest that fits.
    std::string at_limit(kArgumentMax - 1 - frame, 'p');
    // The replacement is also 8 characters, so the raw length stays the same. Its two quotes add 2
    // x 3 = 6 bytes once escaped, and the resize takes off as many.
    at_limit.replace(1000, 8, "'quoted'");  // each quote takes 3 more bytes
    at_limit.resize(at_limit.size() - 6);
    c.prompt = at_limit;
    ASSERT_EQ(build_agent_command(c).size(), kArgumentMax - 1);

    Outcome o =
        s.run({"--agent", "a", "-r", "r", "--session-id", "long", "--image", agent_image(), "-p", at_limit});
    ASSERT_EQ(o.status, 0) << o.err;
    auto got = s.recorded("long");
    ASSERT_TRUE(got);
    // Checks the content too, since a prompt cut short would still have let the agent run and exit
    // with 0.
    EXPECT_EQ(got->back(), at_limit);

    // The first run created these, so they must go before the last check can say anything about
    // the second run.
    fs::remove_all(s.home + "/task_instances");
    fs::remove_all(s.home + "/.quelvane");
    // One more byte makes the command 131072 bytes long, and 131073 with its NUL, which is the
    // number in the message.
    o = s.run(
        {"--agent", "a", "-r", "r", "--session-id", "long", "--image", agent_image(), "-p", at_limit + "x"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "\033[36m[agent]\033[0m Building agent: a (in " + agent_image() +
                  ")\n"
                  "Error: Agent command too long: 131073 bytes, the kernel takes at most 131072 in one "
                  "argument (shorten the prompt)\n");
    EXPECT_FALSE(fs::exists(s.home + "/task_instances"));  // refused before anything was made
}

TEST(AgentMode, LaunchFailures) {
    Sandbox s(false);
    // No quelvane-unshare beside the runner nor on PATH.
    std::string alone = s.p.mkdir("alone");
    // The runner looks for quelvane-unshare beside itself first, so it is copied to a folder that
    // holds nothing else.
    fs::copy_file(qv::testing::bin_path("quelvane-sdk"), alone + "/quelvane-sdk");
    ::chmod((alone + "/quelvane-sdk").c_str(), 0755);
    qv::testing::Runner lone = s;
    lone.program = alone + "/quelvane-sdk";
    Outcome o = lone.run({"--agent", "a", "-r", "r", "-p", "go"}, {.env = {{"PATH", "/usr/bin:/bin"}}});
    // 127 is the status shells use for a command that was not found.
    EXPECT_EQ(o.status, 127);
    EXPECT_TRUE(contains(o.err,
                         "Launching container: quelvane-alpine\n"
                         "execvp(quelvane-unshare): No such file or directory\n"
                         "  looked for " +
                             alone + "/quelvane-unshare, then for quelvane-unshare along PATH\n"))
        << o.err;
    // A home in which nothing can be created.
    Invocation bad;
    // HOME is a regular file, so no directory can be made below it, whatever the user's rights. As
    // HOME is set, the runner does not turn to a private folder either.
    bad.env = {{"HOME", s.p.write("not-a-folder", "")}};
    o = s.run({"--agent", "a", "-r", "r", "-p", "go"}, bad);
    EXPECT_EQ(o.status, 1);
    // The instance is announced only once the directories exist, so the output ends with the
    // error.
    EXPECT_EQ(o.err,
              "\033[36m[agent]\033[0m Building agent: a (in quelvane-alpine)\n"
              "Error: Failed to create directories\n");
}

TEST(AgentMode, InterruptStopsTheContainer) {
    Sandbox s;
    auto runner = s.start(
        {"--agent", "sleeper", "-r", "r", "--session-id", "int", "--image", agent_image(), "-p", "go"});
    // The record shows that the agent is running in the container, so the signal arrives during
    // the relay and not during start-up.
    ASSERT_TRUE(qv::testing::wait_until([&] { return s.recorded("int").has_value(); }, 60s));
    // 128 plus the signal's number, and SIGINT is 2.
    EXPECT_EQ(runner.stop(SIGINT), 130) << runner.err();
}

// The terminal's flags that raw mode turns off.
bool cooked(int master) {
    termios t{};
    if (::tcgetattr(master, &t) != 0) return false;
    // All four flags must be set, so the terminal counts as cooked only when raw mode has left
    // none of them off.
    return (t.c_lflag & ICANON) && (t.c_lflag & ECHO) && (t.c_lflag & ISIG) && (t.c_iflag & ICRNL);
}

TEST(AgentMode, TuiOnATerminalRelaysKeysInRawModeAndRestoresIt) {
    Sandbox s;
    auto runner = s.on_terminal({"--agent", "ctrlc", "-r", "r", "--tui", "--session-id", "tui", "--image",
                                 agent_image(), "-p", "go"});
    ASSERT_TRUE(runner);
    ASSERT_TRUE(cooked(runner->master()));
    ASSERT_TRUE(runner->read_until("agent ctrlc ran", 60s)) << runner->output();
    // The runner turns on raw mode before it relays its first output, so once the agent's line is
    // visible the switch has happened.
    EXPECT_FALSE(cooked(runner->master()));
    // The line ends with a carriage return, as the Enter key sends it. With ICRNL off on the outer
    // terminal it passes unchanged, and the container's terminal deals with it.
    runner->write("typed keys\r");
    ASSERT_TRUE(runner->read_until("tui-input:typed keys", 10s)) << runner->output();
    // Ctrl-C is a byte for the container, not a signal for the runner. The
    // agent must have set its trap first, or the byte ends it unreported.
    ASSERT_TRUE(runner->read_until("waiting-for-ctrl-c", 20s)) << runner->output();
    runner->write("\x03");
    ASSERT_TRUE(runner->read_until("got-ctrl-c", 10s)) << runner->output();
    auto st = runner->wait(20s);
    ASSERT_TRUE(st);
    EXPECT_TRUE(st->exited()) << "the runner died of a signal";
    // The runner restores the terminal before it returns, so the flags must be back once it has
    // ended.
    EXPECT_TRUE(cooked(runner->master()));
    auto got = s.recorded("tui");
    ASSERT_TRUE(got);
    // The option reaches the agent too, and only once.
    EXPECT_EQ(std::count(got->begin(), got->end(), "--tui"), 1);
}

TEST(AgentMode, TuiWithAFileAsInputRelaysWhatThePromptLeft) {
    Sandbox s;
    // Standard input fills the prompt to its limit; what follows is relayed.
    std::string head(65535, 'q');
    std::string file = s.p.write("input.txt", head + "\nrelayed line\n", 0644);
    qv::testing::give_to_unprivileged(file);
    qv::UniqueFd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    qv::SpawnOptions so;
    // A file is not a terminal, so raw mode stays off, and the first read of 0 bytes ends the
    // relaying of input.
    so.in = qv::Stdio::from_fd(in.get());
    so.out = qv::Stdio::pipe();
    so.err = qv::Stdio::pipe();
    so.cwd = s.work;
    so.env = s.environment();
    so.new_session = true;
    qv::RunResult r;
    ASSERT_TRUE(qv::run(s.argv({"--agent", "t", "-r", "r", "--tui", "--session-id", "file", "--image",
                                agent_image(), "-p", "then this"}),
                        so, {}, &r, nullptr, 60000));
    ASSERT_FALSE(r.timed_out);
    // The file's second line came through the container's terminal as typed input, not as part of
    // the prompt.
    EXPECT_TRUE(contains(r.out, "tui-input:relayed line"))
        << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    auto got = s.recorded("file");
    ASSERT_TRUE(got);
    // The prompt has the whole first line, a blank line and the -p text, and nothing of the
    // relayed line.
    EXPECT_EQ(got->back(), head + "\n\nthen this");
    EXPECT_EQ(r.status.code(), 0);
}

}  // namespace
}  // namespace sdk::e2e
