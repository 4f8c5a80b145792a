/*
 * Locates the MCP test client and the npm server packages under the source tree and tells whether
 * they can be used. skip_reason covers what the machine lacks, setup_missing what merely has not
 * been installed; both rely on a marker file in node_modules.
 */
#include "testing/mcp_servers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/io.hpp"
#include "common/process.hpp"

namespace qv::testing {

namespace {

std::string client_dir() {
    return std::string(QV_SOURCE_DIR) + "/testing/mcp_client";
}

bool installed() {
    return ::access((client_dir() + "/node_modules/.installed-from").c_str(), R_OK) == 0;
}

}  // namespace

std::string McpServers::skip_reason() {
    if (!find_program("node")) return "node is not installed (scripts/deps installs it)";
    // npm matters only for a first installation; with the packages in place node is enough.
    if (!installed() && !find_program("npm"))
        return "npm is not installed, so the MCP test client's packages cannot be (scripts/deps installs it)";
    return {};
}

std::string McpServers::setup_missing() {
    if (installed()) return {};
    return "the MCP test client's npm packages are not installed: run testing/mcp_client/setup "
           "(scripts/test does)";
}

std::string McpServers::client_script() {
    return client_dir() + "/mcp-cli.mjs";
}

std::string McpServers::server_script(const std::string& name) {
    return client_dir() + "/node_modules/@modelcontextprotocol/server-" + name + "/dist/index.js";
}

void McpServers::put_client(const std::string& dir) {
    // symlink does not replace an existing entry, so a second call for the same folder throws.
    if (::symlink(client_script().c_str(), (dir + "/mcp-cli").c_str()) != 0)
        throw std::runtime_error("cannot link mcp-cli into " + dir + ": " + std::strerror(errno));
}

}  // namespace qv::testing
