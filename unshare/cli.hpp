// The command line of quelvane-unshare: options strictly left to right, the
// actions --list, --update and --clean run the moment they are met.
#pragma once

#include "unshare/sched_compat.hpp"

namespace unshare {

// Runs one invocation and returns the exit status.
int run(int argc, char** argv);

}  // namespace unshare
