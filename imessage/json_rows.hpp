// Reading the rows that `sqlite3 -json` prints: an array of flat objects,
// one per result row, whose keys are the statement's column names. The JSON
// module does the reading; this says what a row's columns mean here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace imessage {

// A text field value holds at most this many bytes; a longer value is cut.
inline constexpr std::size_t kTextFieldMax = 65535;

// Calls on_row once per complete object of the first array in json, in order,
// with the object's text from "{" to its matching "}". An object cut off by
// the end of the text is not handed out (a truncated row would read as a row
// with missing fields), and the walk ends at anything that is not JSON.
// Returns the number of rows handed out.
std::size_t walk_rows(std::string_view json, const std::function<void(std::string_view row)>& on_row);

// The value of the member `key` of a row object when it is a string, decoded
// (bytes that are not UTF-8 as U+FFFD) and cut to kTextFieldMax bytes; none
// when the member is missing or holds anything but a string (null, a number).
// max_bytes: another cut.
std::optional<std::string> text_field(std::string_view row, std::string_view key,
                                      std::size_t max_bytes = kTextFieldMax);

// The value of the member `key` as a signed 64-bit number: -1 when the member
// is missing or holds a string; null and other non-numbers give 0; a
// fraction is cut at its decimal point.
std::int64_t number_field(std::string_view row, std::string_view key);

// The text of a message row: its "text" column, or, where that is missing or
// empty, the string decoded from its attributedBody ("body", hexadecimal);
// none when neither holds one. A body that does not decode gives none and a
// debug line in the log. The text is cut to max_bytes.
std::optional<std::string> message_text(std::string_view row, std::size_t max_bytes = kTextFieldMax);

}  // namespace imessage
