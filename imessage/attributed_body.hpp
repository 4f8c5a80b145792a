// Messages keeps the text of many messages only in the attributedBody column
// (text NULL or empty): an attributed string archived in the old typedstream
// format. sqlite3 hands the column over as hexadecimal; this turns it back
// into the message's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace imessage {

// The bytes a hexadecimal text stands for (as SQLite's hex() prints them);
// none when it holds anything but pairs of hexadecimal digits.
std::optional<std::string> from_hex(std::string_view hex);

// The string of an archived attributed string: after the header and the
// class chain of the attributed string, the string object's "+" value, a
// length (one byte below 0x81; 0x81 and 16 bits; 0x82 and 32 bits, little
// endian) and that many bytes of UTF-8 (an attachment's place is U+FFFC).
// None when the blob is not such an archive or does not decode (cut short,
// an unknown length form, bytes that are not UTF-8); why, when given, then
// says what was wrong.
std::optional<std::string> attributed_body_text(std::string_view blob, std::string* why = nullptr);

}  // namespace imessage
