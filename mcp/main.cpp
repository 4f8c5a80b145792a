// quelvane-mcp: manages MCP tool servers through mcp-cli.
#include "mcp/cli.hpp"

int main(int argc, char** argv) { return mcp::run(argc, argv); }
