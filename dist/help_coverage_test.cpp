// The manual pages and completions against the programs: every option and
// command a program's --help lists is in its page and in the completion file
// of each shell, so a new option cannot go missing silently; and every page
// renders with man without a warning.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>

#include "testing/run_binary.hpp"

namespace {

using namespace qv::testing;

const char* const kPrograms[] = {"quelvane-host", "quelvane-compact", "quelvane-unshare", "quelvane-sdk",
                                 "quelvane-tmux", "quelvane-mcp",     "quelvane-imessage"};

std::string page_of(const std::string& program) {
    return std::string(QV_TEST_BINARY_DIR) + "/man/" + program + ".1";
}

// The page as man shows it, wide enough that no option is broken across
// lines.
Outcome render(const std::string& program, const std::string& width, bool warnings) {
    Invocation how;
    how.args = {"-l", page_of(program)};
    if (warnings) how.args.insert(how.args.begin(), "--warnings");
    how.env = {{"MANWIDTH", width}, {"LC_ALL", "C.UTF-8"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}};
    return run_bin("/usr/bin/man", how);
}

std::string help_of(const std::string& program) {
    Invocation how;
    how.args = {"--help"};
    how.env = {{"NO_COLOR", "1"}};
    Outcome o = run_bin(program, how);
    return o.out + o.err;
}

// Options (-x, --word) and command words (the word after the program's name
// at the start of a usage line) that a help text names.
std::set<std::string> named_in(const std::string& help) {
    std::set<std::string> found;
    static const std::regex option(R"((?:^|[\s\[(|,])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (std::sregex_iterator it(help.begin(), help.end(), option), end; it != end; ++it)
        found.insert((*it)[1]);
    static const std::regex command(R"((?:^|\n)\s*\S*quelvane-[a-z]+ +([a-z][a-z-]+))");
    for (std::sregex_iterator it(help.begin(), help.end(), command), end; it != end; ++it)
        found.insert((*it)[1]);
    return found;
}

bool has_word(const std::string& text, const std::string& word) {
    std::regex whole("(^|[^A-Za-z0-9-])" + word + "($|[^A-Za-z0-9-])");
    return std::regex_search(text, whole);
}

TEST(ManPages, NameEveryOptionAndCommandOfHelp) {
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        std::set<std::string> named = named_in(help_of(program));
        EXPECT_GE(named.size(), 4u) << "help text not read";
        Outcome page = render(program, "250", false);
        ASSERT_EQ(page.status, 0) << page.err;
        for (const std::string& word : named)
            EXPECT_TRUE(has_word(page.out, word)) << word << " is not in the page";
    }
}

std::string completion_file(const std::string& name) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/dist/completions/" + name);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(Completions, OfferEveryOptionAndCommandOfHelp) {
    const std::string bash = completion_file("quelvane.bash");
    const std::string zsh = completion_file("_quelvane");
    const std::string fish = completion_file("quelvane.fish");
    ASSERT_FALSE(bash.empty() || zsh.empty() || fish.empty());
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        // The examples hold words of other commands ("uname -a").
        std::string help = help_of(program);
        help = help.substr(0, help.find("Examples:"));
        for (const std::string& word : named_in(help)) {
            // Not ours to complete: the agent's option in the command line
            // print mode shows, and image names in examples.
            if (word == "--headless" || word.rfind("quelvane-", 0) == 0) continue;
            EXPECT_TRUE(has_word(bash, word)) << word << " is not in the bash completion";
            EXPECT_TRUE(has_word(zsh, word)) << word << " is not in the zsh completion";
            // fish names options as "-l name" and "-s c".
            bool in_fish = has_word(fish, word);
            if (word.rfind("--", 0) == 0)
                in_fish = in_fish || has_word(fish, "-l " + word.substr(2));
            else if (word[0] == '-')
                in_fish = in_fish || has_word(fish, "-s " + word.substr(1));
            EXPECT_TRUE(in_fish) << word << " is not in the fish completion";
        }
    }
}

TEST(ManPages, RenderWithoutWarnings) {
    for (const std::string program : kPrograms) {
        SCOPED_TRACE(program);
        Outcome o = render(program, "80", true);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.err, "");
        for (const char* section : {"SYNOPSIS", "EXIT STATUS", "EXAMPLES", "ENVIRONMENT"})
            EXPECT_TRUE(contains(o.out, section)) << section;
    }
}

}  // namespace
