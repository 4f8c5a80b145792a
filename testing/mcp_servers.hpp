// The MCP test client (testing/mcp_client/mcp-cli.mjs, on the MCP SDK) and
// the real MCP servers from npm that it starts, as the tests, the tour and
// the benchmark use them: node runs both; testing/mcp_client/setup installs
// their npm packages.
#pragma once

#include <string>

namespace qv::testing {

class McpServers {
  public:
    // Why these tests cannot run on this machine (node, or npm for a first
    // installation, is missing); empty when they can.
    static std::string skip_reason();
    // What has not been installed although it could be; empty when nothing.
    static std::string setup_missing();

    // The client script, and a server package's program ("filesystem",
    // "everything", "memory").
    static std::string client_script();
    static std::string server_script(const std::string& name);

    // Puts "mcp-cli" (a link to the client) into dir, to go first on PATH.
    static void put_client(const std::string& dir);
};

}  // namespace qv::testing
