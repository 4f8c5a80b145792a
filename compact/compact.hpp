// quelvane-compact: shortens a conversation to its last N messages without
// separating a tool call from its result, as a stream (file or pipe) or in
// place for an agent session, with before/after audit snapshots.
#pragma once

#include <string>
#include <vector>

#include "compact/options.hpp"

namespace compact {

// The whole program: parses args (argv without the program name) and runs
// the chosen mode. prog is the invocation name used in the usage text.
// Returns the exit status.
int run(const std::string& prog, const std::vector<std::string>& args);

// The two modes, for parsed options.
int run_session(const Options& options);
int run_stream(const Options& options);

}  // namespace compact
