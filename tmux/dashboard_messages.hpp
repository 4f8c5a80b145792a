// Every text the dashboard shows: its status messages, the fixed texts of its
// views, and the two lines it writes outside the full screen.
#pragma once

namespace tmux::dmsg {

// Outside the full screen.
inline constexpr const char* kInitFailed = "Failed to initialize terminal\n";
// Ends in a newline because it is written where no row is chosen for it; the texts below carry
// none, since they land in single rows of a frame.
inline constexpr const char* kExited = "quelvane-tmux exited.\n";

// Status messages.
inline constexpr const char* kReady = "quelvane-tmux ready (%d sessions)";
inline constexpr const char* kReturnedHome = "Returned to dashboard";
inline constexpr const char* kReturnedFrom = "Returned from '%s'";
inline constexpr const char* kAttachFailed = "Failed to attach to '%s'";
// Takes the first word of the line, not the whole of it: "hello world" gives "Unknown command:
// hello".
inline constexpr const char* kUnknownCommand = "Unknown command: %s";
inline constexpr const char* kRequiresArgument = "%s requires an argument";
// The three escaped bytes are the UTF-8 check mark. The blank behind them also ends the last \x
// escape, which would otherwise swallow a following hex digit.
inline constexpr const char* kCreated = "\xE2\x9C\x93 Session '%s' (%s)";
inline constexpr const char* kCreateFailed = "Failed to create session '%s'";
inline constexpr const char* kAlreadyExists = "Session '%s' already exists";
inline constexpr const char* kKilled = "\xE2\x9C\x93 Session '%s' killed";
inline constexpr const char* kKillFailed = "Failed to kill session '%s'";
inline constexpr const char* kNotFound = "Session '%s' not found";
inline constexpr const char* kRefreshed = "\xE2\x9C\x93 Refreshed (%d sessions)";
inline constexpr const char* kWatching = "Watching '%s' (ESC to stop)";
// Shown for "/send web-api", where the session is given but the command is not; a bare "/send"
// gets kRequiresArgument instead.
inline constexpr const char* kSendUsage = "/send requires: /send <session> <command>";
inline constexpr const char* kSent = "\xE2\x9C\x93 Sent to '%s'";
inline constexpr const char* kSendFailed = "Failed to send to '%s'";
inline constexpr const char* kSendNotRemote =
    "Not sent: '%s' is no longer connected to the remote host (its pane runs %s)";
inline constexpr const char* kNoRemoteHost = "TMUX_REMOTE_HOST is not set (see quelvane-env.txt)";
inline constexpr const char* kNoProjectsBecause = "No projects found: %s";
inline constexpr const char* kProjectsLoaded = "\xE2\x9C\x93 Loaded %d projects";
inline constexpr const char* kNoProjects = "No projects found";
inline constexpr const char* kProjectsHint = "%d projects loaded (use /new <name>)";
// The count includes /help itself, which is not in the command table: 13 entries there give "14
// commands".
inline constexpr const char* kHelpShown = "%d commands (ESC to close)";

// Fixed texts of the frame.
inline constexpr const char* kTitle = "quelvane-tmux";
// The outer blanks of the three labels are part of the coloured block. It starts at column 16, two
// columns behind the 13-column title that starts at column 1.
inline constexpr const char* kWatchLabel = " WATCH ";
inline constexpr const char* kPeekLabel = " PEEK ";
inline constexpr const char* kHelpLabel = " HELP ";
inline constexpr const char* kActiveSessions = "Active Sessions";
inline constexpr const char* kNoSessions = "No active sessions.";
inline constexpr const char* kNoSessionsHint = "Use /new <project> to start one.";
inline constexpr const char* kAttachedMark = "(attached)";
inline constexpr const char* kSessionDot = "\xE2\x97\x8F";  // ●
// The state column where the project has no gateway (or none answered).
inline constexpr const char* kNoState = "-";
inline constexpr const char* kPeekHeader = " Session: %s ";
// The escaped character is a red circle two columns wide, so with "web-api" the header takes 28
// columns although it holds 27 characters.
inline constexpr const char* kWatchHeader = " Session: %s (LIVE \xF0\x9F\x94\xB4) ";
inline constexpr const char* kHelpHeader = " Commands ";
inline constexpr const char* kWatchFooter = " ESC: stop  \xE2\x86\x91\xE2\x86\x93: scroll ";
// Serves the help view as well as the peek view; the watch view alone has its own footer.
inline constexpr const char* kPeekFooter = " ESC: close  \xE2\x86\x91\xE2\x86\x93: scroll ";
inline constexpr const char* kIdleHint = "Type /help or start with /";
inline constexpr const char* kPrompt = ">";

// The help view: one line per command ("%-10s %-26s %s": name, arguments,
// description), then these.
inline constexpr const char* kHelpLine = "%-10s %-26s %s";
// Description for the row of /help, which follows the rows made from the command table.
inline constexpr const char* kHelpSelf = "Show this help";
// These lines are shown as they stand, with no conversions. In the second, the blank between the
// arrows and "choose" is needed: the "c" is a hex digit and would join the escape.
inline constexpr const char* kHelpKeys[] = {
    "",
    "Tab or Enter accepts a suggestion, \xE2\x86\x91\xE2\x86\x93 choose one, Esc hides them.",
    "Esc closes a view; Ctrl-C, /quit or /exit leaves the dashboard.",
};

}  // namespace tmux::dmsg
