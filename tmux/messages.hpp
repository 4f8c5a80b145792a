// Every text quelvane-tmux prints on its command line, in one place. The
// dashboard has status messages of its own; the texts it shares with the
// command line (the podman configuration error) are here too.
#pragma once

namespace tmux::msg {

inline constexpr const char* kVersionStamp = QV_VERSION_STAMP;
inline constexpr const char* kVersion = "quelvane-tmux %s\n";

// %s is the program name as invoked, fourteen times.
inline constexpr const char* kUsage =
    "Usage:\n"
    "  %s                              Launch TUI\n"
    "  %s --list                       List tmux sessions\n"
    "  %s --list --json                Sessions and their agents' states as JSON\n"
    "  %s --new <project> [--mode M]   Start new session (M: podman|unshare|<distro>)\n"
    "  %s --kill <session>             Kill a session\n"
    "  %s --restart <session> [--mode M] Restart session (kill+recreate)\n"
    "  %s --peek <session>             Capture visible pane content\n"
    "  %s --watch <session>            Capture full pane with scrollback\n"
    "  %s --send <session> <message>   Send keys to session\n"
    "  %s --projects                   List remote projects\n"
    "  %s --enter <project> [--mode M]  New+resume (or resume if exists)\n"
    "  %s --resume <session>           Attach to session\n"
    "  %s --help                       Show this help\n"
    "  %s --version                    Show version\n";

inline constexpr const char* kUnknownOption = "Unknown option: %s\n";

// Missing arguments.
inline constexpr const char* kNewRequires = "Error: --new requires <project>\n";
inline constexpr const char* kKillRequires = "Error: --kill requires <session>\n";
inline constexpr const char* kRestartRequires = "Error: --restart requires <session>\n";
inline constexpr const char* kPeekRequires = "Error: --peek requires <session>\n";
inline constexpr const char* kWatchRequires = "Error: --watch requires <session>\n";
inline constexpr const char* kSendRequires = "Error: --send requires <session> <message>\n";
inline constexpr const char* kResumeRequires = "Error: --resume requires <session>\n";
inline constexpr const char* kEnterRequires = "Error: --enter requires <project>\n";

// --list
inline constexpr const char* kNoSessions = "No tmux sessions.\n";
inline constexpr const char* kSessionLine = "%-24s  %8s  %s\n";
inline constexpr const char* kAttached = "(attached)";

// --projects
inline constexpr const char* kNoProjects = "No projects found.\n";
// Beneath it when the listing failed: ssh's (or ls's) own last error line,
// dim, on standard error.
inline constexpr const char* kRemoteErrorLine = "%s%s%s\n";

// Every command that reaches the remote host.
inline constexpr const char* kNoRemoteHost = "Error: TMUX_REMOTE_HOST is not set (see quelvane-env.txt)\n";
inline constexpr const char* kNoRemoteHostReason = "TMUX_REMOTE_HOST is not set (see quelvane-env.txt)";

// Creation.
inline constexpr const char* kAlreadyExists = "Error: session '%s' already exists\n";
inline constexpr const char* kPodmanConfig =
    "error: TMUX_PODMAN_REGISTRY and TMUX_PODMAN_QUELVANE_URL required in config\n";
inline constexpr const char* kPodmanDigestMissing =
    "error: TMUX_PODMAN_QUELVANE_SHA256 required in config: the agent archive runs only after its "
    "SHA-256 digest is checked\n";
inline constexpr const char* kPodmanDigestInvalid =
    "error: TMUX_PODMAN_QUELVANE_SHA256 must be 64 hexadecimal digits\n";
inline constexpr const char* kCreated = "\xE2\x9C\x93 Session '%s' created (%s)\n";
inline constexpr const char* kCreateFailed = "Error: failed to create session '%s'\n";

// A name that tmux cannot hold as it stands (it would show a control
// character as an escape sequence, so no later command could find it).
inline constexpr const char* kBadName =
    "Error: session and project names cannot contain control characters (line breaks, tabs)\n";

// --kill, --restart
inline constexpr const char* kKilled = "\xE2\x9C\x93 Session '%s' killed\n";
inline constexpr const char* kKillFailed = "Error: failed to kill session '%s'\n";
inline constexpr const char* kRestartWarning = "Warning: session '%s' may not exist, creating fresh\n";

// --peek, --watch
inline constexpr const char* kCaptureFailed = "Error: failed to capture pane for '%s'\n";
inline constexpr const char* kNotFound = "Error: session '%s' not found or no pane content\n";

// --send
inline constexpr const char* kSent = "\xE2\x9C\x93 Sent to '%s'\n";
inline constexpr const char* kSendFailed = "Error: failed to send to '%s'\n";
// A session of ours whose remote side ended: its pane is a local shell now.
inline constexpr const char* kSendNotRemote =
    "Error: session '%s' is no longer connected to the remote host (its pane runs %s); nothing was sent. "
    "Attach to it to use the local shell.\n";

// --resume, --attach, --enter
inline constexpr const char* kAttachFailed = "Error: failed to attach to '%s'\n";

}  // namespace tmux::msg
