// quelvane-mcp end to end against real MCP servers from npm (the filesystem
// server on a temporary folder, the everything server), driven through the
// MCP test client on the MCP SDK as mcp-cli on PATH. Every JSON output is
// read with jq.
#include <dirent.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/jq.hpp"
#include "testing/mcp_servers.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::Invocation;
using qv::testing::jq;
using qv::testing::McpServers;
using qv::testing::Outcome;
using qv::testing::TempProject;

// Spelled out in raw bytes instead of using the constants of messages.hpp, so a change to the
// printed head makes the comparisons fail.
const std::string kErr = "\033[31merror\033[0m: ";

// The processes whose command line is exactly argv.
std::vector<int> processes_running(const std::vector<std::string>& argv) {
    // /proc/<pid>/cmdline holds each argument followed by a NUL byte, so the wanted text is built
    // the same way: {"sleep", "921.5"} becomes "sleep\0921.5\0". Comparing the whole text keeps a
    // longer command line with the same beginning from matching.
    std::string want;
    for (const auto& a : argv) want += a + '\0';
    std::vector<int> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        // Process directories are named by number alone; entries such as "self" or "meminfo" are
        // passed over, which also keeps std::stoi from throwing.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process can end between the directory listing and this read. The result is then empty
        // and the entry is skipped.
        auto cmdline = qv::read_file(entry.path().string() + "/cmdline");
        if (cmdline && *cmdline == want && !qv::testing::process_gone(std::stoi(name)))
            found.push_back(std::stoi(name));
    }
    return found;
}

// Gives each test its own project with a home, a working folder, a bin folder for the client and a
// folder for the filesystem server. A test calls config() first, then mcp(); offered() comes after
// an mcp() run, because it reads the server file that such a run generates.
class RealServers : public ::testing::Test {
  protected:
    // The folders are made through p, so p has to be declared before the four strings: members are
    // initialised in declaration order, whatever the order written here.
    RealServers()
        : home(p.mkdir("home")), work(p.mkdir("work")), bin(p.mkdir("bin")), files(p.mkdir("files")) {}

    void SetUp() override {
        // Leaves SetUp before anything is written, and the test body does not run. A reason to
        // skip is reported as skipped, while a missing piece of the setup on the next line is a
        // failure.
        if (std::string why = McpServers::skip_reason(); !why.empty()) GTEST_SKIP() << why;
        if (std::string what = McpServers::setup_missing(); !what.empty()) FAIL() << what;
        McpServers::put_client(bin);
        p.write("files/notes.txt", "first line\nsecond line\n");
        p.mkdir("files/sub");
    }

    // The two servers (and any more definitions) as quelvane-env.txt has them.
    void config(const std::string& more = "") {
        // Arguments follow the second colon, separated by commas; the filesystem server receives
        // the files folder as its last one. The order files, every matters, since the list and
        // discover checks expect it. Text in more must bring its own line ends.
        p.write("work/.quelvane/quelvane-env.txt",
                "MCP_SERVER=files:node:" + McpServers::server_script("filesystem") + "," + files + "\n" +
                    "MCP_SERVER=every:node:" + McpServers::server_script("everything") + ",stdio\n" + more);
    }
    std::string server_file() const { return home + "/.quelvane/mcp_servers.json"; }

    Outcome mcp(std::vector<std::string> args, const std::string& input = "",
                std::map<std::string, std::optional<std::string>> env = {}) {
        Invocation how;
        how.args = std::move(args);
        how.cwd = work;
        how.input = input;
        how.timeout_ms = 180000;
        how.env = {{"HOME", home},
                   {"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"},
                   {"MCP_CLI_URL", std::nullopt},
                   {"MCP_CLI_SHA256", std::nullopt},
                   {"MCP_FILE", std::nullopt},
                   {"MCP_TIMEOUT", std::nullopt}};
        // Applied after the defaults, so a test's own value replaces the one above, as with
        // MCP_TIMEOUT in the test of failing servers.
        for (auto& [k, v] : env) how.env[k] = v;
        return qv::testing::run_bin("quelvane-mcp", how);
    }

    // What the servers offer, asked directly through the client's JSON
    // listing with the server file quelvane-mcp generated.
    std::string offered() {
        // Runs the client without quelvane-mcp in between, which gives the tests an independent
        // answer to compare with. It still depends on the generated server file.
        Invocation how;
        how.args = {"-c", server_file(), "--json"};
        how.cwd = work;
        how.timeout_ms = 180000;
        how.env = {{"HOME", home}};
        Outcome o = qv::testing::run_bin(bin + "/mcp-cli", how);
        EXPECT_EQ(o.status, 0) << o.err;
        return o.out;
    }

    TempProject p;
    std::string home, work, bin, files;
};

TEST_F(RealServers, ListAndDiscoverShowWhatTheServersOffer) {
    config();
    Outcome o = mcp({"list", "--json"});
    EXPECT_EQ(jq(o.out, "[.[].name] | join(\",\")"), "files,every");
    // Index 1 is the second definition. The arguments come back as the one comma-separated string
    // of the configuration, not as an array.
    EXPECT_EQ(jq(o.out, ".[1].args"), McpServers::server_script("everything") + ",stdio");

    o = mcp({"discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::string truth = offered();
    // Both answers are joined into one document so that jq compares parsed values; differences in
    // spacing or key order do not matter.
    std::string both = "{\"ours\":" + o.out + ",\"offered\":" + truth + "}";
    // Every tool of both servers, by the agent's names, in the servers' order.
    EXPECT_EQ(jq(both,
                 "[.ours[].name] == [.offered | to_entries[] | .key as $s | .value.tools[] | "
                 "\"mcp__\\($s)__\\(.name)\"]"),
              "true");
    EXPECT_GE(jq(both, ".offered.files.tools | length"), "10");
    // Each with the schema and the description the server gave it.
    EXPECT_EQ(jq(both,
                 "[.ours[] as $t | .offered[$t.server].tools[] | select(.name == $t.tool) | "
                 "(.inputSchema == $t.input_schema) and "
                 "((.description // \"\") | gsub(\"\\\\s+\"; \" \") | ltrimstr(\" \") | rtrimstr(\" \")) "
                 "== $t.description] | all"),
              "true");
    // The everything server's instructions are no tool.
    EXPECT_EQ(jq(both, ".offered.every.instructions | length > 0"), "true");
    // The check before this one shows that the server does send instructions, so a count of zero
    // means they were kept out of the tool list and were not simply absent.
    EXPECT_EQ(jq(o.out, "[.[] | select(.tool | test(\"Instructions\"))] | length"), "0");

    o = mcp({"discover"});
    EXPECT_EQ(o.status, 0) << o.err;
    // The expected number is taken from the JSON run above, so a server release with more tools
    // does not break the test.
    EXPECT_NE(
        o.out.find(qv::strprintf("\033[1m%s tools discovered\033[0m", jq(both, ".ours | length").c_str())),
        std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find("\033[1mevery\033[0m\n"), std::string::npos);
}

TEST_F(RealServers, InfoAndTest) {
    config();
    // This run also generates the server file that offered() reads two lines below, so the order
    // cannot be swapped.
    Outcome o = mcp({"info", "files", "read_text_file", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    std::string truth = offered();
    EXPECT_EQ(jq("{\"ours\":" + o.out + ",\"offered\":" + truth + "}",
                 ".ours.input_schema == (.offered.files.tools[] | select(.name == \"read_text_file\") | "
                 ".inputSchema)"),
              "true");
    // Without --json the schema follows a coloured title. The comparison stops at its opening
    // brace, as the content was already checked in JSON form.
    o = mcp({"info", "every", "get-sum"});
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(qv::starts_with(
        o.out, "\033[1mevery\033[0m / \033[36mget-sum\033[0m\n\n\033[1mInput Schema:\033[0m\n{"))
        << o.out;

    // The instructions line is neither counted nor tried.
    o = mcp({"test", "every"});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    std::string count = jq(truth, ".every.tools | length");
    // No patterns are configured here, so the first tool the server offers is also the one the
    // test command picks for its schema fetch.
    std::string first = jq(truth, ".every.tools[0].name");
    EXPECT_EQ(o.out, "Testing \033[1mevery\033[0m (node " + McpServers::server_script("everything") +
                         ",stdio) ...\n  \033[32m✓ Server reachable\033[0m\n  \033[32m✓ " + count +
                         " tools available\033[0m\n  \033[32m✓ Schema fetch works (tested: " + first +
                         ")\033[0m\n");
    o = mcp({"test", "nope"});
    EXPECT_EQ(o.status, 1);
    // The name is refused before the "Testing" heading is printed, which is why standard output
    // stays empty.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kErr + "no server 'nope' configured\n");
}

TEST_F(RealServers, CallWithInputFromTheArgumentAndFromStandardInput) {
    config();
    std::string notes = files + "/notes.txt";
    Outcome o = mcp({"call", "files", "read_text_file", "{\"path\":\"" + notes + "\"}", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jq(o.out, ".is_error"), "false");
    // Two passes of jq: the inner one takes the string out of "output", the outer one reads that
    // string as the tool's own JSON answer.
    EXPECT_EQ(jq(jq(o.out, ".output"), ".content[0].text"), "first line\nsecond line\n");

    // Piped input; the tool writes a real file.
    std::string made = files + "/sub/made.txt";
    // There is no JSON argument after the tool name, so the input is taken from standard input.
    // The newline at its end, as echo would write it, must do no harm.
    o = mcp({"call", "files", "write_file"}, "{\"path\":\"" + made + "\",\"content\":\"from stdin\"}\n");
    ASSERT_EQ(o.status, 0) << o.err;
    // A missing file becomes an empty string, so the test fails with a readable comparison.
    EXPECT_EQ(qv::read_file(made).value_or(""), "from stdin");
    EXPECT_NE(jq(o.out, ".content[0].text").find("Successfully wrote"), std::string::npos) << o.out;

    // 2 + 40 = 42 is searched for within the text, since the server wraps the sum in a sentence.
    o = mcp({"call", "every", "get-sum", "{\"a\":2,\"b\":40}"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(jq(o.out, ".content[0].text").find("42"), std::string::npos) << o.out;
}

TEST_F(RealServers, AToolResultThatIsAnErrorEndsWithStatusOne) {
    config();
    // Outside the server's folder: the tool answers with an error result.
    Outcome o = mcp({"call", "files", "list_directory", "{\"path\":\"/\"}"});
    EXPECT_EQ(o.status, 1);
    // The tool did answer, so its error goes to standard output as the result, and the exit status
    // alone tells a script that the call failed.
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(jq(o.out, ".isError"), "true");
    EXPECT_NE(jq(o.out, ".content[0].text").find("Access denied"), std::string::npos) << o.out;
    o = mcp({"call", "every", "no-such-tool", "--json"});
    EXPECT_EQ(o.status, 1);
    // Two flags are involved: is_error belongs to the wrapper of quelvane-mcp, isError in the next
    // check to the tool's answer inside "output". Both must report the failure.
    EXPECT_EQ(jq(o.out, ".is_error"), "true");
    EXPECT_EQ(jq(jq(o.out, ".output"), ".isError"), "true");
    // The same server's good answer is still a success.
    o = mcp({"call", "files", "list_directory", "{\"path\":\"" + files + "\"}"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(jq(o.out, ".content[0].text").find("[FILE] notes.txt"), std::string::npos) << o.out;
}

TEST_F(RealServers, AllowAndDenyHoldInEveryCommand) {
    // A semicolon separates servers and a comma separates the patterns of one server. write_file
    // matches files:* and also write_*, and is refused below, so a deny pattern outweighs an allow
    // pattern.
    config("MCP_ALLOW=files:*;every:echo,get-*\nMCP_DENY=files:write_*,edit_*\n");
    Outcome o = mcp({"discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jq(o.out,
                 "[.[] | select(.server == \"files\") | .tool] | map(select(test(\"^(write|edit)_\"))) | "
                 "length"),
              "0");
    // Guards the check above, which would also find zero write or edit tools if the files server
    // had returned nothing.
    EXPECT_EQ(jq(o.out, "[.[] | select(.server == \"files\")] | length > 5"), "true");
    EXPECT_EQ(jq(o.out,
                 "[.[] | select(.server == \"every\") | .tool] | all(. == \"echo\" or startswith(\"get-\"))"),
              "true");

    std::string made = files + "/denied.txt";
    std::string input = "{\"path\":\"" + made + "\",\"content\":\"x\"}";
    o = mcp({"call", "files", "write_file", input});
    EXPECT_EQ(o.status, 1);
    // This tool is refused by a deny pattern, the next one because no allow pattern of its server
    // matches. Both give the same line, without the coloured error head.
    EXPECT_EQ(o.err, "Error: tool 'files:write_file' is not allowed by MCP_ALLOW/MCP_DENY\n");
    o = mcp({"info", "every", "toggle-simulated-logging"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: tool 'every:toggle-simulated-logging' is not allowed by MCP_ALLOW/MCP_DENY\n");
    o = mcp({"test", "every"});
    EXPECT_EQ(o.status, 0) << o.out;
    // The expected count comes from applying the same two patterns, echo and get-*, to the
    // client's listing with jq, so it follows the server's real tool set.
    EXPECT_NE(
        o.out.find(qv::strprintf("✓ %s tools available", jq(offered(),
                                                            "[.every.tools[].name | select(. == \"echo\" or "
                                                            "startswith(\"get-\"))] | length")
                                                             .c_str())),
        std::string::npos)
        << o.out;

    // The client honours the patterns of the file quelvane-mcp wrote, so a
    // direct call with that file is held by them as well.
    Invocation how;
    // Calls the client directly with the same input that was refused above.
    how.args = {"-c", server_file(), "call", "files", "write_file", input};
    how.cwd = work;
    how.env = {{"HOME", home}};
    Outcome direct = qv::testing::run_bin(bin + "/mcp-cli", how);
    EXPECT_EQ(direct.status, 1);
    EXPECT_NE(direct.err.find("not allowed"), std::string::npos) << direct.err;
    // Covers both attempts, since they used the same path: neither the refused command nor the
    // direct call may have created the file.
    EXPECT_FALSE(fs::exists(made));
}

TEST_F(RealServers, AServerThatFailsToStartOrHangsIsReported) {
    // A hung server: a program that never answers. Its command line is
    // unique to this run, so what is left of it can be looked for.
    std::string hang_for = std::to_string(600 + ::getpid() % 1000) + ".5";
    // Two different failures: broken cannot be started at all and fails at once, while hung starts
    // but never speaks the protocol and runs into the time limit.
    config("MCP_SERVER=broken:/nonexistent/server\nMCP_SERVER=hung:sleep:" + hang_for + "\n");
    // Long enough for the working servers to start on a loaded machine.
    std::map<std::string, std::optional<std::string>> quick{{"MCP_TIMEOUT", "8"}};

    Outcome o = mcp({"discover", "--json"}, "", quick);
    // One failing server is enough for status 1, although the tools of the others are still
    // printed.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kErr + "server 'broken' failed: spawn /nonexistent/server ENOENT\n" + kErr +
                         "server 'hung' failed: timed out after 8 s\n");
    // The working servers' tools are still there.
    EXPECT_EQ(jq(o.out, "[.[].server] | unique | join(\",\")"), "every,files");

    static const struct {
        const char* server;
        const char* why;
    } cases[] = {
        {"broken", "spawn /nonexistent/server ENOENT"},
        {"hung", "timed out after 8 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        o = mcp({"test", c.server}, "", quick);
        EXPECT_EQ(o.status, 1);
        // Only the end is compared, because the heading with the server's command comes before it.
        EXPECT_TRUE(qv::ends_with(o.out, qv::strprintf("  \033[31m✗ Server failed: %s\033[0m\n", c.why)))
            << o.out;
        // The tool name does not have to exist: the server fails before a tool could be looked up,
        // so there is no result for standard output.
        o = mcp({"call", c.server, "anything", "{}"}, "", quick);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        // The reason reaches the user through the client's standard error, hence the "mcp-cli: "
        // in front and a wording that differs from the discover message.
        EXPECT_EQ(o.err, kErr + qv::strprintf("mcp-cli: server '%s': %s\n", c.server, c.why));
    }
    // Looks for leftovers of the discover, test and call runs together, as they share one sleep
    // command line. It polls for up to 30 s because a stopped process may take a moment to
    // disappear.
    EXPECT_TRUE(qv::testing::wait_until(
        [&] {
            return processes_running({"sleep", hang_for}).empty();
        },
        std::chrono::seconds(30)));
}

}  // namespace
