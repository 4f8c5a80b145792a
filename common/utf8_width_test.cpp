#include "common/utf8_width.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, SequenceLengthFromLeadByte) {
    const struct {
        unsigned char lead;
        int len;
    } cases[] = {
        {'a', 1},  {0x7F, 1}, {0x80, 1}, {0xBF, 1},  // continuation bytes are no lead
        {0xC3, 2}, {0xDF, 2}, {0xE2, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.lead));
        EXPECT_EQ(qv_utf8_seq_len(c.lead), c.len);
    }
}

TEST(Utf8, DisplayWidthOfFirstCharacter) {
    const struct {
        const char* text;
        int width;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"\xc3\xa9", 1},          // é
        {"\xe1\x83\xbf", 1},      // U+10FF, last of the narrow head
        {"\xe1\x84\x80", 2},      // U+1100 Hangul Jamo
        {"\xe1\x85\x9f", 2},      // U+115F
        {"\xe1\x85\xa0", 1},      // U+1160
        {"\xe2\x8c\xa9", 2},      // U+2329
        {"\xe2\xba\x80", 2},      // U+2E80
        {"\xe3\x80\xbf", 1},      // U+303F is the exception inside the CJK range
        {"\xe3\x81\x82", 2},      // あ
        {"\xe7\x95\x8c", 2},      // 界
        {"\xea\x93\x8f", 2},      // U+A4CF
        {"\xea\x93\x90", 1},      // U+A4D0
        {"\xea\xb0\x80", 2},      // 가 U+AC00
        {"\xef\xbc\x81", 2},      // full-width ! U+FF01
        {"\xef\xbd\xa1", 1},      // half-width U+FF61
        {"\xf0\x9f\x98\x80", 2},  // 😀 U+1F600
        {"\xf0\x9f\xa7\xbf", 2},  // U+1F9FF
        {"\xf0\x9f\xa8\x80", 1},  // U+1FA00
        {"\xf0\xa0\x80\x80", 2},  // U+20000
        {"\xe2\x94\x80", 1},      // ─ box drawing
        {"\xe2\x97\x8f", 1},      // ●
        {"\xff", 1},              // invalid lead byte
        {"\xe7", 1},              // lead byte cut short
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qv_utf8_char_width(c.text), c.width);
    }
    EXPECT_EQ(qv_utf8_text_width("ab\xe7\x95\x8c\xc3\xa9"), 5);
    EXPECT_EQ(qv_utf8_text_width(""), 0);
}

TEST(Utf8, PaddingCountsCells) {
    EXPECT_EQ(qv::pad_to_width("ab", 4), "ab  ");
    EXPECT_EQ(qv::pad_to_width("\xe7\x95\x8c\xc3\xa9", 5), "\xe7\x95\x8c\xc3\xa9  ");  // 界é: three cells
    EXPECT_EQ(qv::pad_to_width("toolong", 3), "toolong");
}

}  // namespace
