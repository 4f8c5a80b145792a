// Tools' input schemas through mcp-cli. One tool's schema comes from
// "info <server> <tool>"; for a whole discovery every server is first asked
// once with "info <server>", whose answer holds a "Tool: <name>" block with
// the schema for each of its tools, and only the tools an answer leaves out
// are asked for one by one. Several runs go at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mcp/app.hpp"
#include "mcp/discover.hpp"

namespace mcp {

// How many mcp-cli runs a discovery lets go at once.
inline constexpr std::size_t kClientsAtOnce = 4;

// The schema of every block of an "info <server>" answer, by tool name, in
// the answer's order. A block that holds no JSON object gives nothing.
std::vector<std::pair<std::string, std::string>> split_server_info(std::string_view text);

// One tool's schema; the default schema when mcp-cli fails (its error lines
// reported, *failed set) or prints none.
std::string fetch_tool_schema(const App& app, const std::string& server, const std::string& tool,
                              bool* failed = nullptr);

// Fills in the schema of every tool.
void fetch_tool_schemas(const App& app, std::vector<DiscoveredTool>& tools);

}  // namespace mcp
