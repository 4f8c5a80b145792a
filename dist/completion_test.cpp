// Shell completion of the programs: bash's completion functions driven the
// way bash drives them (COMP_WORDS, COMP_CWORD, the function that
// `complete -p` names), fish's completions asked with `complete -C`, and
// zsh's file checked by zsh itself. Live values come from real sources: a
// private tmux server, session folders, an image cache, a configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "testing/mcp_cli_standin.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/tmux_server.hpp"

namespace {

using namespace qv::testing;

// Points into the source tree, so the tests read the files there and not installed copies.
std::string completion_file(const std::string& name) {
    return std::string(QV_SOURCE_DIR) + "/dist/completions/" + name;
}

// Sources the bash file in a shell without start-up files, fills COMP_WORDS
// with the words (the last one being completed) and prints COMPREPLY.
const char* const kBashDriver = R"(
source "$QV_COMPLETION" || exit 2
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
registered=$(complete -p "$1") || exit 3
func=${registered#*-F }
func=${func%% *}
"$func" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf '%s\n' "${COMPREPLY[@]}"
)";

struct Environment {
    std::string cwd;
    EnvOverrides env;
};

// Runs kBashDriver on the words and returns what it offers, sorted. Exit status 2 means the
// completion file could not be sourced, and 3 that nothing is registered for the first word.
std::vector<std::string> bash_complete(const std::vector<std::string>& words, const Environment& where) {
    Invocation how;
    // Bash takes the first word after the -c script as $0. The "bash" at the end fills that place,
    // so the words to complete start at $1, where the driver looks for the command name.
    how.args = {"--norc", "--noprofile", "-c", kBashDriver, "bash"};
    how.args.insert(how.args.end(), words.begin(), words.end());
    how.env = where.env;
    how.env["QV_COMPLETION"] = completion_file("quelvane.bash");
    // QV_BIN_DIR comes first, so a program there wins over an installed one of the same name.
    how.env["PATH"] = std::string(QV_BIN_DIR) + ":/usr/local/bin:/usr/bin:/bin";
    how.cwd = where.cwd;
    Outcome o = run_bin("/bin/bash", how);
    EXPECT_EQ(o.status, 0) << o.err;
    std::vector<std::string> lines;
    std::istringstream in(o.out);
    // With an empty COMPREPLY the driver's printf still prints one newline; skipping empty lines
    // turns that into an empty result.
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    // Expected lists must therefore be written in sorted order; the order of the offers themselves
    // is not tested.
    std::sort(lines.begin(), lines.end());
    return lines;
}

using Words = std::vector<std::string>;

class Completion : public ::testing::Test {
  protected:
    // Must stay the first member: tmux and mcp_cli take paths inside it, and members are built in
    // this order and destroyed in reverse.
    TempProject project;
    TmuxServer tmux{project / "tmux"};
    // The MCP client, answering with the tools of two servers.
    McpCliStandin mcp_cli{project / "mcp-cli"};

    // The empty configuration /dev/null keeps the user's tmux settings out, and the long sleep
    // keeps each session alive while the shells ask for it. A failed assertion here makes
    // googletest skip the test body.
    void SetUp() override {
        // Session names as users give them, blanks and quotes included.
        for (const char* name : {"web", "my app", "it's"})
            ASSERT_EQ(tmux.run({"-f", "/dev/null", "new-session", "-d", "-s", name, "sleep 600"}), 0) << name;
        project.mkdir("work/.quelvane/sessions/abc-1");
        project.mkdir("work/.quelvane/sessions/with space");
        // Only the names matter, so the files are empty; alpine.tar is expected back as "alpine".
        project.write("home/.quelvane/images/alpine.tar", "");
        project.write("home/.quelvane/images/debian.tar", "");
        project.write("work/.quelvane/quelvane-env.txt", "MCP_SERVER=files:npx:-y;github:gh-mcp\n");
        mcp_cli.install(project / "home");
        mcp_cli.reply("list",
                      "files\n  - read_file - Read\n  - read_dir - List\ngithub\n  - create_issue - New\n");
    }

    Environment where() const {
        Environment e{project / "work", tmux.env()};
        e.env["HOME"] = project / "home";
        e.env["QUELVANE_HOME"] = std::nullopt;
        e.env.insert(mcp_cli.env());
        return e;
    }
};

TEST_F(Completion, BashOffersCommandsOptionsAndLiveValuesQuoted) {
    const struct {
        Words words;
        Words expected;
    } cases[] = {
        {{"quelvane-host", "st"}, {"status", "stop"}},
        {{"quelvane-host", "events", ""}, {"abc-1", "with\\ space"}},
        {{"quelvane-host", "--event", "abc-1", "tool-"}, {"tool-done", "tool-start"}},
        {{"quelvane-host", "list", "--j"}, {"--json"}},
        {{"quelvane-compact", "-s", "a"}, {"abc-1"}},
        {{"quelvane-compact", "--v"}, {"--version"}},
        {{"quelvane-tmux", "--kill", ""}, {"it\\'s", "my\\ app", "web"}},
        {{"quelvane-tmux", "--peek", "my"}, {"my\\ app"}},
        {{"quelvane-tmux", "--send", "'it"}, {"it\\'s"}},
        {{"quelvane-tmux", "--new", "web", "--mode", "p"}, {"podman"}},
        {{"quelvane-imessage", "listen", "--session", "w"}, {"web"}},
        {{"quelvane-imessage", "h"}, {"history"}},
        {{"quelvane-unshare", "--rm", ""}, {"alpine", "debian"}},
        {{"quelvane-unshare", "--no"}, {"--no-overlay"}},
        {{"quelvane-sdk", "-m", ""}, {"large", "medium", "small"}},
        {{"quelvane-mcp", "call", ""}, {"files", "github"}},
        {{"quelvane-mcp", "-v", "test", "g"}, {"github"}},
        {{"quelvane-mcp", "call", "files", "read"}, {"read_dir", "read_file"}},
        {{"quelvane-mcp", "info", "github", ""}, {"create_issue"}},
        {{"quelvane-mcp", "di"}, {"discover"}},
    };
    for (const auto& c : cases) {
        // Joined only for the failure trace; bash_complete gets the words as a list.
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        EXPECT_EQ(bash_complete(c.words, where()), c.expected);
    }
}

TEST_F(Completion, FishCompletesFromItsFile) {
    const struct {
        std::string line;
        Words expected;
    } cases[] = {
        {"quelvane-host st", {"status", "stop"}},
        {"quelvane-tmux --kill ", {"it's", "my app", "web"}},
        {"quelvane-unshare --rm ", {"alpine", "debian"}},
        {"quelvane-mcp call ", {"files", "github"}},
        {"quelvane-mcp info files read", {"read_dir", "read_file"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Invocation how;
        // The "and" runs complete only when the file was sourced, so a broken file is not hidden
        // by a later success.
        how.args = {"--no-config", "-c",
                    "source " + completion_file("quelvane.fish") + "; and complete -C '" + c.line + "'"};
        // fish quotes nothing here: the single quotes above hold no quote.
        Environment e = where();
        how.env = e.env;
        how.env["PATH"] = std::string(QV_BIN_DIR) + ":/usr/local/bin:/usr/bin:/bin";
        how.cwd = e.cwd;
        Outcome o = run_bin("/usr/bin/fish", how);
        EXPECT_EQ(o.status, 0) << o.err;
        Words got;
        std::istringstream in(o.out);
        // Fish may put a tab and a description after an offer, and only the part before the tab is
        // compared. Without a tab, find returns npos and substr keeps the whole line.
        for (std::string l; std::getline(in, l);) got.push_back(l.substr(0, l.find('\t')));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.expected) << o.out;
    }
}

// With -n each shell reads its file without running it, so this checks syntax only.
TEST(CompletionFiles, ParseInTheirShells) {
    const struct {
        const char* shell;
        const char* file;
    } cases[] = {
        {"/bin/bash", "quelvane.bash"}, {"/usr/bin/zsh", "_quelvane"}, {"/usr/bin/fish", "quelvane.fish"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        Invocation how;
        how.args = {"-n", completion_file(c.file)};
        Outcome o = run_bin(c.shell, how);
        EXPECT_EQ(o.status, 0) << o.err;
        // Demands silence too, since a shell can print a complaint and still exit with 0.
        EXPECT_EQ(o.err, "");
    }
}

}  // namespace
