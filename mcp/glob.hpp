// Tool-name patterns: "*" matches any run of characters (an empty one too),
// "?" exactly one character, every other character itself. Case-sensitive,
// anchored at both ends; no escaping, no character classes.
#pragma once

#include <string_view>

namespace mcp {

bool glob_match(std::string_view pattern, std::string_view name);

}  // namespace mcp
