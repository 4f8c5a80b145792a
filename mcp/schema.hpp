// A tool's input schema, read out of what "mcp-cli info" prints: the first
// JSON object in the text, compacted.
#pragma once

#include <string>
#include <string_view>

#include "mcp/diag.hpp"

namespace mcp {

inline constexpr const char* kDefaultSchema = "{\"type\":\"object\",\"properties\":{}}";

// The schema in text: the first "{" up to the "}" that closes it (braces
// inside strings do not count), compacted (blanks between tokens dropped,
// bytes that are not UTF-8 as U+FFFD). The default schema when there is none
// or it is not valid JSON, so a schema can always be placed into JSON output
// as it is.
std::string extract_schema(std::string_view text);

// Runs "mcp-cli info" for one tool and extracts its schema; the default
// schema when mcp-cli fails or prints nothing.
std::string fetch_schema(const std::string& cli, const std::string& server_file, const std::string& server,
                         const std::string& tool, const Diag& diag);

}  // namespace mcp
