// Agent mode: an agent instance prepared on the host and the agent program
// launched in a quelvane-unshare container, its terminal relayed to ours.
#pragma once

#include <string>

#include "sdk/options.hpp"

namespace sdk {

// Runs the container to its end and returns the runner's exit status.
int run_agent_mode(const Options& opts, const std::string& prompt, const std::string& session_id);

}  // namespace sdk
