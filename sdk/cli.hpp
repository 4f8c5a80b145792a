// quelvane-sdk's start-up, shared by both modes: options, prompt, checks,
// working directory, session id, signals; then the mode.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <string>

namespace sdk {

// "sdk_YYYYMMDD_HHMMSS_<pid>" in local time.
std::string make_session_id(std::time_t now, pid_t pid);

// The whole program; returns its exit status.
int run(int argc, char** argv);

}  // namespace sdk
