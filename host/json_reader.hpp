// The gateway's small JSON rules. There is no general parser: a reader finds
// the first occurrence of a quoted key followed directly by a colon and reads
// one string or one integer after it. Used by the server for request bodies,
// meta.json and log lines, and by the client for replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// Reads the string value of key into out (at most capacity - 1 bytes, then a
// NUL). Escapes are decoded: \n \t \r, \uXXXX (as UTF-8), any other escaped
// character stands for itself. A value without a closing quote runs to the
// end of the text. Returns false, leaving out untouched, when the key is
// absent or its value is not a string.
bool json_read_string(std::string_view text, std::string_view key, char* out, std::size_t capacity);

// The same into a std::string; at most max_bytes bytes are kept.
bool json_read_string(std::string_view text, std::string_view key, std::size_t max_bytes, std::string* out);

// Reads a decimal integer with an optional sign after key. Found only when at
// least one digit follows; values beyond 64 bits saturate.
bool json_read_number(std::string_view text, std::string_view key, std::int64_t* out);

// Appends text as a quoted JSON string (the suite's escaping rule).
void json_write_string(std::string& out, std::string_view text);

// Where the object that starts at text[open] ("{") ends: the index of its
// closing "}", counting braces outside string literals only; npos when it is
// never closed.
std::size_t json_object_end(std::string_view text, std::size_t open);

}  // namespace host
