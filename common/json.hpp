// JSON string escaping shared by every writer of the suite: a backslash
// before " and \, \n \r \t for line feed, carriage return and tab, \u00XX for
// the other bytes below 0x20; every other byte is copied as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

void json_escape_append(std::string& out, std::string_view text);
std::string json_escape(std::string_view text);

// The escaped form of text, cut so it is at most max_bytes long and never
// ends inside an escape sequence or a UTF-8 character.
std::string json_escape_cut(std::string_view text, std::size_t max_bytes, bool* was_cut = nullptr);

// Reading: the \uXXXX escape whose backslash is at text[at]. A high
// surrogate directly followed by an escaped low surrogate is one character.
// Returns the bytes used (6, or 12 for a pair) with the code point in *cp,
// or 0 when four hexadecimal digits do not follow. A lone surrogate comes
// back as itself: what to make of it is the reader's choice.
std::size_t json_read_unicode_escape(std::string_view text, std::size_t at, std::uint32_t* cp);

bool is_surrogate(std::uint32_t cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, std::uint32_t cp);

// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

}  // namespace qv
