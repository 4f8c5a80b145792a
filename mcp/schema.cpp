/*
 * Cuts the first balanced brace span out of the text, validates it, then compacts it; when one of
 * these checks fails, the caller gets the default schema.
 */
#include "mcp/schema.hpp"

#include <cstddef>

#include "common/json.hpp"

namespace mcp {

std::string extract_schema(std::string_view text) {
    std::size_t open = text.find('{');
    if (open == std::string_view::npos) return kDefaultSchema;
    std::size_t end = qv::json::container_end(text, open);
    if (end == std::string_view::npos) return kDefaultSchema;
    std::string_view schema = text.substr(open, end - open);
    if (!qv::json::validate(schema)) return kDefaultSchema;
    std::string out;
    qv::json::compact_append(out, schema);
    return out;
}

}  // namespace mcp
