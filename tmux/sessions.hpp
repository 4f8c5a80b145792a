// The tmux side of the session manager: reading the session list, ages,
// killing, capturing a pane, typing into it and attaching. Shared by the
// command line and the dashboard; nothing here prints.
//
// tmux is run from an argument vector, never through a local shell, so a
// name reaches tmux as one argument whatever it holds. What tmux itself
// would read into an argument is neutralised here:
// - a session is targeted by its id ("$3"), found by comparing names
//   exactly here: tmux reads a target name as a prefix, a pattern, a window
//   or pane of the current session, or (for "$3") another session's id;
// - the name given to new-session is format-expanded by tmux, so every '#'
//   is doubled ("#(cmd)" would otherwise run cmd);
// - an argument ending in ';' would end the tmux command, so a backslash
//   goes before that ';';
// - tmux stores ':' and '.' in session names as '_' and a backslash as two,
//   and we do the same before comparing, so "my.app" finds the
//   session tmux made for it.
// The tmux server is the one tmux itself chooses: $TMUX inside a tmux
// client, else the default socket under $TMUX_TMPDIR (or /tmp).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tmux {

inline constexpr std::size_t kMaxSessions = 64;
inline constexpr std::size_t kSessionNameMax = 127;
// Lines of history that a capture with history reaches back.
inline constexpr int kCaptureDepth = 128;

struct SessionEntry {
    std::string name;       // at most 127 bytes
    long long created = 0;  // seconds since the epoch, as tmux reports it
    bool attached = false;  // more than 0 clients attached
};

using SessionList = std::vector<SessionEntry>;

// Empties list and fills it from tmux list-sessions: at most 64 entries in
// tmux's order. When tmux cannot be started or no server runs, the list
// stays empty.
void refresh_sessions(SessionList* list);

// One line of "#{session_name} #{session_created} #{session_attached}". The
// two numbers are taken from the end, so a name with blanks stays whole; a
// line that does not end in two numbers is read as "name created [attached]"
// split at blanks. False when it yields no name and creation time.
bool parse_session_line(std::string_view line, SessionEntry* entry);

// The entry whose name is exactly tmux_session_name(name), or null.
const SessionEntry* find_session(const SessionList& list, std::string_view name);

// "59s", "5m", "1h", "1h 1m", "1d", "1d 1h" (negative counts as 0).
std::string format_age(long long seconds);
// The age of a session created at `created` at time `now` (both epoch seconds).
std::string session_age(long long created, long long now);

// The name tmux gives a session asked for as `name`: ':' and '.' become '_',
// a backslash becomes two.
std::string tmux_session_name(std::string_view name);

// False, with the user-facing reason in err, for a name that no tmux session
// can carry literally (control characters such as line breaks and tabs).
bool check_name(std::string_view name, std::string* err);

// tmux new-session ... -s ARG: the name with every '#' doubled.
std::string new_session_name_arg(std::string_view name);

// Runs tmux with these arguments (each escaped for tmux's ';' rule), the
// standard input and error on /dev/null, and collects standard output into
// out when given. The exit code, or -1 when tmux could not be started.
int run_tmux(const std::vector<std::string>& args, std::string* out = nullptr);
// As run_tmux with several tmux commands run by one tmux client in order,
// stopping at the first that fails; input, when given, is tmux's standard
// input.
int run_tmux_commands(const std::vector<std::vector<std::string>>& commands, std::string* out = nullptr,
                      const std::optional<std::string>& input = std::nullopt);

// The session option that marks a session made by quelvane-tmux and names
// its remote project (a session is named after its project, but tmux turns
// ':' and '.' in names into '_').
inline constexpr const char* kProjectOption = "@quelvane_project";

// Sets the mark on the session with that id.
bool mark_session(const std::string& id, std::string_view project);

struct PaneInfo {
    std::string command;    // #{pane_current_command} of the active pane
    std::string project;    // the session's mark; empty for sessions made otherwise
    bool runs_ssh = false;  // ssh runs in the pane (the remote side is there)
};
// The active pane of the session with that id; empty fields when tmux
// cannot tell.
PaneInfo pane_info(const std::string& id);

// The id ("$N") of the session named exactly tmux_session_name(name): 1 and
// id set when found, 0 when there is no such session (or no server), -1
// when tmux could not be run.
int lookup_session(std::string_view name, std::string* id);

// tmux kill-session on exactly that session. True on exit status 0.
bool kill_session(std::string_view name);

struct Capture {
    bool started = false;  // tmux could be run
    int status = -1;       // tmux's exit code
    std::string text;      // what tmux printed
};

// tmux capture-pane -p of the session's active pane: the visible part, or
// with_history the visible part preceded by up to kCaptureDepth history lines.
Capture capture_pane(std::string_view name, bool with_history);

// The captured text as view lines: read in pieces of at most 1023 bytes
// (a longer line gives several), one trailing line feed removed from each,
// at most max_lines of them.
std::vector<std::string> capture_lines(std::string_view text, std::size_t max_lines);

// The words of a message joined by single spaces, cut at 2047 bytes.
std::string join_message(const std::vector<std::string>& words);

// The part of a message that is typed. Messages are limited to 1023 bytes
// once every single quote is counted as the four bytes of its shell escape:
// copying stops at 1022 bytes, and a quote whose escape would end beyond
// byte 1023 is left out.
std::string limit_message(std::string_view message);

enum class SendStatus {
    sent,
    failed,      // no such session, or tmux failed
    not_remote,  // a session of ours whose pane no longer runs ssh
};
struct SendResult {
    SendStatus status = SendStatus::failed;
    std::string pane_command;  // not_remote: what the pane runs instead
};

// Pastes limit_message(message) into the session's active pane as literal
// text (key names such as "Enter" or "C-c" are text, not keys; a line feed
// does not submit), as one bracketed paste where the program in the pane
// asked for those, then presses Enter. A session made by quelvane-tmux
// whose pane no longer runs ssh gets nothing.
SendResult send_keys(std::string_view session, std::string_view message);

// tmux attach-session on the caller's terminal; returns when the client
// detaches or the session ends. True on exit status 0.
bool attach_session(std::string_view name);

}  // namespace tmux
