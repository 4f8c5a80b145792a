// A tool's input schema, read out of what "mcp-cli info" prints: the first
// JSON object in the text, compacted.
#pragma once

#include <string>
#include <string_view>

namespace mcp {

inline constexpr const char* kDefaultSchema = "{\"type\":\"object\",\"properties\":{}}";

// The schema in text: the first "{" up to the "}" that closes it (braces
// inside strings do not count), compacted (blanks between tokens dropped,
// bytes that are not UTF-8 as U+FFFD). The default schema when there is none
// or it is not valid JSON, so a schema can always be placed into JSON output
// as it is.
std::string extract_schema(std::string_view text);

}  // namespace mcp
