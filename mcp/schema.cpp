#include "mcp/schema.hpp"

#include <cstddef>

#include "common/json.hpp"
#include "mcp/shell.hpp"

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

std::string fetch_schema(const std::string& cli, const std::string& server_file, const std::string& server,
                         const std::string& tool, const Diag& diag) {
    std::string args = "info ";
    args += dquote(server);
    args += ' ';
    args += dquote(tool);
    ShellResult r = run_shell(cli_command(cli, server_file, args), diag);
    if (r.out.empty() || r.status != 0) return kDefaultSchema;
    return extract_schema(r.out);
}

}  // namespace mcp
