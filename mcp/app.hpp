// What every command of quelvane-mcp works with: the configuration, the
// output flags, and (once prepared) mcp-cli and the server file.
#pragma once

#include <string>
#include <vector>

#include "mcp/config.hpp"
#include "mcp/diag.hpp"
#include "mcp/shell.hpp"

namespace mcp {

struct App {
    Config cfg;
    Diag diag;
    bool json = false;
    std::string cli;          // mcp-cli, once found or installed
    std::string server_file;  // what mcp-cli gets with -c; empty for none

    // Makes sure mcp-cli is present, then readies the server file. False
    // (after the error lines) when the command has to end with status 1.
    bool prepare();
    // The mcp-cli command line for args, with the server file when there is one.
    std::string cli_command(const std::string& args) const;
    // Runs mcp-cli with args (alone, stopped when it overstays its time).
    ShellResult run_cli(const std::string& args) const;
    // What a run of mcp-cli said on standard error, and that it was stopped
    // when it overstayed: as error lines when it failed, else as info lines.
    void report(const ShellResult& run, bool failed) const;
    // The same as one text: one line each, without the client's "Error: ".
    std::string client_errors(const ShellResult& run) const;
    // False when the server is not in the table (and no external server file
    // could name it).
    bool server_known(const std::string& name) const;
};

// The commands; each returns the exit status. args are the arguments after
// the command word.
int cmd_list(App& app, const std::vector<std::string>& args);
int cmd_discover(App& app, const std::vector<std::string>& args);
int cmd_info(App& app, const std::vector<std::string>& args);
int cmd_call(App& app, const std::vector<std::string>& args);
int cmd_test(App& app, const std::vector<std::string>& args);

// Writes text to standard output as it is.
void print_out(const std::string& text);

}  // namespace mcp
