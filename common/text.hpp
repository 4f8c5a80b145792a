// Small text helpers shared by every program.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Cuts a text to a field of at most max_bytes bytes. Fields of the data model
// have fixed sizes; a longer text is cut, never rejected.
std::string cut_field(std::string_view text, std::size_t max_bytes);

// As cut_field, but never ends in the middle of a UTF-8 sequence: a character
// that would not fit whole is dropped whole.
std::string cut_field_utf8(std::string_view text, std::size_t max_bytes);

// The length of the longest prefix of text, at most max_bytes long, that does
// not end inside a UTF-8 sequence.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes);

// printf into a std::string.
std::string strprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string vstrprintf(const char* format, std::va_list args);

// printf appended to a text that is kept and reused, so a caller that builds
// replies in one buffer does not allocate for every piece.
void append_printf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A name that can stand as one component of a path: not empty, not "." or
// "..", without "/", "\\" or control characters. Session ids are such names.
bool is_plain_name(std::string_view name);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// Splits at every occurrence of sep; empty pieces are kept.
std::vector<std::string> split(std::string_view text, char sep);

// Parses a whole text as a base-10 integer in [min, max]; no blanks, no
// trailing characters.
bool parse_int(std::string_view text, long long min, long long max, long long* out);

// The base-10 number at the start of text, as atoll reads it (leading blanks
// and a sign allowed, anything after the digits ignored), 0 when there is
// none; values beyond long long are clamped to its range.
long long leading_int(std::string_view text);

// The base-10 number at text[*at] as scanf's "%lld" reads it: blanks, an
// optional sign, then digits; values beyond long long are clamped to its
// range. *at moves past the digits; none (and *at unchanged) when no digit
// follows.
std::optional<long long> scan_int(std::string_view text, std::size_t* at);

// As scan_int for digits alone: no blanks, no sign.
std::optional<long long> scan_digits(std::string_view text, std::size_t* at);

// text with every byte sequence that is not well-formed UTF-8 replaced by
// U+FFFD, so it can stand in a JSON document or any other UTF-8 text.
std::string utf8_scrub(std::string_view text);
void utf8_scrub_append(std::string& out, std::string_view text);

// The length of the well-formed UTF-8 character at text[at] (1 to 4), or 0
// when the bytes there are not one (a stray continuation byte, an overlong
// form, a surrogate, a character cut off by the end of the text).
std::size_t utf8_char_length(std::string_view text, std::size_t at);

// The value of a hexadecimal digit, or -1.
int hex_digit_value(char c);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace qv
