// The mcp-cli runtime: "~/.quelvane/bin/mcp-cli", downloaded with curl from
// MCP_CLI_URL the first time a command needs it.
#pragma once

#include <string>

#include "mcp/diag.hpp"

namespace mcp {

// The folder and path where mcp-cli is installed.
std::string runtime_bin_dir();
std::string runtime_cli_path();

// Makes sure mcp-cli is there and sets *cli to its path; reuses *cli when it
// already names a regular file. Takes the one installed in runtime_bin_dir(),
// else one on PATH, else downloads it, and only when MCP_CLI_SHA256 is set:
// the download must have that SHA-256 digest. False (after the error lines,
// *cli emptied) when it is not available.
bool ensure_runtime(std::string* cli, const Diag& diag);

}  // namespace mcp
