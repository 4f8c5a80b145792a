// Running the outside programs quelvane-imessage depends on (sqlite3,
// osascript, quelvane-tmux): none of them may hold a command, or the
// listener, for ever.
#pragma once

#include <string>
#include <vector>

#include "common/process.hpp"

namespace imessage {

// How long an outside program may run before it is stopped.
inline constexpr int kOutsideTimeoutMs = 10000;

// Runs argv in a process group of its own with the streams of opts; once
// kOutsideTimeoutMs has passed, the group is killed and result->timed_out
// set. False when the program could not be started (err names the step).
bool run_outside(const std::vector<std::string>& argv, qv::SpawnOptions opts, qv::RunResult* result,
                 std::string* err = nullptr);

}  // namespace imessage
