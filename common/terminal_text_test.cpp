/*
 * Compares visible() with the expected text for plain, control, C1 and malformed input.
 */
#include "common/terminal_text.hpp"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(Visible, ShowsControlCharactersAndKeepsText) {
    // The C1 literal is split after \x9b because a hex escape would also swallow the digits of
    // "31m". The NUL case gives its length, or the string would end at the NUL. Since a backslash
    // is not doubled, a typed \x1b and a real ESC come out alike.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain text", "plain text"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82 \xe2\x86\x92",
         "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x99\x82 \xe2\x86\x92"},
        {"\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},        // clear the screen
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},  // set the title, BEL
        {"line 1\nline 2\r\tend", "line 1\\nline 2\\r\\tend"},
        {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f"},
        {"\xc2\x9b"
         "31m \xc2\x85 \xc2\xa0",
         "\\u009b31m \\u0085 \xc2\xa0"},                                            // C1 controls; NBSP stays
        {"bad \xff \xc3 \xed\xa0\x80 end", "bad \\xff \\xc3 \\xed\\xa0\\x80 end"},  // not UTF-8
        {"back\\slash \\x1b", "back\\slash \\x1b"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(visible(c.in), c.out);
    }
}

}  // namespace
}  // namespace qv
