// quelvane-mcp end to end: the built program in a temporary home and working
// directory, real configuration files, the mcp-cli stand-in installed as
// ~/.quelvane/bin/mcp-cli, real curl against a local HTTP server, and jq to
// read every JSON output.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/http_file_server.hpp"
#include "testing/jq.hpp"
#include "testing/mcp_cli_standin.hpp"
#include "testing/pty_child.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::Invocation;
using qv::testing::jq;
using qv::testing::McpCliStandin;
using qv::testing::Outcome;
using qv::testing::TempProject;

// The coloured word that starts an error line; expected texts are built from it so that they can
// be compared byte for byte.
const std::string kErr = "\033[31merror\033[0m: ";
// Where the programs the tests need are, and no mcp-cli of the machine's.
const std::string kPath = "/usr/local/bin:/usr/bin:/bin";

// Gives the permission bits in octal as text, for example "755". A path that cannot be looked up
// gives "missing", so a failed comparison tells the two cases apart.
std::string mode_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return "missing";
    char buf[8];
    std::snprintf(buf, sizeof buf, "%o", st.st_mode & 07777);
    return buf;
}

class McpE2E : public ::testing::Test {
protected:
    McpE2E() : home(p.mkdir("home")), work(p.mkdir("work")), tmp(p.mkdir("tmp")), cli(p / "standin") {}

    // Left to each test instead of the constructor, because the download and PATH tests need a
    // home folder without mcp-cli in it.
    void install() { cli.install(home); }
    void config(const std::string& text) { p.write("work/.quelvane/quelvane-env.txt", text); }
    std::string cli_path() const { return home + "/.quelvane/bin/mcp-cli"; }
    std::string unavailable() const {
        return kErr + "mcp-cli not available: it is neither " + cli_path() +
               " nor on PATH. Install it in one of these places, or set MCP_CLI_URL and MCP_CLI_SHA256 to "
               "have "
               "it downloaded.\n";
    }
    std::string server_file() const { return home + "/.quelvane/mcp_servers.json"; }

    // Runs the built program once in the work folder with the given arguments and standard input.
    // The MCP variables listed with no value are taken out of the environment, so settings of the
    // machine running the tests cannot change a result.
    Outcome mcp(std::vector<std::string> args, const std::string& input = "",
                std::map<std::string, std::optional<std::string>> env = {}) {
        Invocation how;
        how.args = std::move(args);
        how.cwd = work;
        how.input = input;
        how.env = {{"HOME", home},
                   {"PATH", kPath},
                   {"TMPDIR", tmp},
                   {cli.env().first, cli.env().second},
                   {"MCP_CLI_URL", std::nullopt},
                   {"MCP_CLI_SHA256", std::nullopt},
                   {"MCP_FILE", std::nullopt}};
        // Laid over the defaults last, so a test can replace PATH or TMPDIR or give one of the
        // cleared variables a value.
        for (auto& [k, v] : env) how.env[k] = v;
        return qv::testing::run_bin("quelvane-mcp", how);
    }

    // Has to stay the first member: home, work, tmp and cli are built from it, and members are
    // initialised in the order they are declared in, whatever the constructor's list says.
    TempProject p;
    std::string home, work, tmp;
    McpCliStandin cli;
};

// ---- command line -------------------------------------------------------

TEST_F(McpE2E, CommandLineErrorsAndHelp) {
    // Help wins even when an unknown word follows it. When there are only options and no command,
    // the first of them is named as the unknown command, but an option that lacks its value, such
    // as --mcp-file after --json, is named itself.
    static const struct {
        std::vector<std::string> args;
        std::string err_head;  // the error line before the usage text, if any
        bool usage;
        int status;
    } cases[] = {
        {{}, "", true, 1},
        {{"-h"}, "", true, 0},
        {{"--json", "--help", "bogus"}, "", true, 0},
        {{"--json"}, kErr + "unknown command: --json\n", true, 1},
        {{"-v", "--json"}, "\033[2minfo\033[0m: loaded 0 servers, 0 allow, 0 deny\n" + kErr + "unknown command: -v\n",
         true, 1},
        {{"--config"}, kErr + "unknown command: --config\n", true, 1},
        {{"--json", "--mcp-file"}, kErr + "unknown command: --mcp-file\n", true, 1},
        {{"frobnicate", "x"}, kErr + "unknown command: frobnicate\n", true, 1},
        {{"call", "srv"}, kErr + "usage: quelvane-mcp call <server> <tool> [json]\n", false, 1},
        {{"info", "srv"}, kErr + "usage: quelvane-mcp info <server> <tool>\n", false, 1},
        {{"test"}, kErr + "usage: quelvane-mcp test <server>\n", false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome o = mcp(c.args);
        EXPECT_EQ(o.status, c.status);
        // The usage text goes to standard error even when it was asked for with -h, so standard
        // output stays empty in all these cases.
        EXPECT_EQ(o.out, "");
        // This has to be an ASSERT: substr below throws when the text is shorter than the expected
        // head.
        ASSERT_TRUE(qv::starts_with(o.err, c.err_head)) << o.err;
        std::string rest = o.err.substr(c.err_head.size());
        if (c.usage) {
            EXPECT_TRUE(qv::starts_with(rest, "\033[1mquelvane-mcp\033[0m — MCP (Model Context Protocol) tool management\n\n"
                                              "\033[1mUsage:\033[0m\n"))
                << rest;
            EXPECT_TRUE(qv::ends_with(rest, "\033[1mRuntime:\033[0m mcp-cli (auto-downloaded to ~/.quelvane/bin/)\n"
                                            "Version: 2026-02-14-0656\n"))
                << rest;
        } else {
            EXPECT_EQ(rest, "");
        }
    }
    Outcome v = mcp({"--version"});
    EXPECT_EQ(v.out, "quelvane-mcp 2026-02-14-0656\n");
    EXPECT_EQ(v.status, 0);
    EXPECT_TRUE(cli.calls().empty());
}

// ---- configuration and list ---------------------------------------------

TEST_F(McpE2E, FirstConfigurationFoundWinsAndListShowsIt) {
    // The program beside its own quelvane-env.txt, in a folder of its own.
    std::string prog_dir = p.mkdir("prog");
    // One of the places searched is the folder of the program itself, so the program is copied
    // into a folder where the test can put a configuration file beside it.
    fs::copy_file(qv::testing::bin_path("quelvane-mcp"), prog_dir + "/quelvane-mcp");
    p.write("prog/quelvane-env.txt", "MCP_SERVER=beside:cmd-b\n");
    p.write("home/.quelvane/quelvane-env.txt", "MCP_SERVER=home:cmd-h\n");
    config("MCP_SERVER=project:cmd-p:-y,pkg\n");
    // The fixture's mcp helper runs the program from where it was built, so this one starts the
    // copy instead. It is called again after each removal below.
    auto list = [&] {
        Invocation how;
        how.args = {"-v", "list"};
        how.cwd = work;
        how.env = {{"HOME", home}, {"MCP_FILE", std::nullopt}};
        return qv::testing::run_bin(prog_dir + "/quelvane-mcp", how);
    };
    const std::string info = "\033[2minfo\033[0m: ";
    Outcome o = list();
    // All three files exist at first and the project's wins. Each removal then uncovers the next
    // place: the home folder, then the program's own folder. The servers are never merged, since
    // the count stays at 1.
    EXPECT_EQ(o.out, "\033[1mMCP Servers\033[0m (1)\n\n  \033[36mproject\033[0m  \033[2mcmd-p -y,pkg\033[0m\n");
    EXPECT_EQ(o.err, info + "config: .quelvane/quelvane-env.txt\n" + info + "loaded 1 servers, 0 allow, 0 deny\n");
    fs::remove(work + "/.quelvane/quelvane-env.txt");
    o = list();
    EXPECT_EQ(o.out, "\033[1mMCP Servers\033[0m (1)\n\n  \033[36mhome\033[0m  \033[2mcmd-h\033[0m\n");
    EXPECT_EQ(o.err, info + "config: " + home + "/.quelvane/quelvane-env.txt\n" + info +
                         "loaded 1 servers, 0 allow, 0 deny\n");
    fs::remove(home + "/.quelvane/quelvane-env.txt");
    o = list();
    EXPECT_EQ(o.out, "\033[1mMCP Servers\033[0m (1)\n\n  \033[36mbeside\033[0m  \033[2mcmd-b\033[0m\n");
    EXPECT_EQ(o.err, info + "config: " + prog_dir + "/quelvane-env.txt\n" + info + "loaded 1 servers, 0 allow, 0 deny\n");
    EXPECT_EQ(o.status, 0);
}

TEST_F(McpE2E, ListWithoutServersAndAsJson) {
    Outcome o = mcp({"list"});
    EXPECT_EQ(o.out, "No MCP servers configured.\nAdd to quelvane-env.txt: MCP_SERVER=name:command:args\n");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // An empty result is still a JSON array, and the hint for people is left out.
    o = mcp({"list", "--json"});
    EXPECT_EQ(o.out, "[]\n");

    // Names and commands with quotes, backslashes and control characters,
    // from a file saved with carriage returns.
    config("MCP_SERVER=q\"uote:c\\md\t1:a\x01,b\r\nMCP_SERVER=plain:npx\r\n");
    // The extra word "x" is ignored and --json is still found after it.
    o = mcp({"list", "x", "--json"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "[{\"name\":\"q\\\"uote\",\"command\":\"c\\\\md\\t1\",\"args\":\"a\\u0001,b\"},"
              "{\"name\":\"plain\",\"command\":\"npx\",\"args\":\"\"}]\n");
    // Reading the values back with jq shows that the escapes decode to the same bytes that stood
    // in the configuration file.
    EXPECT_EQ(jq(o.out, ".[0].name"), "q\"uote");
    EXPECT_EQ(jq(o.out, ".[0].command"), "c\\md\t1");
    EXPECT_EQ(jq(o.out, ".[0].args"), "a\x01,b");
    EXPECT_EQ(jq(o.out, "length"), "2");
    EXPECT_TRUE(cli.calls().empty());  // list never runs mcp-cli
}

TEST_F(McpE2E, McpFileFromOptionFileOrEnvironment) {
    p.write("a.mcp", "from_option=cmd-a\n");
    p.write("b.mcp", "from_config=cmd-b\n");
    p.write("c.mcp", "from_env=cmd-c X__1, --flag (bool)\n");
    // One server is defined directly and one comes from the .mcp file, so each result below shows
    // by its second name which .mcp file was read.
    config("MCP_FILE=" + (p / "b.mcp") + "\nMCP_SERVER=direct:cmd\n");
    // Appends the list command after the given options and reduces the output to the server names
    // joined with commas.
    auto names = [&](std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
        args.push_back("list");
        args.push_back("--json");
        return jq(mcp(args, "", env).out, "[.[].name] | join(\",\")");
    };
    // The option wins over the path in the configuration file, which would have given from_config.
    EXPECT_EQ(names({"--mcp-file", p / "a.mcp"}), "direct,from_option");
    EXPECT_EQ(names({}), "direct,from_config");
    EXPECT_EQ(names({}, {{"MCP_FILE", p / "c.mcp"}}), "direct,from_config");  // the file's path comes first
    config("MCP_SERVER=direct:cmd\n");
    EXPECT_EQ(names({}, {{"MCP_FILE", p / "c.mcp"}}), "direct,from_env");
    // Of the definition "cmd-c X__1, --flag (bool)" the command and --flag are kept, while X__1
    // and the word in parentheses are dropped.
    EXPECT_EQ(mcp({"list", "--json"}, "", {{"MCP_FILE", p / "c.mcp"}}).out,
              "[{\"name\":\"direct\",\"command\":\"cmd\",\"args\":\"\"},"
              "{\"name\":\"from_env\",\"command\":\"cmd-c\",\"args\":\"--flag\"}]\n");

    // A .mcp file that cannot be opened gives an error line, but the command goes on with the
    // servers it has and ends with 0.
    Outcome o = mcp({"--mcp-file", p / "missing.mcp", "list", "--json"});
    EXPECT_EQ(o.err, kErr + "cannot open .mcp file: " + (p / "missing.mcp") + ": No such file or directory\n");
    EXPECT_EQ(o.out, "[{\"name\":\"direct\",\"command\":\"cmd\",\"args\":\"\"}]\n");
    EXPECT_EQ(o.status, 0);
}

TEST_F(McpE2E, SixteenServersAndSixtyFourPatternsAtMost) {
    std::string text;
    // Ten servers here and ten from the .mcp file make 20, of which 16 are kept, so the last one
    // is s16, the sixth of the .mcp file.
    for (int i = 1; i <= 10; ++i) text += "MCP_SERVER=s" + std::to_string(i) + ":cmd\n";
    std::string mcp_file;
    for (int i = 11; i <= 20; ++i) mcp_file += "s" + std::to_string(i) + "=cmd\n";
    p.write("more.mcp", mcp_file);
    text += "MCP_FILE=" + (p / "more.mcp") + "\n";
    std::string allow = "MCP_ALLOW=s1:";
    // Each allow line holds 40 patterns, 80 in all, of which 64 are kept: 40 from the first line
    // and 24 from the second. The last one is therefore a24. Were the comma at the end of a line
    // counted as a pattern, it would be a23.
    for (int i = 1; i <= 40; ++i) allow += "a" + std::to_string(i) + ",";
    text += allow + "\n" + allow + "\nMCP_DENY=*:d1,d2\n";
    config(text);
    Outcome o = mcp({"-v", "list", "--json"});
    EXPECT_EQ(jq(o.out, "length"), "16");
    EXPECT_EQ(jq(o.out, ".[15].name"), "s16");
    EXPECT_NE(o.err.find("info\033[0m: loaded 16 servers, 64 allow, 2 deny\n"), std::string::npos) << o.err;

    // The 64 allow entries all reach the generated file for their server.
    install();
    // The listing has to name something, because a listing without output counts as a failed
    // discovery. The tool a1 is one that the allow entries for s1 let through.
    cli.reply("list", "s1\n  - a1\n");
    ASSERT_EQ(mcp({"discover", "--json"}).status, 0);
    std::string file = qv::read_file(server_file()).value_or("");
    EXPECT_EQ(jq(file, ".mcpServers | length"), "16");
    EXPECT_EQ(jq(file, ".mcpServers.s1.allowedTools | length"), "64");
    EXPECT_EQ(jq(file, ".mcpServers.s1.allowedTools[63]"), "a24");
    EXPECT_EQ(jq(file, ".mcpServers.s2 | has(\"allowedTools\")"), "false");
}

// ---- the mcp-cli runtime -------------------------------------------------

std::string sha256_of(const std::string& path) {
    // sha256sum prints 64 hex digits, then blanks and the file name, so the digest is the first 64
    // characters. It puts a backslash in front when the file name holds a backslash or a line
    // feed, so this helper needs a plain path. An empty result means the command failed.
    auto digest = qv::command_output({"sha256sum", path});
    return digest && digest->size() > 64 ? digest->substr(0, 64) : std::string();
}

TEST_F(McpE2E, DownloadsMcpCliWithCurl) {
    p.mkdir("www");
    fs::copy_file(McpCliStandin::program(), p / "www/mcp-cli");
    qv::testing::HttpFileServer server(p / "www");
    config("MCP_SERVER=files:npx\nMCP_CLI_URL=" + server.url("/mcp-cli") +
           "\nMCP_CLI_SHA256=" + sha256_of(McpCliStandin::program()) + "\n");
    cli.reply("list", "files\n  - read_file - Read\n");

    // The digest is the file's, whatever its path: a backslash or a line
    // feed in the home folder's name changes nothing.
    for (std::string name : {"plain", "ba\\ck\nslash"}) {
        SCOPED_TRACE(name);
        // Changing the member moves the whole fixture: the mcp helper and cli_path both use home,
        // so the second round starts without an installed mcp-cli.
        home = p.mkdir(name);
        p.mkdir(name + "/.quelvane");
        std::size_t asked = server.requests().size();
        std::size_t ran = cli.calls().size();
        Outcome o = mcp({"discover", "--json"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "\033[2mDownloading mcp-cli...\033[0m\n\033[32m✓ mcp-cli installed: " + cli_path() +
                             "\033[0m\n");
        EXPECT_EQ(jq(o.out, ".[0].name"), "mcp__files__read_file");
        EXPECT_EQ(mode_of(cli_path()), "755");
        // The ASSERT guards the call of back on the next line, which needs at least one request.
        ASSERT_EQ(server.requests().size(), asked + 1);
        EXPECT_EQ(server.requests().back(), "GET /mcp-cli HTTP/1.1");
        // The downloaded program did the work: the listing, the whole-server
        // schemas (which the stand-in refuses) and the one schema.
        EXPECT_EQ(cli.calls().size(), ran + 3);

        // Once installed it is used as it is.
        o = mcp({"discover", "--json"});
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(server.requests().size(), asked + 1);
        // Counts the entries of the bin folder: the one program and no leftover from the download.
        EXPECT_EQ(std::distance(fs::directory_iterator(home + "/.quelvane/bin"), fs::directory_iterator()),
                  1);
    }
}

TEST_F(McpE2E, McpCliOnPathIsUsedBeforeAnyDownload) {
    p.mkdir("www");
    // The served folder stays empty and the digest below fits no particular file. A download
    // attempt would show up as a request, and the tests expect none.
    qv::testing::HttpFileServer server(p / "www");
    std::string bin = p.mkdir("bin");
    fs::copy_file(McpCliStandin::program(), bin + "/mcp-cli");
    config("MCP_SERVER=files:npx\nMCP_CLI_URL=" + server.url("/mcp-cli") +
           "\nMCP_CLI_SHA256=" + std::string(64, 'a') + "\n");
    // The listing names a server without tools, so there is no schema to fetch and the listing is
    // the one call of the first run.
    cli.reply("list", "files\n");
    const std::string found = "\033[2minfo\033[0m: mcp-cli found: ";
    Outcome o = mcp({"-v", "discover"}, "", {{"PATH", bin + ":" + kPath}});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find(found + bin + "/mcp-cli\n"), std::string::npos) << o.err;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(cli.calls().size(), 1u);
    // One installed for quelvane comes first.
    install();
    // PATH still holds the other copy, so the path in the info line is what shows that the
    // installed one was chosen.
    o = mcp({"-v", "discover"}, "", {{"PATH", bin + ":" + kPath}});
    EXPECT_NE(o.err.find(found + cli_path() + "\n"), std::string::npos) << o.err;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(McpE2E, DownloadFailuresLeaveNothingBehind) {
    p.mkdir("www");
    qv::testing::HttpFileServer server(p / "www");
    // Nothing listens on this port, so curl fails to connect; the 404 case covers a server that
    // answers but has no such file.
    int down_port = qv::testing::free_loopback_port();
    static const struct {
        const char* name;
        bool url_set;
        std::string path;
        std::string curl_error;  // start of the captured curl output
    } cases[] = {
        {"404", true, "/missing", "curl: (22) The requested URL returned error: 404"},
        {"down", true, "", "curl: (7) Failed to connect to 127.0.0.1 port"},
        {"no address", false, "", ""},
        {"no checksum", true, "/mcp-cli", ""},
    };
    p.mkdir("home/.quelvane");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty path selects the port nobody listens on. The case without an address has an
        // empty path too, but there the variable is not passed on at all.
        std::string url = c.path.empty() ? "http://127.0.0.1:" + std::to_string(down_port) + "/mcp-cli"
                                         : server.url(c.path);
        config("MCP_SERVER=files:npx\n");
        bool checksum = std::string(c.name) != "no checksum";
        std::size_t asked_before = server.requests().size();
        Outcome o = mcp({"discover"}, "",
                        {{"MCP_CLI_URL", c.url_set ? std::optional(url) : std::nullopt},
                         {"MCP_CLI_SHA256", checksum ? std::optional(std::string(64, 'a')) : std::nullopt}});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        if (!checksum) {
            // Refused before anything is fetched.
            EXPECT_EQ(o.err, kErr +
                                 "MCP_CLI_SHA256 not configured: mcp-cli is downloaded only with the SHA-256 "
                                 "digest to check it against\n" +
                                 unavailable());
            EXPECT_EQ(server.requests().size(), asked_before);
        } else if (c.url_set) {
            std::string head = "\033[2mDownloading mcp-cli...\033[0m\n" + kErr + "failed to download mcp-cli: ";
            ASSERT_TRUE(qv::starts_with(o.err, head + c.curl_error)) << o.err;
            EXPECT_TRUE(qv::ends_with(o.err, "\n" + unavailable())) << o.err;
            // Three line feeds stand for the progress line, the download error and the closing
            // advice, so curl's own message may take up one line and no more.
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 3) << o.err;
        } else {
            EXPECT_EQ(o.err, kErr + "MCP_CLI_URL not configured (set in quelvane-env.txt or environment)\n" +
                                 unavailable());
        }
        // Only the (empty) bin folder is there: no partial download.
        EXPECT_TRUE(fs::is_empty(home + "/.quelvane/bin"));
        // The server file is not written either when mcp-cli could not be had.
        EXPECT_TRUE(fs::exists(server_file()) == false);
    }
}

TEST_F(McpE2E, AddressFromTheEnvironmentBeatsTheFileAndChecksumsAreChecked) {
    p.mkdir("www");
    fs::copy_file(McpCliStandin::program(), p / "www/mcp-cli");
    qv::testing::HttpFileServer server(p / "www");
    p.mkdir("home/.quelvane");
    // An empty listing makes the discovery itself fail after a good download. That is why the
    // second run below is judged by its installation message and not by its status.
    cli.reply("list", "");
    // The file points at a path the server does not have, so a download that succeeds must have
    // used the address from the environment.
    config("MCP_SERVER=files:npx\nMCP_CLI_URL=" + server.url("/wrong") + "\n");
    std::string sha = sha256_of(McpCliStandin::program());

    // The download works but its digest differs from the expected one. The message names both
    // digests, and the bin folder must be empty afterwards, so the fetched program is not kept.
    Outcome bad = mcp({"discover"}, "",
                      {{"MCP_CLI_URL", server.url("/mcp-cli")}, {"MCP_CLI_SHA256", std::string(64, '0')}});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "\033[2mDownloading mcp-cli...\033[0m\n" + kErr +
                           "mcp-cli checksum mismatch: expected " + std::string(64, '0') + ", got " + sha +
                           "\n" + unavailable());
    EXPECT_TRUE(fs::is_empty(home + "/.quelvane/bin"));

    // The checksum may come from the configuration file as well.
    config("MCP_SERVER=files:npx\nMCP_CLI_URL=" + server.url("/wrong") + "\nMCP_CLI_SHA256=" + sha + "\n");
    Outcome good = mcp({"discover"}, "", {{"MCP_CLI_URL", server.url("/mcp-cli")}});
    EXPECT_TRUE(qv::starts_with(good.err, "\033[2mDownloading mcp-cli...\033[0m\n\033[32m✓ mcp-cli installed: "))
        << good.err;
    auto seen = server.requests();
    // One request for each run. The second must name the address from the environment although the
    // file still says /wrong.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], "GET /mcp-cli HTTP/1.1");
}

// ---- discover -------------------------------------------------------------

TEST_F(McpE2E, DiscoverWithoutServersTouchesNothing) {
    // No mcp-cli installed and no address: nothing is downloaded or run.
    for (bool json : {false, true}) {
        // Both modes end with 0: people get a sentence and a program gets an empty array.
        Outcome o = mcp(json ? std::vector<std::string>{"discover", "--json"} : std::vector<std::string>{"discover"});
        EXPECT_EQ(o.out, json ? "[]\n" : "No MCP servers configured.\n");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(o.status, 0);
    }
    // Not even the folder for the installed program is created.
    EXPECT_FALSE(fs::exists(home + "/.quelvane"));
}

TEST_F(McpE2E, DiscoverListsToolsForPeopleAndForTheAgent) {
    install();
    config("MCP_SERVER=files:npx:-y,@scope/files\nMCP_SERVER=github:gh-mcp\n");
    // Three kinds of bullet and indentation are mixed. The text on standard error comes with
    // status 0, so it must not show up without -v.
    cli.reply("list",
              "files\n"
              "  - read_file - Read a file\n"
              "  • list_dir\n"
              "github\n"
              "\t* create_issue - Create an issue\n",
              0, "noise on stderr\n");
    cli.reply_info("list_dir", "no schema in this text", 0);
    cli.reply_info("create_issue", "{\"type\":\"object\",\"required\":[\"title\"]}", 3);

    Outcome o = mcp({"discover"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "\033[2mFetching schemas for 3 tools...\033[0m\n");
    // Names are padded to 40 columns so that the descriptions line up.
    auto tool = [](const char* name, const char* desc) {
        return qv::strprintf("  \033[36m•\033[0m %-40s \033[2m%s\033[0m\n", name, desc);
    };
    EXPECT_EQ(o.out, "\n\033[1m3 tools discovered\033[0m\n\n\033[1mfiles\033[0m\n" + tool("read_file", "Read a file") +
                         tool("list_dir", "(no description)") + "\033[1mgithub\033[0m\n" +
                         tool("create_issue", "Create an issue"));

    // The option is accepted before the command as well. In JSON mode the progress line about
    // fetching schemas is left out, so standard error stays empty.
    o = mcp({"--json", "discover"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out,
              "[{\"name\":\"mcp__files__read_file\",\"server\":\"files\",\"tool\":\"read_file\","
              "\"description\":\"Read a file\",\"input_schema\":{\"type\":\"object\",\"properties\":{\"path\":"
              "{\"type\":\"string\"}}}},"
              "{\"name\":\"mcp__files__list_dir\",\"server\":\"files\",\"tool\":\"list_dir\",\"description\":\"\","
              "\"input_schema\":{\"type\":\"object\",\"properties\":{}}},"
              "{\"name\":\"mcp__github__create_issue\",\"server\":\"github\",\"tool\":\"create_issue\","
              "\"description\":\"Create an issue\",\"input_schema\":{\"type\":\"object\",\"properties\":{}}}]\n");
    EXPECT_EQ(jq(o.out, "length"), "3");

    // The generated server file went to mcp-cli with every run: per
    // discovery one listing, one whole-server schema run for each server
    // (which the stand-in refuses, so each tool is asked for in turn,
    // several at once).
    auto calls = cli.calls();
    // Two discoveries of six runs each: one listing, two whole-server runs and three single tools.
    // The second discovery starts at index 6.
    ASSERT_EQ(calls.size(), 12u);
    std::vector<std::string> want_list{"-c", server_file(), "-d"};
    EXPECT_EQ(calls[6].argv, want_list);
    // Runs of one wave go at once and can be recorded in varying order, so they are compared as
    // sets. The waves themselves stay in order, since the server runs have ended before the single
    // ones start; hence the split at index 9.
    std::set<std::vector<std::string>> servers, tools;
    for (std::size_t i = 7; i < 9; ++i) servers.insert(calls[i].argv);
    for (std::size_t i = 9; i < 12; ++i) tools.insert(calls[i].argv);
    const std::vector<std::string> c{"-c", server_file(), "info"};
    auto with = [&](std::vector<std::string> tail) {
        std::vector<std::string> v = c;
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    EXPECT_EQ(servers, (std::set<std::vector<std::string>>{with({"files"}), with({"github"})}));
    EXPECT_EQ(tools,
              (std::set<std::vector<std::string>>{with({"files", "read_file"}), with({"files", "list_dir"}),
                                                  with({"github", "create_issue"})}));
    EXPECT_EQ(calls[6].config, qv::read_file(server_file()).value_or("?"));
    // The configuration's comma-separated arguments have become separate array entries; a server
    // without arguments has an empty array and not a missing one.
    EXPECT_EQ(jq(calls[6].config, ".mcpServers.files.args | join(\" \")"), "-y @scope/files");
    EXPECT_EQ(jq(calls[6].config, ".mcpServers.github.args | length"), "0");
    // Only the owner may read or write the generated file.
    EXPECT_EQ(mode_of(server_file()), "600");
}

TEST_F(McpE2E, DiscoverJsonCarriesAwkwardNamesIntact) {
    install();
    config("MCP_SERVER=se\"rv\\er:cmd\n");
    // The names and the description hold quotes, backslashes, a tab and control characters. They
    // pass through the configuration, the generated file, the shell, the listing and the JSON
    // output, and must come out unchanged.
    std::string server = "se\"rv\\er";
    std::string tool = "to\"ol\\x\x01";
    std::string desc = "say \"hi\" \\ tab\there \x1f end";
    cli.reply("list", server + "\n  - " + tool + " - " + desc + "\n");
    // The schema follows a line of text and has braces inside a string, so its end cannot be found
    // by counting braces alone.
    cli.reply_info(tool, "Schema:\n{\"type\":\"object\",\"description\":\"braces } { inside\"}\n");
    Outcome o = mcp({"discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jq(o.out, ".[0].server"), server);
    EXPECT_EQ(jq(o.out, ".[0].tool"), tool);
    EXPECT_EQ(jq(o.out, ".[0].name"), "mcp__" + server + "__" + tool);
    EXPECT_EQ(jq(o.out, ".[0].description"), desc);
    EXPECT_EQ(jq(o.out, ".[0].input_schema.description"), "braces } { inside");
    // The name read from mcp-cli's output reached it again as the same bytes.
    auto calls = cli.calls();
    // One listing, one whole-server run and one run for the single tool.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-c", server_file(), "info", server}));
    EXPECT_EQ(calls[2].argv, (std::vector<std::string>{"-c", server_file(), "info", server, tool}));
}

TEST_F(McpE2E, DiscoverFailuresInBothModes) {
    install();
    config("MCP_SERVER=files:npx\n");
    // What mcp-cli said on standard error follows as error lines; people
    // also see what it printed.
    static const struct {
        const char* name;
        std::string out;
        // What mcp-cli writes to standard error. Its leading "Error: " is replaced by the
        // program's own coloured prefix and "mcp-cli: ", and blank lines are dropped, so four
        // lines can give a single error line.
        std::string said;
        int status;
        int signal;
        std::string err;
        // What mcp-cli printed before it failed, shown dimmed to people. It is empty when there
        // was no output, and it does not appear in JSON mode.
        std::string dimmed;
    } cases[] = {
        {"no output", "", "", 0, 0, kErr + "mcp-cli discovery failed (exit=0)\n", ""},
        {"no output, failed", "", "Error: cannot read x.json\n\n  \n", 4, 0,
         kErr + "mcp-cli discovery failed (exit=4)\n" + kErr + "mcp-cli: cannot read x.json\n", ""},
        {"output, failed", "files\n  - x\n", "", 2, 0, kErr + "mcp-cli discovery failed (exit=2)\n",
         "\033[2mfiles\n  - x\n\033[0m\n"},
        // The shell reports a killed mcp-cli as 128 + the signal.
        {"killed", "partial\n", "", 0, SIGKILL,
         kErr + "mcp-cli discovery failed (exit=137)\n" + kErr + "mcp-cli: Killed\n",
         "\033[2mpartial\n\033[0m\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cli.dir() + "/list.signal");
        fs::remove(cli.dir() + "/list.err");
        cli.reply("list", c.out, c.status, c.said);
        if (c.signal) cli.die_by_signal("list", c.signal);
        Outcome human = mcp({"discover"});
        EXPECT_EQ(human.status, 1);
        EXPECT_EQ(human.out, "");
        EXPECT_EQ(human.err, c.err + c.dimmed);
        Outcome json = mcp({"discover", "--json"});
        EXPECT_EQ(json.status, 1);
        // A failed discovery still prints a valid empty array, so a reader of the JSON has to go
        // by the exit status to tell failure from having no tools.
        EXPECT_EQ(json.out, "[]\n");
        EXPECT_EQ(json.err, c.err);
    }
    // A listing without any tool is not a failure.
    fs::remove(cli.dir() + "/list.signal");
    cli.reply("list", "files\n");
    Outcome o = mcp({"discover"});
    EXPECT_EQ(o.out, "No tools discovered.\n");
    EXPECT_EQ(o.err, "\033[2mFetching schemas for 0 tools...\033[0m\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(mcp({"discover", "--json"}).out, "[]\n");
}

TEST_F(McpE2E, AllowForOneServerAndDenyAfterAllow) {
    install();
    // The semicolon separates two server definitions on one line. There are allow entries for
    // github and none for files, which shuts files out altogether.
    config("MCP_SERVER=github:gh;files:fs\n"
           "MCP_ALLOW=github:create_*,get_?\n"
           "MCP_DENY=*:create_secret\n");
    cli.reply("list",
              "github\n  - create_issue\n  - create_secret\n  - get_x\n  - get_xy\nfiles\n  - create_issue\n");
    Outcome o = mcp({"-v", "discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    // create_secret passes the allow pattern but is denied afterwards, get_xy has one character
    // too many for "get_?", and files/create_issue has no allow entry for its server.
    EXPECT_EQ(jq(o.out, "[.[].name] | join(\" \")"), "mcp__github__create_issue mcp__github__get_x");
    for (const char* denied : {"github/create_secret", "github/get_xy", "files/create_issue"})
        EXPECT_NE(o.err.find(std::string("info\033[0m: denied: ") + denied + "\n"), std::string::npos) << denied;
    std::string file = qv::read_file(server_file()).value_or("");
    // The patterns go into the generated file as they were written, for mcp-cli to apply as well.
    EXPECT_EQ(jq(file, ".mcpServers.github.allowedTools | join(\" \")"), "create_* get_?");
    EXPECT_EQ(jq(file, ".mcpServers.files | has(\"allowedTools\")"), "false");
}

TEST_F(McpE2E, The513thToolIsNotListed) {
    install();
    config("MCP_SERVER=big:cmd\n");
    std::string listing = "big\n";
    // One tool more than the limit. The number shows up twice below: in the length of the output,
    // and in the count of runs, because no schema is fetched for the dropped tool.
    for (int i = 1; i <= 513; ++i) listing += "  - tool" + std::to_string(i) + "\n";
    cli.reply("list", listing);
    cli.reply("info", "", 1);  // quick answers: every schema is the default one
    Outcome o = mcp({"discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jq(o.out, "length"), "512");
    EXPECT_EQ(jq(o.out, ".[511].tool"), "tool512");
    EXPECT_EQ(cli.calls().size(), 514u);  // one listing, the refused whole-server run, 512 schemas
}

TEST_F(McpE2E, ExternalServerFileIsUsedAsItIs) {
    install();
    // The content is not valid JSON on purpose: the program must hand on the path without reading
    // the servers out of the file, and it must not replace the file with one of its own.
    p.write("home/ext/servers.json", "not even json");
    config("MCP_CONFIG=~/ext/servers.json\n");
    cli.reply("list", "remote\n  - ping\n");
    Outcome o = mcp({"-v", "discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    // The "~" in the configured path has been expanded to the home folder.
    EXPECT_NE(o.err.find("info\033[0m: using external config: " + home + "/ext/servers.json\n"), std::string::npos);
    EXPECT_EQ(jq(o.out, ".[0].name"), "mcp__remote__ping");
    auto calls = cli.calls();
    // Guards the access to the first call below.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].argv[1], home + "/ext/servers.json");
    EXPECT_EQ(calls[0].config, "not even json");
    EXPECT_FALSE(fs::exists(server_file()));
    // list shows only configured servers, never the external file's.
    EXPECT_EQ(mcp({"list", "--json"}).out, "[]\n");
    // --config overrides the file's path.
    p.write("other.json", "{}");
    // The configuration still names the external file, so the path in the recorded arguments shows
    // which of the two won.
    o = mcp({"--config", p / "other.json", "info", "remote", "ping"});
    EXPECT_EQ(cli.calls().back().argv[1], p / "other.json");
}

TEST_F(McpE2E, ServerFileThatCannotBeWrittenEndsTheCommand) {
    install();
    config("MCP_SERVER=files:npx\n");
    // A folder stands where the generated file should go, so the write fails whatever rights the
    // user running the tests has.
    p.mkdir("home/.quelvane/mcp_servers.json");
    for (std::vector<std::string> args : {std::vector<std::string>{"discover"}, {"info", "files", "x"},
                                          {"call", "files", "x", "{}"}, {"test", "files"}}) {
        SCOPED_TRACE(args[0]);
        Outcome o = mcp(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, kErr + "cannot write config: " + server_file() + ": Is a directory\n");
    }
    // Each of the four commands stopped at the failed write, before mcp-cli was started with a
    // server file that is not there.
    EXPECT_TRUE(cli.calls().empty());
}

// ---- info -----------------------------------------------------------------

TEST_F(McpE2E, InfoShowsTheSchema) {
    install();
    // Nothing is configured here, yet info works: unlike call, it does not need the server to be
    // known.
    Outcome o = mcp({"info", "files", "read_file"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "\033[1mfiles\033[0m / \033[36mread_file\033[0m\n\n\033[1mInput Schema:\033[0m\n"
              "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"}}}\n");
    // Without servers there is no server file and no -c.
    std::vector<std::string> want{"info", "files", "read_file"};
    EXPECT_EQ(cli.calls().back().argv, want);

    // mcp-cli now fails, and info still ends with 0 and shows the default schema. The names hold a
    // quote and a backslash to check their escaping in the JSON.
    cli.reply("info", "boom", 1);
    o = mcp({"info", "fi\"les", "no\\such", "--json"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out,
              "{\"server\":\"fi\\\"les\",\"tool\":\"no\\\\such\",\"input_schema\":{\"type\":\"object\","
              "\"properties\":{}}}\n");
    EXPECT_EQ(jq(o.out, ".server + \" \" + .tool"), "fi\"les no\\such");
}

// ---- call -----------------------------------------------------------------

TEST_F(McpE2E, CallInputFromArgumentPipeOrNothing) {
    install();
    config("MCP_SERVER=files:npx\n");
    // An input argument wins over the pipe, flags before it are skipped and words after it are
    // ignored. From piped input the trailing spaces, carriage returns and line feeds are cut, but
    // a tab is kept, so "x\t \n" becomes "x\t". When nothing is left, an empty object is sent.
    static const struct {
        const char* name;
        std::vector<std::string> args;
        std::string stdin_text;
        std::string sent;
    } cases[] = {
        {"argument", {"call", "files", "read", "{\"path\":\"/a b\"}"}, "{\"ignored\":1}", "{\"path\":\"/a b\"}"},
        {"argument after flags", {"call", "files", "read", "-v", "--verbose", "[1]", "later"}, "", "[1]"},
        {"pipe", {"call", "files", "read"}, "{\"p\":1}\n \r\n  \n", "{\"p\":1}"},
        {"empty argument reads the pipe", {"call", "files", "read", ""}, "x\t \n", "x\t"},
        {"nothing", {"call", "files", "read"}, "", "{}\n"},
        {"only blanks", {"call", "files", "read"}, " \n\n", "{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = mcp(c.args, c.stdin_text);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        // Guards the call of back on the next line.
        ASSERT_FALSE(cli.calls().empty());
        auto last = cli.calls().back();
        EXPECT_EQ(last.input, c.sent);
        // The input does not appear among the arguments: it reaches mcp-cli through standard input
        // alone.
        std::vector<std::string> want{"-c", server_file(), "call", "files", "read"};
        EXPECT_EQ(last.argv, want);
        // The echo comes back with a line feed added when it lacks one.
        EXPECT_EQ(o.out, qv::ends_with(c.sent, "\n") ? c.sent : c.sent + "\n");
    }
    // The input file lived in TMPDIR and is gone.
    EXPECT_TRUE(fs::is_empty(tmp));
}

TEST_F(McpE2E, CallInputFileIsPrivateAndRemovedEvenOnInterrupt) {
    install();
    config("MCP_SERVER=s:cmd\n");
    // With -v the command line shows where the input went.
    Outcome o = mcp({"-v", "call", "s", "t", "{\"secret\":1}"});
    ASSERT_EQ(o.status, 0);
    const std::string head = "exec: cat \"" + tmp + "/qv_mcp_input_";
    auto at = o.err.find(head);
    // A missing match would make the substr below start at a meaningless position, so the test
    // stops here.
    ASSERT_NE(at, std::string::npos) << o.err;
    EXPECT_EQ(o.err.substr(at + head.size() + 6, 4), "\" | ") << o.err;  // mkstemp's six characters
    EXPECT_TRUE(fs::is_empty(tmp));

    // No input file, no call: the tool never runs with an input it was not given.
    o = mcp({"call", "s", "t", "{}"}, "", {{"TMPDIR", p / "gone"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kErr + "cannot write input file: " + (p / "gone") + "/qv_mcp_input_XXXXXX: No such file or directory\n");
    // The one call is the successful run from above; the run without an input file added none.
    EXPECT_EQ(cli.calls().size(), 1u);

    // Ctrl-C while mcp-cli runs: the input file goes too.
    cli.delay("call", 20000);
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::null();
    opts.cwd = work;
    // Puts the program into a session and process group of its own, so that the interrupt sent to
    // the group below does not hit the test itself.
    opts.new_session = true;
    opts.env = qv::testing::make_env(
        {{"HOME", home}, {"PATH", kPath}, {"TMPDIR", tmp}, {cli.env().first, cli.env().second}});
    auto child = qv::spawn({qv::testing::bin_path("quelvane-mcp"), "call", "s", "t", "{\"x\":2}"}, opts);
    ASSERT_TRUE(child.has_value());
    // The interrupt must not be sent before mcp-cli runs, so this waits until the second call has
    // been recorded together with its process id.
    ASSERT_TRUE(qv::testing::wait_until([&] { return cli.calls().size() == 2 && cli.calls()[1].pid > 0; }));
    int standin = cli.calls()[1].pid;
    EXPECT_FALSE(fs::is_empty(tmp));
    struct stat st{};
    ASSERT_EQ(::stat(fs::directory_iterator(tmp)->path().c_str(), &st), 0);
    // The input may hold secrets, so the file is readable and writable for its owner and nobody
    // else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(child->kill(SIGINT, true));  // the whole group, as a terminal does
    qv::ExitStatus status = child->wait();
    // The program ends by the signal itself and not with an ordinary status, so its parent can
    // tell that it was interrupted. The file being gone shows that the removal came first.
    EXPECT_EQ(status.signal(), SIGINT);
    EXPECT_TRUE(fs::is_empty(tmp));
    // mcp-cli runs in a process group of its own; the interrupt reached it.
    EXPECT_TRUE(qv::testing::wait_until([&] { return qv::testing::process_gone(standin); }));
}

TEST_F(McpE2E, CallFromATerminalSendsAnEmptyObject) {
    install();
    config("MCP_SERVER=files:npx\n");
    std::vector<std::string> env = qv::testing::make_env({{"HOME", home},
                                                          {"PATH", kPath},
                                                          {"TMPDIR", tmp},
                                                          {cli.env().first, cli.env().second},
                                                          {"MCP_FILE", std::nullopt}});
    // Standard input is a terminal here. Reading it would wait for somebody to type, so the call
    // has to go out with an empty object without reading at all.
    auto child = qv::testing::PtyChild::start({qv::testing::bin_path("quelvane-mcp"), "call", "files", "read"},
                                              {env, work});
    ASSERT_TRUE(child.has_value());
    auto status = child->wait();
    // No status means that the program did not end as expected; the code below needs one.
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code(), 0);
    auto calls = cli.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].input, "{}\n");
    std::vector<std::string> want{"-c", server_file(), "call", "files", "read"};
    EXPECT_EQ(calls[0].argv, want);
}

TEST_F(McpE2E, CallOutputsAndFailures) {
    install();
    config("MCP_SERVER=s:cmd\n");
    // What mcp-cli says on standard error is shown when it failed (and in
    // JSON mode handed on as "error"); after a success only -v shows it.
    static const struct {
        const char* name;
        std::string out;
        int status;
        std::string said;
        std::string human;
        std::string err;
        std::string json;
        // A failure always gives 1 here, whatever mcp-cli ended with: the case with status 5
        // expects 1 as well.
        int exit;
    } cases[] = {
        {"plain", "result\n", 0, "server noise\n", "result\n", "",
         "{\"output\":\"result\\n\",\"is_error\":false}\n", 0},
        {"no final line feed", "a\nb", 0, "", "a\nb\n", "", "{\"output\":\"a\\nb\",\"is_error\":false}\n", 0},
        {"empty", "", 0, "", "", "", "{\"output\":\"\",\"is_error\":false}\n", 0},
        {"tool failed", "bad \"path\"\t\\x\x02", 5, "Error: it broke\nsecond \"line\"\n",
         "bad \"path\"\t\\x\x02\n", kErr + "mcp-cli: it broke\n" + kErr + "mcp-cli: second \"line\"\n",
         "{\"output\":\"bad \\\"path\\\"\\t\\\\x\\u0002\",\"is_error\":true,"
         "\"error\":\"it broke\\nsecond \\\"line\\\"\"}\n",
         1},
        {"failed quietly", "", 1, "", "", "", "{\"output\":\"\",\"is_error\":true}\n", 1},
        // The client ends with 0 for a result that reports an error; the
        // result says so, and it is printed as it came.
        {"result is an error", "{\n  \"content\": [],\n  \"isError\": true\n}\n", 0, "",
         "{\n  \"content\": [],\n  \"isError\": true\n}\n", "",
         "{\"output\":\"{\\n  \\\"content\\\": [],\\n  \\\"isError\\\": true\\n}\\n\",\"is_error\":true}\n",
         1},
        {"result is no error", "{\"isError\":false,\"content\":[{\"text\":\"\\\"isError\\\": true\"}]}", 0,
         "", "{\"isError\":false,\"content\":[{\"text\":\"\\\"isError\\\": true\"}]}\n", "",
         "{\"output\":\"{\\\"isError\\\":false,\\\"content\\\":[{\\\"text\\\":\\\"\\\\\\\"isError\\\\\\\": "
         "true\\\"}]}\",\"is_error\":false}\n",
         0},
        {"an error only nested", "{\"content\":[{\"isError\":true}]}\n", 0, "",
         "{\"content\":[{\"isError\":true}]}\n", "",
         "{\"output\":\"{\\\"content\\\":[{\\\"isError\\\":true}]}\\n\",\"is_error\":false}\n", 0},
    };
    // An "isError" that is true at the top level of the result makes the call fail even though
    // mcp-cli ended with 0. The same words inside a string, or the key in a nested object, do not
    // count.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(cli.dir() + "/call.err");
        cli.reply("call", c.out, c.status, c.said);
        Outcome human = mcp({"call", "s", "t", "{}"});
        EXPECT_EQ(human.out, c.human);
        EXPECT_EQ(human.err, c.err);
        EXPECT_EQ(human.status, c.exit);
        Outcome json = mcp({"call", "s", "t", "--json", "{}"});
        EXPECT_EQ(json.out, c.json);
        EXPECT_EQ(json.status, c.exit);
        // Decoded again, the output is exactly what mcp-cli printed. The line feed added for
        // people is not part of the JSON value.
        EXPECT_EQ(jq(json.out, ".output"), c.out);
    }
}

// ---- test -----------------------------------------------------------------

TEST_F(McpE2E, TestReportsReachabilityToolsAndSchema) {
    install();
    config("MCP_SERVER=files:npx:-y,pkg\nMCP_SERVER=bare:srv\nMCP_SERVER=gone:srv\n");
    // The server asked about is not the first one listed, so it has to be found by name. It has
    // four tools: "plain line", read_file, write_file and stat. The first of them is the one whose
    // schema is tried.
    const std::string listing =
        "other\n  - x\nfiles\n  Instructions: Read first...\n  plain line\n  - read_file - Read\n  * "
        "write_file\n"
        "  \xE2\x80\xA2 stat\nbare\n";
    // Comes before each outcome for this server, good or bad, because the line is printed before
    // mcp-cli is asked.
    const std::string head = "Testing \033[1mfiles\033[0m (npx -y,pkg) ...\n";
    const std::string reachable =
        "  \033[32m✓ Server reachable\033[0m\n  \033[32m✓ 4 tools available\033[0m\n";
    // The cases follow the steps of the command: the server must be configured, the listing must
    // succeed and name it without an error, and then one schema is fetched if there is a tool to
    // try. An empty schema is only a warning and leaves the status at 0, while a failed fetch
    // gives 1.
    static const struct {
        const char* name;
        std::vector<std::string> args;
        std::string list_out;
        int list_status;
        std::string info_out;
        int info_status;
        std::string out;
        std::string err;
        int status;
    } cases[] = {
        // The instructions line is no tool to count or to try.
        {"works",
         {"test", "files", "ignored"},
         listing,
         0,
         "",
         0,
         head + reachable + "  \033[32m✓ Schema fetch works (tested: plain line)\033[0m\n",
         "",
         0},
        {"empty schema",
         {"test", "files"},
         listing,
         0,
         "schema: {}",
         0,
         head + reachable + "  \033[33m~ Schema fetch returned empty (tested: plain line)\033[0m\n",
         "",
         0},
        {"schema fetch failed",
         {"test", "files"},
         listing,
         0,
         "",
         1,
         head + reachable + "  \033[31m✗ Schema fetch failed (tested: plain line)\033[0m\n",
         kErr + "mcp-cli: tool gone\n",
         1},
        {"no tools",
         {"test", "bare"},
         listing,
         0,
         "",
         0,
         "Testing \033[1mbare\033[0m (srv) ...\n  \033[32m✓ Server reachable\033[0m\n"
         "  \033[32m✓ 0 tools available\033[0m\n",
         "",
         0},
        {"server failed",
         {"test", "files"},
         "files\n  <error: spawn npx ENOENT>\n",
         0,
         "",
         0,
         head + "  \033[31m✗ Server failed: spawn npx ENOENT\033[0m\n",
         "",
         1},
        {"configured, not listed",
         {"test", "gone"},
         listing,
         0,
         "",
         0,
         "Testing \033[1mgone\033[0m (srv) ...\n  \033[31m✗ Server not found in mcp-cli output\033[0m\n",
         "",
         1},
        {"not configured",
         {"test", "nope"},
         listing,
         0,
         "",
         0,
         "",
         kErr + "no server 'nope' configured\n",
         1},
        {"listing failed",
         {"test", "files"},
         "files\n",
         7,
         "",
         0,
         head + "  \033[31m✗ mcp-cli discovery failed (exit=7)\033[0m\n",
         "",
         1},
        {"no listing",
         {"test", "files"},
         "",
         0,
         "",
         0,
         head + "  \033[31m✗ mcp-cli discovery failed (exit=0)\033[0m\n",
         "",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = cli.calls().size();
        cli.reply("list", c.list_out, c.list_status);
        if (c.info_out.empty() && c.info_status == 0)
            fs::remove(cli.dir() + "/info.out");
        else
            cli.reply("info", c.info_out, c.info_status, "Error: tool gone\n");
        Outcome o = mcp(c.args);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
        EXPECT_EQ(o.status, c.status);
        if (c.err.find("no server") != std::string::npos) {
            // An unknown server is refused before mcp-cli is started, so the count has not moved.
            EXPECT_EQ(cli.calls().size(), before);
        }
    }
    // One listing and the one schema: nothing is asked twice.
    auto calls = cli.calls();
    // The first two calls belong to the first case. The tool name with a space in it arrives as
    // one argument.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-c", server_file(), "-d"}));
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-c", server_file(), "info", "files", "plain line"}));
}

TEST_F(McpE2E, DeniedToolsAreRefusedInEveryCommand) {
    install();
    config("MCP_SERVER=files:npx\nMCP_DENY=*:delete_*\n");
    // The denied tool comes first in the listing, so a test command that ignored the patterns
    // would pick it for its schema check.
    cli.reply("list", "files\n  - delete_file - Delete\n  - read_file - Read\n");
    const std::string refused = "Error: tool 'files:delete_file' is not allowed by MCP_ALLOW/MCP_DENY\n";
    // call and info refuse before anything runs: mcp-cli is never started.
    Outcome o = mcp({"call", "files", "delete_file", "{\"path\":\"x\"}"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, refused);
    o = mcp({"call", "files", "delete_file", "--json"});
    EXPECT_EQ(o.status, 1);
    // With --json, call reports the refusal as a result on standard output, without the final line
    // feed. info writes it to standard error in both modes and leaves standard output empty.
    EXPECT_EQ(jq(o.out, ".is_error"), "true");
    EXPECT_EQ(jq(o.out, ".output"), refused.substr(0, refused.size() - 1));
    o = mcp({"info", "files", "delete_file", "--json"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, refused);
    EXPECT_TRUE(cli.calls().empty());
    // An allow list that leaves a tool out refuses it the same way.
    config("MCP_SERVER=files:npx\nMCP_ALLOW=files:read_*\n");
    // No deny entry is set now: the tool is refused because it matches none of the allow entries
    // for its server, and the message is the same.
    EXPECT_EQ(mcp({"info", "files", "delete_file"}).err, refused);
    EXPECT_TRUE(cli.calls().empty());

    // test neither counts nor tries it; discover leaves it out.
    config("MCP_SERVER=files:npx\nMCP_DENY=*:delete_*\n");
    o = mcp({"test", "files"});
    EXPECT_EQ(o.status, 0);
    // Of the two listed tools one is counted, and that one is also the tool tried.
    EXPECT_NE(o.out.find("✓ 1 tools available"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("(tested: read_file)"), std::string::npos) << o.out;
    o = mcp({"discover", "--json"});
    EXPECT_EQ(jq(o.out, "[.[].tool] | join(\",\")"), "read_file");
    // Looks through the arguments of all the runs so far, so a schema request for the denied tool
    // would be noticed even if its result were thrown away.
    for (const auto& call : cli.calls())
        for (const auto& arg : call.argv) EXPECT_NE(arg, "delete_file");
    // The file handed to mcp-cli carries the rule as well.
    EXPECT_EQ(jq(qv::read_file(server_file()).value_or(""), ".mcpServers.files.disabledTools | join(\",\")"),
              "delete_*");
}

TEST_F(McpE2E, CallNeedsAConfiguredServer) {
    install();
    // No servers and no server file: mcp-cli is not run with an empty -c.
    Outcome o = mcp({"call", "files", "read", "{}"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, kErr + "No MCP servers configured.\n");
    // In JSON mode the same message comes as a failed result on standard output, so the caller
    // still gets something to parse.
    o = mcp({"call", "files", "read", "--json"});
    EXPECT_EQ(o.out, "{\"output\":\"No MCP servers configured.\",\"is_error\":true}\n");
    config("MCP_SERVER=files:npx\n");
    // Another server is configured now, so the message names the missing one instead of saying
    // that there are none.
    o = mcp({"call", "nope", "read", "{}"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kErr + "no server 'nope' configured\n");
    EXPECT_TRUE(cli.calls().empty());
}

TEST_F(McpE2E, AServerFileThatIsNotThereIsAnError) {
    install();
    for (std::vector<std::string> args : {std::vector<std::string>{"list"},
                                          {"discover", "--json"},
                                          {"info", "s", "t"},
                                          {"call", "s", "t", "{}"},
                                          {"test", "s"}}) {
        SCOPED_TRACE(args[0]);
        // The option goes in front of the command, where global options are read. Even list, which
        // does not contact servers, stops when the named file cannot be read.
        args.insert(args.begin(), {"--config", p / "nonexistent.json"});
        Outcome o = mcp(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err,
                  kErr + "cannot read config: " + (p / "nonexistent.json") + ": No such file or directory\n");
    }
    // A path from the configuration is held to the same rule, and the message shows it with "~"
    // already expanded.
    config("MCP_CONFIG=~/none.json\n");
    EXPECT_EQ(mcp({"discover"}).err,
              kErr + "cannot read config: " + home + "/none.json: No such file or directory\n");
    EXPECT_TRUE(cli.calls().empty());
}

TEST_F(McpE2E, AHungClientIsStoppedWithItsServers) {
    install();
    config("MCP_SERVER=files:npx\n");
    // The stand-in ignores MCP_TIMEOUT; quelvane-mcp stops it 10 s later.
    cli.delay("list", 120000);
    // Both commands get a client that hangs, as discover and call start mcp-cli for different
    // purposes and both must end.
    cli.delay("call", 120000);
    // The 11 s are the 1 s of MCP_TIMEOUT set below plus the 10 s the program waits beyond it.
    const std::string stopped =
        kErr + "mcp-cli did not finish within 11 s and was stopped (MCP_TIMEOUT is 1 s)\n";
    auto start = std::chrono::steady_clock::now();
    Outcome o = mcp({"discover", "--json"}, "", {{"MCP_TIMEOUT", "1"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "[]\n");
    // A stopped client has no exit status of its own, so -1 stands in its place.
    EXPECT_EQ(o.err, kErr + "mcp-cli discovery failed (exit=-1)\n" + stopped);
    o = mcp({"call", "files", "read", "--json"}, "", {{"MCP_TIMEOUT", "1"}});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(jq(o.out, ".is_error"), "true");
    // Cuts the coloured prefix and the final line feed off the expected line, because the JSON
    // holds the bare message.
    EXPECT_EQ(jq(o.out, ".error"), stopped.substr(kErr.size(), stopped.size() - kErr.size() - 1));
    // Two stops of 11 s each take about 22 s. The limit is generous so that a slow machine does
    // not fail the test.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(100));
    // Ending the program is not enough: the clients it started must be gone as well.
    for (const auto& call : cli.calls()) EXPECT_TRUE(qv::testing::process_gone(call.pid));
}

TEST_F(McpE2E, DiscoverSkipsInstructionsAndReportsServersThatFailed) {
    install();
    config("MCP_SERVER=files:npx\nMCP_SERVER=broken:nope\n");
    cli.reply("list",
              "files\n  Instructions: Read the docs first...\n  • read_file - Read\n  • stat\n"
              "broken\n  <error: spawn nope ENOENT>\n",
              0, "Error: server 'broken': spawn nope ENOENT\n");
    // The whole server's schemas in one answer: no tool is asked alone.
    cli.reply_server_info(
        "Tool: read_file\nInput Schema:\n{\"type\":\"object\",\"required\":[\"path\"]}\n\n"
        "Tool: stat\nInput Schema:\n{\"type\":\"object\"}\n");
    Outcome o = mcp({"discover", "--json"});
    // One server failed, so the status is 1, but the tools of the working server are still
    // printed. A caller can use the list and still notice that it is incomplete.
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, kErr + "server 'broken' failed: spawn nope ENOENT\n");
    EXPECT_EQ(jq(o.out, "[.[].name] | join(\",\")"), "mcp__files__read_file,mcp__files__stat");
    EXPECT_EQ(jq(o.out, ".[0].input_schema.required[0]"), "path");
    EXPECT_EQ(jq(o.out, ".[1].input_schema | tojson"), "{\"type\":\"object\"}");
    auto calls = cli.calls();
    // One listing and one run for files, whose answer held both schemas. The broken server has no
    // tools, so it is not asked.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-c", server_file(), "info", "files"}));
    // People see the same, and the client's own words with -v.
    o = mcp({"-v", "discover"});
    EXPECT_EQ(o.status, 1);
    // The tool count goes to standard output, while the client's own message shows up as an info
    // line, because its run ended with 0 and -v is given.
    EXPECT_NE(o.out.find("2 tools discovered"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("info\033[0m: mcp-cli: server 'broken': spawn nope ENOENT\n"), std::string::npos)
        << o.err;
}

// What servers and the client say reaches the terminal with its control
// characters shown, never acted on; the JSON output keeps the text.
TEST_F(McpE2E, OutsideTextIsShownTerminalSafe) {
    install();
    config("MCP_SERVER=files:npx\nMCP_SERVER=broken:nope\n");
    // The description holds a sequence that sets the window title and one that clears the screen,
    // and the error holds colour changes. They stand for the three places where outside text is
    // shown: tool, failed server and client message.
    cli.reply("list",
              "files\n  • read_file - Read\033]0;owned\007 a file\033[2J\n"
              "broken\n  <error: spawn \033[31mnope\033[0m>\n",
              0, "Error: said \033[2Jthis\n");
    cli.reply_server_info("Tool: read_file\nInput Schema:\n{\"type\":\"object\"}\n");
    Outcome o = mcp({"-v", "discover"});
    EXPECT_EQ(o.status, 1);
    // The escape character is shown as \x1b and the bell as \x07; the rest of each sequence stays
    // readable as plain text.
    EXPECT_NE(o.out.find("Read\\x1b]0;owned\\x07 a file\\x1b[2J"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("spawn \\x1b[31mnope\\x1b[0m"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("mcp-cli: said \\x1b[2Jthis"), std::string::npos) << o.err;
    for (const std::string& text : {o.out, o.err}) {
        // The program's own colours start with an escape character too, so the check looks for two
        // sequences that it does not print itself. Its dim style is "\033[2m" and not "\033[2J".
        EXPECT_EQ(text.find("\033]"), std::string::npos) << text;
        EXPECT_EQ(text.find("\033[2J"), std::string::npos) << text;
    }
    o = mcp({"discover", "--json"});
    // Decoded from the JSON, the description has its original bytes, control characters included.
    EXPECT_EQ(jq(o.out, ".[0].description"), "Read\033]0;owned\007 a file\033[2J");
}

// ---- quoting ----------------------------------------------------------------

TEST_F(McpE2E, ShellCharactersReachMcpCliLiterally) {
    // The home folder (and with it the mcp-cli path and the server file),
    // the server and the tool all hold characters the shell would act on.
    // (Not ";" or ":" in the name: those separate definitions and fields.)
    const std::string nasty = "a\"b$(>PWNED)`>PWNED2`\\c$HOME'd' &|<x";
    // Changing home before install puts both the mcp-cli path and the generated file under a
    // folder whose name needs quoting.
    home = p.mkdir("ho\"me $(>PWNED3) `x` \\ $USER");
    install();
    config("MCP_SERVER=" + nasty + ":cmd\n");
    // The same text serves as server and as tool, so it is read back from the listing and has to
    // go out again unchanged in the schema requests.
    cli.reply("list", nasty + "\n  - " + nasty + "\n");
    Outcome o = mcp({"discover", "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(jq(o.out, ".[0].tool"), nasty);
    o = mcp({"info", nasty, nasty});
    EXPECT_EQ(o.status, 0);
    o = mcp({"call", nasty, nasty, "{\"q\":\"$(>PWNED4)\"}"});
    // The input goes through a file and a pipe, so its "$(" must come back as text too.
    EXPECT_EQ(o.out, "{\"q\":\"$(>PWNED4)\"}\n");
    o = mcp({"test", nasty});
    EXPECT_EQ(o.status, 0) << o.out;

    auto calls = cli.calls();
    // Three calls from discover, one from info, one from call and two from test. The single-tool
    // requests are therefore at 2, 3 and 6, and the second listing is at 5.
    ASSERT_EQ(calls.size(), 7u);
    std::string file = home + "/.quelvane/mcp_servers.json";
    EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"-c", file, "-d"}));
    EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"-c", file, "info", nasty}));
    for (std::size_t i : {2u, 3u, 6u})
        EXPECT_EQ(calls[i].argv, (std::vector<std::string>{"-c", file, "info", nasty, nasty}));
    EXPECT_EQ(calls[4].argv, (std::vector<std::string>{"-c", file, "call", nasty, nasty}));
    EXPECT_EQ(calls[5].argv, (std::vector<std::string>{"-c", file, "-d"}));
    EXPECT_EQ(jq(calls[0].config, ".mcpServers | keys[0]"), nasty);
    // Each substitution in the names would create a file if a shell carried it out. A relative
    // path would land in the working folder, so that folder is searched as well as the project's
    // own.
    for (const char* f : {"PWNED", "PWNED2", "PWNED3", "PWNED4"}) {
        EXPECT_FALSE(fs::exists(work + "/" + f)) << f;
        EXPECT_FALSE(fs::exists(p / f)) << f;
    }
}

TEST_F(McpE2E, DownloadAddressAndPathAreQuotedToo) {
    p.mkdir("www");
    fs::copy_file(McpCliStandin::program(), p / "www/mcp-cli");
    qv::testing::HttpFileServer server(p / "www");
    home = p.mkdir("h`>PWNED`$x\"y");
    // mkdir takes a path inside the project, so the project's own path and the slash after it are
    // cut off the front of home.
    p.mkdir(home.substr(p.path().size() + 1) + "/.quelvane");
    config("MCP_SERVER=files:npx\n");
    cli.reply("list", "files\n");
    // $() in the address would run if it were not quoted; the query string
    // reaches the server as written.
    Outcome o = mcp({"discover"}, "",
                    {{"MCP_CLI_URL", server.url("/mcp-cli?v=$(>PWNED2)`>PWNED3`\\")},
                     {"MCP_CLI_SHA256", sha256_of(McpCliStandin::program())}});
    // Success includes the digest check, so the file was also hashed correctly under a path with
    // quotes and backquotes in it.
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(server.requests().size(), 1u);
    // The request line shows the address as the server received it: nothing was expanded, and the
    // final backslash is still there.
    EXPECT_EQ(server.requests()[0], "GET /mcp-cli?v=$(>PWNED2)`>PWNED3`\\ HTTP/1.1");
    EXPECT_EQ(mode_of(home + "/.quelvane/bin/mcp-cli"), "755");
    // These files would appear in the working folder if the shell had run one of the substitutions
    // in the address or the path.
    for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) EXPECT_FALSE(fs::exists(work + "/" + f)) << f;
}

}  // namespace
