#include "common/json.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"l1\nl2\r\t", "l1\\nl2\\r\\t"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\xc3\xa9\x7f", "\xc3\xa9\x7f"},  // UTF-8 and DEL are copied
        {"/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json_escape(c.in), c.out);
    }
}

TEST(JsonEscape, CutNeverSplitsAnEscapeOrACharacter) {
    bool cut = false;
    EXPECT_EQ(json_escape_cut("ab\"cd", 3, &cut), "ab");  // \" would straddle
    EXPECT_TRUE(cut);
    EXPECT_EQ(json_escape_cut("ab\"cd", 4, &cut), "ab\\\"");
    EXPECT_EQ(json_escape_cut("a\x01", 5, &cut), "a");  // \u0001 is six bytes
    EXPECT_EQ(json_escape_cut("a\xc3\xa9", 2, &cut), "a");
    EXPECT_EQ(json_escape_cut("abc", 3, &cut), "abc");
    EXPECT_FALSE(cut);
}

TEST(JsonUnicodeEscape, ReadsCharactersAndPairs) {
    const struct {
        const char* text;
        std::size_t used;
        std::uint32_t cp;
    } cases[] = {
        {"\\u00e9rest", 6, 0xE9},
        {"\\u20AC", 6, 0x20AC},
        {"\\ud83d\\ude00", 12, 0x1F600},  // a pair is one character
        {"\\ud83dx", 6, 0xD83D},           // a lone high surrogate comes back as itself
        {"\\ude00", 6, 0xDE00},
        {"\\u12", 0, 0},                   // fewer than four digits
        {"\\u12g4", 0, 0},
        {"u1234", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::uint32_t cp = 0;
        EXPECT_EQ(json_read_unicode_escape(c.text, 0, &cp), c.used);
        if (c.used) {
            EXPECT_EQ(cp, c.cp);
        }
    }
}

TEST(AppendUtf8, EncodesEveryLength) {
    std::string out;
    for (std::uint32_t cp : {0x41u, 0xE9u, 0x20ACu, 0x1F600u}) append_utf8(out, cp);
    EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
    EXPECT_EQ(hex_digit_value('F'), 15);
    EXPECT_EQ(hex_digit_value('g'), -1);
}

}  // namespace
}  // namespace qv
