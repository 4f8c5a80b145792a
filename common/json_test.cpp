#include "json.hpp"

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

}  // namespace
}  // namespace qv
