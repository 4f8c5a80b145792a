/*
 * Feeds word lists straight to the parser and checks both the result and the fields filled. One
 * test follows a long, valid command line; the other is a table of words that end the parse or are
 * refused.
 */
#include "sdk/options.hpp"

#include <gtest/gtest.h>

namespace sdk {
namespace {

using Action = ParseResult::Action;

// Prompt, repository and branch are each given twice under different spellings, so the expected
// values show that both spellings fill one field and the later one wins. "stray" and "word" are
// skipped.
TEST(ParseOptions, ValuesFlagsAndLaterOccurrences) {
    Options o;
    ParseResult r = parse_options(
        {"stray",    "-p",    "first", "--prompt",     "-dash value", "-m",      "large",   "--provider",
         "hosted",   "--cwd", "/tmp",  "--session-id", "s1",          "--print", "--agent", "A",
         "--image",  "img",   "-r",    "r1",           "--repo",      "r2",      "-b",      "dev",
         "--branch", "main",  "--pat", "tok",          "-i",          "word"},
        &o);
    EXPECT_EQ(r.action, Action::run);
    EXPECT_EQ(o.prompt, "-dash value");  // a value is the next word, whatever it holds
    EXPECT_EQ(o.model, "large");
    EXPECT_EQ(o.provider, "hosted");
    EXPECT_EQ(o.cwd, "/tmp");
    EXPECT_EQ(o.session_id, "s1");
    EXPECT_TRUE(o.print);
    EXPECT_EQ(o.agent, "A");
    EXPECT_EQ(o.image, "img");
    EXPECT_EQ(o.repo, "r2");
    EXPECT_EQ(o.branch, "main");
    EXPECT_EQ(o.pat, "tok");
    EXPECT_TRUE(o.tui);

    // A fresh object, since the parser only sets fields and never resets them.
    Options t;
    EXPECT_EQ(parse_options({"--tui"}, &t).action, Action::run);
    EXPECT_TRUE(t.tui);
    EXPECT_FALSE(t.prompt.has_value());
}

// The two rows that mix "--bogus" with help show that the first deciding word wins. "--print=1" is
// refused because options are compared as whole words.
TEST(ParseOptions, HelpVersionAndUnknownWords) {
    const struct {
        std::vector<std::string> words;
        Action action;
        std::string word;
    } cases[] = {
        {{"-h"}, Action::help, "-h"},
        {{"--help", "--bogus"}, Action::help, "--help"},
        {{"-v"}, Action::version, "-v"},
        {{"--version"}, Action::version, "--version"},
        {{"--bogus", "-h"}, Action::unknown, "--bogus"},
        {{"-"}, Action::unknown, "-"},
        {{"-p"}, Action::unknown, "-p"},  // value missing: the last word
        {{"-p", "x", "--pat"}, Action::unknown, "--pat"},
        {{"--print=1"}, Action::unknown, "--print=1"},
        {{"-P", "x"}, Action::unknown, "-P"},
        {{"plain", "words", "only"}, Action::run, ""},
        {{}, Action::run, ""},
    };
    for (const auto& c : cases) {
        // Prints the word list with a failure, as the rows have no names.
        SCOPED_TRACE(testing::PrintToString(c.words));
        Options o;
        ParseResult r = parse_options(c.words, &o);
        EXPECT_EQ(r.action, c.action);
        EXPECT_EQ(r.word, c.word);
    }
}

}  // namespace
}  // namespace sdk
