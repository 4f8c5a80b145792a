#include "mcp/app.hpp"

#include <cstdio>

#include "mcp/runtime.hpp"
#include "mcp/server_file.hpp"
#include "mcp/shell.hpp"

namespace mcp {

bool App::prepare() {
    if (!ensure_runtime(&cli, diag)) return false;
    return prepare_server_file(cfg, diag, &server_file);
}

std::string App::cli_command(const std::string& args) const { return mcp::cli_command(cli, server_file, args); }

void print_out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace mcp
