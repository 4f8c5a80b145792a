// Running mcp-cli (and curl) through the shell, the way the command lines
// are written: every outside value goes between double quotes, escaped so it
// cannot end the quoting.
#pragma once

#include <string>
#include <string_view>

#include "mcp/diag.hpp"

namespace mcp {

// "\"" + value with ", \, $ and ` escaped + "\"".
std::string dquote(std::string_view value);

// The mcp-cli command line for args (already quoted where needed): with a
// server file "\"cli\" -c \"file\" args 2>/dev/null", without one
// "\"cli\" args 2>/dev/null".
std::string cli_command(const std::string& cli, const std::string& server_file, const std::string& args);

struct ShellResult {
    bool started = false;  // false: the shell could not be started (no output at all)
    int status = -1;       // exit code; -1 after a signal or when not started
    std::string out;       // everything the command wrote to standard output
};

// Runs command with /bin/sh -c, standard output captured, standard input and
// standard error inherited. Logs "exec: <command>" as an info line.
ShellResult run_shell(const std::string& command, const Diag& diag);

}  // namespace mcp
