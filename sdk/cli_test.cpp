// The command line end to end: what quelvane-sdk says and returns before it
// starts anything.
#include <gtest/gtest.h>

#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace sdk {
namespace {

using qv::testing::Invocation;
using qv::testing::Outcome;

// The program prints its name as it was started, so the expected texts need this full path.
const std::string kSdk = qv::testing::bin_path("quelvane-sdk");
// Shared by the six cases with a bad id, which differ in what is wrong with it but get the same
// message.
const std::string kBadSessionId =
    "Error: --session-id must be a plain name: not empty, not \".\" or \"..\", without \"/\", \"\\\" or "
    "control "
    "characters\n";

// The usage text with the program name as typed in place of PROG.
std::string usage(const std::string& prog) {
    // Written out in full instead of taken from the program's own constants, so a change to the
    // usage text has to be made here as well.
    std::string text =
        "quelvane-sdk 2026-02-14-0656 - Headless agent runner\n"
        "\n"
        "Usage: PROG [options] -p <prompt>\n"
        "\n"
        "Options:\n"
        "  --print             Print mode: forkpty \xe2\x86\x92 qv --headless, monitor + print (container)\n"
        "  -m MODEL    Model: large, medium, small\n"
        "  -p PROMPT   Prompt text (required)\n"
        "  --provider PROVIDER  Provider: quelvane, hosted, gemini, openai\n"
        "  --cwd DIR   Working directory\n"
        "  -v          Show version\n"
        "  -h          Show help\n"
        "\n"
        "Agent mode:\n"
        "  --agent NAME          Agent name (enables sandboxed agent mode)\n"
        "  --image IMAGE         Container image (default: quelvane-alpine)\n"
        "  -r, --repo URL        Git repository URL\n"
        "  -b, --branch NAME     Git branch (default: master)\n"
        "  --pat TOKEN           Personal access token for private repos\n"
        "\n"
        "Examples:\n"
        "  PROG --print -p \"what is 2+2\"\n"
        "  PROG --print -m large -p \"review this code\" < file.c\n"
        "  PROG --agent MyAgent -r https://git.example.com/team/agents.git -p \"do task\"\n"
        "  cat *.c | PROG --print -p \"find bugs\" > report.txt\n";
    // The search goes on behind the inserted name, so a path that itself contains PROG is not
    // replaced again and the loop ends.
    for (auto at = text.find("PROG"); at != std::string::npos; at = text.find("PROG", at + prog.size()))
        text.replace(at, 4, prog);
    return text;
}

// Each case stops at a different point of the start-up or for a different reason, and all of them
// end before a mode runs.
TEST(CommandLine, HelpVersionAndUsageErrors) {
    qv::testing::TempProject p;
    // Both outputs are compared exactly. Help goes to standard error and still returns 0, while
    // the version goes to standard output. A -p without a value counts as an unknown option, and a
    // prompt without a mode passes every earlier check and fails at the very end.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-h"}, 0, "", usage(kSdk)},
        {{"--help", "--print"}, 0, "", usage(kSdk)},
        {{"-v"}, 0, "quelvane-sdk 2026-02-14-0656\n", ""},
        {{"--version"}, 0, "quelvane-sdk 2026-02-14-0656\n", ""},
        {{"--print", "-p"}, 1, "", "Unknown option: -p\n" + usage(kSdk)},
        {{"--print", "--bogus", "-p", "x"}, 1, "", "Unknown option: --bogus\n" + usage(kSdk)},
        {{"--print"}, 1, "", "Error: No prompt provided. Use: " + kSdk + " \"your prompt\" or pipe stdin.\n"},
        {{"-p", "x"}, 1, "", "Error: quelvane-sdk requires --agent (host) or --print (container)\n"},
        // The repository check holds even where print mode wins.
        {{"--print", "--agent", "A", "-p", "x"},
         1,
         "",
         "Error: --agent requires -r <repo> or AGENTS_REPO_URL env\n"},
        {{"--print", "-p", "x", "--cwd", "/qv-missing-dir"},
         1,
         "",
         "Error: Cannot change to directory '/qv-missing-dir': No such file or directory\n"},
        // Session ids name a folder below .quelvane/sessions and stay there.
        {{"--print", "-p", "x", "--session-id", "../../x"}, 1, "", kBadSessionId},
        {{"--print", "-p", "x", "--session-id", ".."}, 1, "", kBadSessionId},
        {{"--agent", "a", "-r", "r", "-p", "x", "--session-id", "a/b"}, 1, "", kBadSessionId},
        {{"--print", "-p", "x", "--session-id", "back\\slash"}, 1, "", kBadSessionId},
        {{"--print", "-p", "x", "--session-id", "line\nbreak"}, 1, "", kBadSessionId},
        {{"--print", "-p", "x", "--session-id", ""}, 1, "", kBadSessionId},
    };
    for (const auto& c : cases) {
        // Names the failing case by its arguments, as all cases share the same checks.
        SCOPED_TRACE(testing::PrintToString(c.args));
        Invocation how;
        how.args = c.args;
        // The working directory is the temporary project, so anything the program created in its
        // current folder would be found by the last check.
        how.cwd = p.path();
        // Removed from the environment, or a value set on the machine running the tests would
        // satisfy the repository check and the --agent case without -r would go on.
        how.env = {{"AGENTS_REPO_URL", std::nullopt}};
        Outcome o = qv::testing::run_bin("quelvane-sdk", how);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.out, c.out);
        EXPECT_EQ(o.err, c.err);
    }
    // Nothing was created on the way.
    EXPECT_FALSE(p.exists(".quelvane"));
}

// Line ends alone leave no text, and without -p there is nothing to fall back on, so the result is
// the same as with no input.
TEST(CommandLine, StandardInputOfOnlyLineEndsIsNoPrompt) {
    Invocation how;
    how.args = {"--print"};
    // Mixes bare line feeds with a carriage return and line feed pair, so both kinds have to be
    // dropped.
    how.input = "\n\r\n\n";
    Outcome o = qv::testing::run_bin("quelvane-sdk", how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "Error: No prompt provided. Use: " + kSdk + " \"your prompt\" or pipe stdin.\n");
}

}  // namespace
}  // namespace sdk
