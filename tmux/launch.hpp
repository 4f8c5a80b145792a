// Creating a session: choosing the launch mode from the mode argument and
// the configuration, building the command of the session's window, and
// starting the detached tmux session.
//
// The window command passes through three shells: the window's shell that
// tmux starts (a POSIX shell), the remote shell behind ssh and, in podman
// mode, bash inside the container. Names (project, distro derived from the
// mode) are quoted as one word for the innermost shell that reads them, and
// the text of each inner shell is quoted again for every shell it crosses on
// the way. Configuration values are the user's own command text for the
// shell that runs them: TMUX_REMOTE_HOST for the window's shell, the podman
// keys and TMUX_REMOTE_BASE for the remote shell (TMUX_REMOTE_BASE and the
// archive address for the container's bash in podman mode).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tmux/sessions.hpp"
#include "tmux/settings.hpp"

namespace tmux {

// The mode argument of --new, --restart and --enter from the arguments that
// follow the name: none without any; one argument is the mode unless it
// begins with '-'; with two or more, "--mode X" gives X whatever it begins
// with, otherwise the first as for one. Later arguments are ignored.
std::optional<std::string> mode_argument(const std::vector<std::string>& after_name);

struct LaunchPlan {
    bool podman = false;
    std::string distro;       // unshare mode: the image quelvane-unshare runs
    std::string distro_word;  // how the distro stands in the remote command
    std::string label;        // "podman" or the distro
};

// The launch mode for a mode argument (none or empty: TMUX_LAUNCH_MODE;
// "podman" and "unshare" in any letter case; any other text X runs the
// distro "quelvane-X", X cut to 118 bytes).
LaunchPlan plan_launch(std::optional<std::string_view> mode, const Settings& settings);

// The command tmux runs in the new session's window.
// unshare: ssh -t HOST 'cd BASE/PROJECT && quelvane-unshare --bind "$PWD" DISTRO'; BANNER; exec bash
// podman:  ssh -t HOST 'podman run --tls-verify=T -it --rm -v V -w BASE/PROJECT [E] R/I
//          /bin/bash -c "curl ... && echo 'SHA256  FILE' | sha256sum -c - && tar ... && chmod ...
//          && cd BASE/PROJECT && quelvane"'; BANNER; exec bash
// BANNER tells, in the pane, that the remote side ended with which status
// and that a local shell on this machine follows.
std::string window_command(const LaunchPlan& plan, std::string_view project, const Settings& settings);

enum class CreateStatus {
    created,
    exists,         // a session of that name is in the list
    bad_name,       // the project name cannot be a tmux session (check_name)
    no_host,        // TMUX_REMOTE_HOST is empty: nothing was made
    podman_config,  // podman mode without TMUX_PODMAN_REGISTRY, TMUX_PODMAN_QUELVANE_URL
                    // or a well-formed TMUX_PODMAN_QUELVANE_SHA256
    failed,         // tmux new-session failed or could not be started
};

struct CreateResult {
    CreateStatus status = CreateStatus::failed;
    std::string label;  // the launch mode's label ("podman" or the distro)
};

// Creates the detached session for a project. sessions is the list the
// existence test uses (the command line refreshes it first, the dashboard
// passes what it last read). The podman configuration error is written to
// standard error here, for both callers; every other outcome is left to the
// caller to report.
CreateResult create_session(const SessionList& sessions, std::string_view project,
                            std::optional<std::string_view> mode, const Settings& settings);

}  // namespace tmux
