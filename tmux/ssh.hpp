// The ssh commands quelvane-tmux runs itself (the project list, the agents'
// states). They share one connection per host: the first one opens a master
// connection that stays a minute after the last use, so a dashboard that
// refreshes every few seconds pays for one handshake, not one per call. The
// master's socket lives in a private folder of the user (0700). The session
// windows run their own ssh, which the user owns: they never use it.
#pragma once

#include <optional>
#include <string>

#include "common/process.hpp"
#include "tmux/settings.hpp"

namespace tmux {

// The folder that holds the master connections' sockets: under
// $XDG_RUNTIME_DIR when that is short enough for a socket path, else
// /tmp/quelvane-tmux-UID. Created 0700; an existing one must be a folder of
// ours that nobody else can enter. Empty (and err set) when there is no
// such folder to be had.
std::string control_dir(std::string* err = nullptr);

// "ssh [sharing options] HOST 'COMMAND'" for the local shell: the host is
// the user's text (options and destination), the command one quoted word
// that the remote shell runs. Sharing is left out when TMUX_SSH_SHARING is
// off or no private folder can be had.
std::string ssh_command(const Settings& settings, const std::string& remote_command);

struct RemoteResult {
    bool started = false;    // the local shell could be run
    int status = -1;         // ssh's exit status (255: ssh itself failed)
    std::string out;         // standard output of the remote command
    std::string last_error;  // the last non-empty line ssh or the command wrote to standard error
    bool ok() const { return started && status == 0; }
};

// Starts the command on TMUX_REMOTE_HOST with its output on pipes; none when
// the local shell cannot be started. detached as below.
std::optional<qv::Child> start_remote(const Settings& settings, const std::string& remote_command,
                                      bool detached);
// What a finished start_remote gave.
RemoteResult remote_result(qv::RunResult r);

// Runs the command on TMUX_REMOTE_HOST. ssh reads no input; detached, it
// runs without a controlling terminal as well (for the dashboard, which owns
// the terminal). After timeout_ms it is killed.
RemoteResult run_remote(const Settings& settings, const std::string& remote_command, bool detached,
                        int timeout_ms = 60000);

}  // namespace tmux
