// Reading the server and tool listing that "mcp-cli -d" prints, and deciding
// which tools the allow and deny patterns let through.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/config.hpp"
#include "mcp/diag.hpp"

namespace mcp {

inline constexpr std::size_t kMaxTools = 512;
inline constexpr std::size_t kToolMax = 127;
inline constexpr std::size_t kDescriptionMax = 4095;

struct DiscoveredTool {
    std::string server;
    std::string tool;
    std::string full_name;  // "mcp__<server>__<tool>", the agent's name for it
    std::string description;
    std::string schema;  // compact JSON, filled after the listing is read
};

// A tool passes when it matches an allow entry for its server (if there are
// allow entries at all) and no deny entry for its server.
bool tool_allowed(const Config& cfg, const std::string& server, const std::string& tool);

// The tool named by an indented listing line (blanks, one "-", "*" or "•"
// bullet and the blanks after it skipped; the name ends at " - ", after which
// the description follows).
struct ToolLine {
    std::string tool;
    std::string description;
};
ToolLine parse_tool_line(std::string_view line);

// A listing line without its line end; empty lines come back empty.
std::string_view strip_line_end(std::string_view line);
// The server named by a line that is not indented.
std::string server_name(std::string_view line);
// True when line starts with a space or a tab.
bool is_indented(std::string_view line);

// A server that the listing shows with an "<error: ...>" line instead of
// its tools: it failed to start, hung or went away.
struct ServerFailure {
    std::string server;
    std::string error;
};

struct Listing {
    std::vector<DiscoveredTool> tools;  // those that pass the patterns, at most kMaxTools
    std::vector<std::string> servers;   // every server named, in listing order
    std::vector<ServerFailure> failures;
};

// Reads a listing. Under a server, an indented line is a tool unless it is
// the server's "Instructions: ..." line or an "<error: ...>" line. Each tool
// that does not pass the patterns gives the info line "denied: ...".
Listing parse_listing(std::string_view listing, const Config& cfg, const Diag& diag);

}  // namespace mcp
