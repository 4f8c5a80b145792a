// The string scanner under the JSON module's validator and navigator: finds
// where a string ends, 64 bytes at a time. Strings hold nearly every byte of
// the large documents the suite reads (conversations of hundreds of
// megabytes), so this is the loop that decides how fast they are read.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::json::detail {

// What scan_string found.
struct StringScan {
    enum class Result { closed, not_closed, control, bad_escape };
    Result result = Result::not_closed;
    // closed: just past the closing quote; control: the control byte;
    // bad_escape: the backslash of the escape.
    std::size_t at = 0;
};

// Scans the string whose opening quote is at text[open]. A quote ends it
// unless an odd run of backslashes stands before it. With check, a raw
// control byte or an escape that JSON does not know (anything but \" \\ \/
// \b \f \n \r \t and \u with four hexadecimal digits) before the closing
// quote is reported instead.
StringScan scan_string(std::string_view text, std::size_t open, bool check);

bool is_hex(char c);

}  // namespace qv::json::detail
