// Running mcp-cli (and curl) through the shell, the way the command lines
// are written: every outside value goes between double quotes, escaped so it
// cannot end the quoting.
//
// Each run gets a process group of its own, so one that overstays its time is
// stopped together with the servers it started. Runs may go several at once.
// While any runs, SIGINT, SIGTERM and SIGHUP are passed on to the running
// groups (and remove the file the caller names) before they end quelvane-mcp
// as they would have.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/diag.hpp"

namespace mcp {

// "\"" + value with ", \, $ and ` escaped + "\"".
std::string dquote(std::string_view value);

// The mcp-cli command line for args (already quoted where needed): with a
// server file "\"cli\" -c \"file\" args", without one "\"cli\" args".
std::string cli_command(const std::string& cli, const std::string& server_file, const std::string& args);

struct ShellResult {
    std::string command;
    bool started = false;    // false: the shell could not be started (no output at all)
    bool timed_out = false;  // stopped after the time allowed
    int status = -1;         // exit code; -1 after a signal or when not started
    std::string out;         // everything the command wrote to standard output
    std::string err;         // and to standard error
};

struct RunPolicy {
    std::size_t at_once = 1;
    int timeout_ms = -1;           // for each run; -1: no limit
    std::string remove_on_signal;  // a file that must not outlive an interrupt
};

// Runs every command with /bin/sh -c, standard input from /dev/null, both
// outputs captured, at most policy.at_once at a time. Logs "exec: <command>"
// as an info line for each.
void run_shells(std::vector<ShellResult>& runs, const RunPolicy& policy, const Diag& diag);
ShellResult run_shell(const std::string& command, const RunPolicy& policy, const Diag& diag);
// One run of mcp-cli as it is usually run: alone, within client_timeout_ms().
ShellResult run_shell(const std::string& command, const Diag& diag);

// The time quelvane-mcp allows one mcp-cli run: the client's own MCP_TIMEOUT
// (whole seconds, 60 when unset or not a positive number) and 10 s more, so
// a client that honours it reports the time-out itself.
int client_timeout_s();
int client_timeout_ms();

}  // namespace mcp
