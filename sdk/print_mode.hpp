// Print mode: the agent `qv` runs headless on a pseudo-terminal and the
// runner prints the message files it writes into its session directory.
#pragma once

#include <string>

#include "sdk/options.hpp"

namespace sdk {

// ".quelvane/sessions/<id>"
std::string session_dir(const std::string& session_id);

// Runs the agent to its end and returns the runner's exit status.
int run_print_mode(const Options& opts, const std::string& prompt, const std::string& session_id);

}  // namespace sdk
