/*
 * Passes each sample value through a real /bin/sh and expects printf to give it back byte for
 * byte, once for each way of quoting. A last test pins the exact escaped text.
 */
#include "common/shell_quote.hpp"

#include <gtest/gtest.h>

#include "common/process.hpp"

namespace qv {
namespace {

// Values that would run something or split into words if a shell ever saw
// them unquoted.
const char* const kHostile[] = {
    "plain", "it's", "'", "''", "a b", "$(touch /tmp/qv-pwned)", "`id`", "x; rm -rf /", "a && b",
    "line1\nline2", "\"dq\"", "back\\slash", "$HOME", "*", "", "tab\there",
};

TEST(ShellQuote, SingleQuotedWordsReachTheProgramLiterally) {
    for (const char* value : kHostile) {
        SCOPED_TRACE(value);
        RunResult r;
        SpawnOptions opts;
        opts.out = Stdio::pipe();
        // printf '%s' adds no newline, so the output can be compared whole; the empty sample must
        // come back as empty output.
        std::string script = "printf '%s' " + shell_quote(value);
        ASSERT_TRUE(run({"/bin/sh", "-c", script}, opts, {}, &r));
        EXPECT_EQ(r.out, value);
        // The same through the escape-only form inside quotes of the format.
        script = "printf '%s' '" + shell_escape_single(value) + "'";
        ASSERT_TRUE(run({"/bin/sh", "-c", script}, opts, {}, &r));
        EXPECT_EQ(r.out, value);
    }
}

TEST(ShellQuote, DoubleQuotedWordsReachTheProgramLiterally) {
    for (const char* value : kHostile) {
        SCOPED_TRACE(value);
        RunResult r;
        SpawnOptions opts;
        opts.out = Stdio::pipe();
        // Newlines, semicolons and * are already literal between double quotes, so those samples
        // must survive although shell_escape_double leaves them unchanged.
        std::string script = "printf '%s' \"" + shell_escape_double(value) + "\"";
        ASSERT_TRUE(run({"/bin/sh", "-c", script}, opts, {}, &r));
        EXPECT_EQ(r.out, value);
    }
}

// The round trips above would also accept a different but equivalent quoting, so the exact forms
// are fixed here.
TEST(ShellQuote, EscapeForms) {
    EXPECT_EQ(shell_escape_single("it's"), "it'\\''s");
    EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
    EXPECT_EQ(shell_escape_double("a\"b\\c$d`e"), "a\\\"b\\\\c\\$d\\`e");
}

}  // namespace
}  // namespace qv
