// The command line of quelvane-mcp: options, then a command and its
// arguments.
#pragma once

namespace mcp {

// Parses the command line, loads the configuration and runs the command;
// returns the exit status.
int run(int argc, char** argv);

}  // namespace mcp
