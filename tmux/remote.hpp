// The remote project list: the entries of TMUX_REMOTE_BASE on
// TMUX_REMOTE_HOST, read over the shared ssh connection.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tmux/settings.hpp"

namespace tmux {

inline constexpr std::size_t kMaxProjects = 256;
inline constexpr std::size_t kProjectNameMax = 255;

struct ProjectList {
    std::vector<std::string> names;  // in the order ls gives them
    bool loaded = false;             // set once a listing has been read
    // Why the last listing failed (ssh's or ls's last error line), empty
    // when it worked.
    std::string error;
};

// The command the remote shell runs to list the projects: ls -1 BASE, the
// base being the user's text for that shell.
std::string project_list_command(const Settings& settings);

// Empties the list and reads it: at most 256 names, each at most 255 bytes
// (a longer line is cut), names beginning with "." skipped. False, with
// loaded unchanged, when the command could not be started. When ssh or ls
// failed the list is empty, error says why and the result is true with
// loaded set. detached: as for run_remote.
bool read_projects(const Settings& settings, ProjectList* list, bool detached);

// Splits the listing's output into project names by the rules above.
std::vector<std::string> parse_project_listing(const std::string& output);

}  // namespace tmux
