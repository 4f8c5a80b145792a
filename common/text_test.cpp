/*
 * Exercises the text helpers mostly through tables of input and expected result, with the cases
 * gathered at the borders: a cut inside a character, output around the stack buffer's size, the
 * ends of long long, and malformed UTF-8. The scanning tests also check where the position ends
 * up, on success and on failure.
 */
#include "common/text.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace qv {
namespace {

TEST(CutField, CutsBytesAndKeepsShortTexts) {
    EXPECT_EQ(cut_field("abcdef", 3), "abc");
    EXPECT_EQ(cut_field("abc", 3), "abc");
    EXPECT_EQ(cut_field("", 3), "");
    EXPECT_EQ(cut_field("abc", 0), "");
}

TEST(CutField, Utf8NeverSplitsACharacter) {
    // In the two-euro case a cut at 4 falls on the second character's byte 82, so the length steps
    // back to 3. The emoji cut at 3 steps back to 0 and leaves nothing, while at 4 the first byte
    // left out is z and the character stays whole.
    const struct {
        const char* text;
        std::size_t max;
        const char* expected;
    } cases[] = {
        {"a\xc3\xa9", 2, "a"},                  // é does not fit whole
        {"a\xc3\xa9", 3, "a\xc3\xa9"},          // exactly fits
        {"\xe2\x82\xac\xe2\x82\xac", 4, "\xe2\x82\xac"},  // € then a cut inside the second
        {"\xf0\x9f\x98\x80z", 3, ""},           // 4-byte emoji
        {"\xf0\x9f\x98\x80z", 4, "\xf0\x9f\x98\x80"},
        {"plain", 3, "pla"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cut_field_utf8(c.text, c.max), c.expected);
    }
}

TEST(Strprintf, FormatsShortAndLongTexts) {
    EXPECT_EQ(strprintf("%s=%d", "k", 42), "k=42");
    // 1000 characters exceed the 256-byte stack buffer, so this takes the second formatting pass.
    std::string long_text(1000, 'x');
    EXPECT_EQ(strprintf("[%s]", long_text.c_str()), "[" + long_text + "]");
}

TEST(AppendPrintf, AppendsShortAndLongPiecesToWhatIsThere) {
    std::string out = "head:";
    append_printf(out, "%d,%s", 7, "x");
    EXPECT_EQ(out, "head:7,x");
    std::string long_text(5000, 'y');
    append_printf(out, "[%s]", long_text.c_str());
    EXPECT_EQ(out, "head:7,x[" + long_text + "]");
    out.clear();
    out.reserve(1024);
    // An empty piece must add nothing, even with spare capacity in the string.
    append_printf(out, "%s", "");
    EXPECT_EQ(out, "");
    // Around the length where a piece stops fitting the short path.
    for (std::size_t len : {254u, 255u, 256u, 257u}) {
        std::string piece(len, 'z');
        // Text already in the string shows that the long path writes after it and not over it.
        out = "a";
        append_printf(out, "%s|", piece.c_str());
        EXPECT_EQ(out, "a" + piece + "|") << len;
    }
}

TEST(ParseInt, AcceptsOnlyWholeNumbersInRange) {
    long long v = 0;
    EXPECT_TRUE(parse_int("42", 0, 100, &v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(parse_int("-5", -10, 10, &v));
    EXPECT_EQ(v, -5);
    // This value fits only because the digits are gathered as a negative number.
    EXPECT_TRUE(parse_int("-9223372036854775808", LLONG_MIN, LLONG_MAX, &v));
    EXPECT_EQ(v, LLONG_MIN);
    // One above LLONG_MAX is clamped to LLONG_MAX, which lies in the range, so the refusal rests
    // on the clamped flag.
    EXPECT_FALSE(parse_int("9223372036854775808", LLONG_MIN, LLONG_MAX, &v));
    // Overflow is judged by value and not by digit count, so leading zeros do no harm.
    EXPECT_TRUE(parse_int("+0000000000000000000000000000000000042", 0, 100, &v));
    EXPECT_EQ(v, 42);
    // "101" is well formed and fails on the range alone; " 1" fails because parse_int does not
    // skip blanks.
    for (const char* bad : {"", "12x", " 1", "abc", "101", "-", "99999999999999999999999"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_int(bad, 0, 100, &v));
    }
}

TEST(LeadingInt, ReadsTheNumberAtTheStartLikeAtoll) {
    // The lowest value is written as -9223372036854775807LL - 1 because its magnitude does not fit
    // a long long literal.
    const struct {
        const char* text;
        long long expected;
    } cases[] = {
        {"42", 42},       {"  7s", 7},   {"-3", -3},  {"+5", 5},
        {"abc", 0},       {"", 0},       {"0", 0},    {"12abc34", 12},
        {"99999999999999999999", 9223372036854775807LL},
        {"-99999999999999999999", -9223372036854775807LL - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(leading_int(c.text), c.expected);
    }
}

TEST(ScanInt, ReadsInPlaceAndMovesPastTheDigits) {
    // In " \t-7x" two blanks, the sign and one digit are read, so the scan stops at 4, while
    // scan_digits refuses the leading blank. The twenty nines clamp, yet the position still moves
    // past all of them.
    const struct {
        const char* text;
        std::size_t from;
        std::optional<long long> sign_and_blanks, digits_only;
        std::size_t end;  // where a successful scan stops
    } cases[] = {
        {"12;34", 0, 12, 12, 2},
        {"12;34", 3, 34, 34, 5},
        {" \t-7x", 0, -7, std::nullopt, 4},
        {"+5", 0, 5, std::nullopt, 2},
        {"-", 0, std::nullopt, std::nullopt, 0},
        {"", 0, std::nullopt, std::nullopt, 0},
        {"99999999999999999999z", 0, 9223372036854775807LL, 9223372036854775807LL, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::size_t at = c.from;
        EXPECT_EQ(scan_int(c.text, &at), c.sign_and_blanks);
        // A failed scan must leave the position where it began, so the caller can try another
        // reading there.
        EXPECT_EQ(at, c.sign_and_blanks ? c.end : c.from);
        at = c.from;
        EXPECT_EQ(scan_digits(c.text, &at), c.digits_only);
        EXPECT_EQ(at, c.digits_only ? c.end : c.from);
    }
}

TEST(Utf8Scrub, ReplacesOnlyMalformedSequences) {
    // Each bad byte gets its own U+FFFD: two for C0 AF, three for the surrogate ED A0 80. The
    // literal after \xff is split because b is itself a hex digit and would join the escape.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "plain \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},            // a byte that never starts a character
        {"cut \xc3", "cut \xef\xbf\xbd"},                 // a character cut off at the end
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},     // overlong "/"
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // a surrogate
        {std::string("nul\0", 4), std::string("nul\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(utf8_scrub(c.in), c.out);
    }
}

TEST(Split, KeepsEmptyPieces) {
    EXPECT_EQ(split("a::b", ':'), (std::vector<std::string>{"a", "", "b"}));
    // Empty text yields one empty piece, so the result is never an empty vector.
    EXPECT_EQ(split("", ':'), (std::vector<std::string>{""}));
}

TEST(IsPlainName, OneComponentOfAPath) {
    // "..." is accepted because only "." and ".." have a special meaning in a path.
    for (const char* good : {"sdk_20260214_065600_4711", "a", "...", "a.b", "x y", "caf\xc3\xa9"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(is_plain_name(good));
    }
    // These are std::string so that the name holding a NUL keeps its full length; as a plain C
    // string it would read as "nul" and pass.
    for (const std::string& bad :
         std::vector<std::string>{"", ".", "..", "../x", "a/b", "/", "a\\b", "a\nb", "tab\t",
                                  std::string("nul\0", 4), "\x7f", "\x1b[2J"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_plain_name(bad));
    }
}

}  // namespace
}  // namespace qv
