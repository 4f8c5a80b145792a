// The remote project list: the entries of TMUX_REMOTE_BASE on
// TMUX_REMOTE_HOST, read over ssh.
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
};

// The command that lists the projects: ssh HOST 'ls -1 BASE'. The host is the
// user's text for the local shell, the base for the remote shell.
std::string project_list_command(const Settings& settings);

// Empties the list and reads it: at most 256 names, each at most 255 bytes
// (a longer line is cut), names beginning with "." skipped. ssh reads no
// input and its errors are discarded; when ssh fails the list is simply
// empty. False, with loaded unchanged, only when the command could not be
// started; otherwise loaded is set. The dashboard posts
// "✓ Loaded %d projects" afterwards.
bool read_projects(const Settings& settings, ProjectList* list);

// Splits the listing's output into project names by the rules above.
std::vector<std::string> parse_project_listing(const std::string& output);

}  // namespace tmux
