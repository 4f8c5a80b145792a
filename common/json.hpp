// JSON string escaping shared by every writer of the suite: a backslash
// before " and \, \n \r \t for line feed, carriage return and tab, \u00XX for
// the other bytes below 0x20; every other byte is copied as it is.
#pragma once

#include <string>
#include <string_view>

namespace qv {

void json_escape_append(std::string& out, std::string_view text);
std::string json_escape(std::string_view text);

// The escaped form of text, cut so it is at most max_bytes long and never
// ends inside an escape sequence or a UTF-8 character.
std::string json_escape_cut(std::string_view text, std::size_t max_bytes, bool* was_cut = nullptr);

}  // namespace qv
