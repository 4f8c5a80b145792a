// The server file that mcp-cli reads: either the external one named by
// MCP_CONFIG (used as it is) or "~/.quelvane/mcp_servers.json", generated
// from the server table in the common "mcpServers" layout.
#pragma once

#include <string>

#include "mcp/config.hpp"
#include "mcp/diag.hpp"

namespace mcp {

// The generated file's text for the table; allow entries that apply to a
// server become its "allowedTools", deny entries its "disabledTools".
std::string render_server_file(const Config& cfg);

// The path of the generated file.
std::string generated_server_file_path();

// The external server file's path, "~" at its start standing for HOME;
// empty when there is none.
std::string external_config_path(const Config& cfg);

// False, after the error line, when an external server file is named but
// cannot be read: a path that leads nowhere is a mistake to report, never an
// empty list of servers.
bool check_external_config(const Config& cfg, const Diag& diag);

// Makes the server file ready and sets *effective to the path mcp-cli gets
// (empty when there are no servers and no external file). False, after the
// error line, when the file could not be written.
bool prepare_server_file(const Config& cfg, const Diag& diag, std::string* effective);

}  // namespace mcp
