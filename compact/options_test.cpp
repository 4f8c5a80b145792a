/*
 * Checks parse_keep and parse_args against tables of inputs and expected results, then reads every
 * option back from one longer command line. Each table row runs under SCOPED_TRACE, so a failure
 * shows the input it came from.
 */
#include "compact/options.hpp"

#include <gtest/gtest.h>

namespace compact {
namespace {

using Action = ParsedArgs::Action;

// The two 20-digit rows pin the saturation, which is symmetric: 2147483647 one way and -2147483647
// the other.
TEST(ParseKeep, ReadsLikeAtoi) {
    const struct {
        const char* text;
        long long value;
    } cases[] = {
        {"12", 12}, {"12x", 12}, {"  7", 7}, {"+3", 3}, {"-3", -3}, {"0", 0},
        {"abc", 0}, {"", 0},     {"x12", 0}, {"99999999999999999999", 2147483647},
        {"-99999999999999999999", -2147483647},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_keep(c.text), c.value);
    }
}

// The rows compare only the action and the unknown word; option values are checked after the loop.
TEST(ParseArgs, ReadsStrictPairs) {
    const struct {
        std::vector<std::string> args;
        Action action;
        std::string unknown;
    } cases[] = {
        {{}, Action::keep_required, ""},
        {{"-k", "0"}, Action::keep_required, ""},
        {{"-k", "-3"}, Action::keep_required, ""},
        {{"-k", "abc"}, Action::keep_required, ""},
        {{"-k", "3", "-k", "0"}, Action::keep_required, ""},  // the later value counts
        {{"-i", "in.json"}, Action::keep_required, ""},
        {{"-k", "5", "-i"}, Action::unknown_option, "-i"},
        {{"-k"}, Action::unknown_option, "-k"},
        {{"-k", "5", "extra"}, Action::unknown_option, "extra"},
        {{"-k", "5", "-x", "1"}, Action::unknown_option, "-x"},
        {{"--keep", "5"}, Action::unknown_option, "--keep"},
        {{"-k", "5", "--help"}, Action::help, ""},
        {{"-x", "1", "-h"}, Action::unknown_option, "-x"},  // met in order
        {{"-k", "0", "-h"}, Action::help, ""},
        {{"--version", "-x"}, Action::version, ""},
        {{"-i", "-h", "-k", "5"}, Action::run, ""},  // -h at a value position is a file name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ParsedArgs p = parse_args(c.args);
        EXPECT_EQ(p.action, c.action);
        EXPECT_EQ(p.unknown, c.unknown);
    }

    // Here -i comes twice, so its second value replaces "a". That value is -h, which stands at a
    // value position and therefore does not ask for help.
    ParsedArgs p = parse_args({"-k", "12x", "-i", "a", "-o", "b", "-s", "g", "-d", "d", "-i", "-h"});
    // Stops the test on a wrong action, since the walk may then have ended before filling the
    // options.
    ASSERT_EQ(p.action, Action::run);
    EXPECT_EQ(p.options.keep, 12);
    EXPECT_EQ(p.options.input, "-h");
    EXPECT_EQ(p.options.output, "b");
    EXPECT_EQ(p.options.session, "g");
    EXPECT_EQ(p.options.snapshot_dir, "d");
}

}  // namespace
}  // namespace compact
