/*
 * Checks the pattern matcher against a table of patterns and names, then against a pattern with
 * many stars. The table covers both anchored ends, empty patterns and names, and characters that
 * have a meaning in other pattern languages but none here.
 */
#include "mcp/glob.hpp"

#include <string>

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(Glob, MatchesWholeNamesWithStarAndQuestionMark) {
    static const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"read_*", "read_file", true},
        {"read_*", "read_", true},
        {"read_*", "file_read", false},
        {"get_?", "get_a", true},
        {"get_?", "get_ab", false},
        {"get_?", "get_", false},
        {"*", "anything", true},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"exact", "exact", true},
        {"exact", "Exact", false},  // case-sensitive
        {"exact", "exactly", false},
        {"*_file", "read_file", true},
        {"*_file", "read_file_x", false},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abc", true},
        {"a*b*c", "acb", false},
        {"a*b", "abab", true},  // the star has to give back a "b"
        {"*a*", "bab", true},
        {"**", "", true},
        {"?*", "", false},
        {"[ab]", "a", false},  // no character classes
        {"\\*", "*", false},   // no escaping
        {"\\*", "\\x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(glob_match(c.pattern, c.name), c.match);
    }
}

TEST(Glob, ManyStarsStayFast) {
    // A walk that retried every star recursively would take ages here.
    std::string pattern;
    // The pattern becomes forty times "*a" and then "b". Against 127 times "a" it fails only at
    // the final "b", so each star is a possible place to go back to; with a "b" at the end the
    // same pattern matches.
    for (int i = 0; i < 40; ++i) pattern += "*a";
    pattern += "b";
    EXPECT_FALSE(glob_match(pattern, std::string(127, 'a')));
    EXPECT_TRUE(glob_match(pattern, std::string(126, 'a') + "b"));
}

}  // namespace
}  // namespace mcp
