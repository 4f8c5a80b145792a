// The full-screen dashboard of quelvane-tmux (the program without
// arguments): a live list of the tmux sessions, an input line for slash
// commands with completion, views of a session's pane, and a status line.
// It draws through the terminal layer and does its session work with the
// same operations as the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qv_term/qv_term.hpp"
#include "tmux/agent_state.hpp"
#include "tmux/remote.hpp"
#include "tmux/sessions.hpp"
#include "tmux/settings.hpp"

namespace tmux {

enum class View { home, peek, watch, help };

enum class StatusKind { error, success, info };

inline constexpr int32_t kColorError = 0xFF4444;
inline constexpr int32_t kColorSuccess = 0x00FF88;
inline constexpr int32_t kColorInfo = 0x44AAFF;

// Limits of the dashboard's fields.
inline constexpr std::size_t kViewLinesMax = 128;
inline constexpr std::size_t kViewLineBytes = 1023;
inline constexpr std::size_t kStatusBytes = 255;
inline constexpr std::size_t kInputTypedMax = 510;   // what typing may reach
inline constexpr std::size_t kInputAcceptMax = 511;  // what accepting a suggestion may reach
inline constexpr std::size_t kArgumentMax = 511;
inline constexpr std::size_t kSuggestionsMax = 32;
inline constexpr std::size_t kSuggestionBytes = 255;
inline constexpr std::size_t kPopupRows = 8;
// A status message is shown this many whole seconds.
inline constexpr long long kStatusSeconds = 5;
// The list is refreshed this often in the home view, a watched pane this
// often in the watch view; the loop waits for input at most as long.
inline constexpr int kRefreshMs = 5000;
inline constexpr int kWatchMs = 1000;

enum CommandId {
    kCmdNew = 1,
    kCmdResume = 2,
    kCmdKill = 3,
    kCmdRestart = 4,
    kCmdList = 5,
    kCmdPeek = 6,
    kCmdWatch = 7,
    kCmdSend = 8,
    kCmdProjects = 9,
    kCmdQuit = 10,
    kCmdExit = 11,
    kCmdEnter = 12,
    kCmdClear = 13,
};

struct Command {
    const char* name;
    int id;
    const char* description;
    bool needs_argument;
    const char* arguments;  // how /help shows what follows the name
};

// The slash commands in the order completion offers them.
extern const std::vector<Command> kCommands;
// The command that shows the command table; not offered by completion.
inline constexpr const char* kHelpCommand = "/help";

// What the completion popup offers, which decides how a pick goes into the
// line and whether the line is then complete.
enum class CompletionKind { none, commands, projects, modes, sessions };

struct StatusMessage {
    std::string text;  // empty: none
    int32_t color = 0;
    long long posted = 0;  // wall-clock second
};

struct Dashboard {
    bool running = false;
    View view = View::home;
    std::string view_session;
    std::vector<std::string> view_lines;
    int scroll = 0;  // 0 or negative: lines scrolled up from the bottom
    long long last_refresh_ms = 0;
    long long last_capture_ms = 0;
    StatusMessage status;
    std::string input;
    std::size_t cursor = 0;  // in bytes
    std::vector<std::string> suggestions;
    int selected = -1;
    bool popup = false;
    CompletionKind completion = CompletionKind::none;
    SessionList sessions;
    ProjectList projects;
    Settings settings;
    // The agents' states as the last finished round found them, and the
    // round under way.
    AgentStates states;
    StateFetcher fetcher;
    // Set when the terminal could not be taken back after attaching.
    bool terminal_lost = false;
};

// Wall-clock seconds.
long long wall_seconds();

void post_status(Dashboard& d, StatusKind kind, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The command of that exact name, or null.
const Command* find_command(std::string_view word);
// Splits a line at its first space: the word before it and the rest with
// leading spaces skipped (cut to kArgumentMax bytes). Without a space the
// whole line is the word.
void split_command(std::string_view line, std::string* word, std::string* argument);

// Input line editing (byte offsets, whole UTF-8 characters).
void input_insert(Dashboard& d, std::string_view text);
void input_backspace(Dashboard& d);
void input_delete(Dashboard& d);
void input_left(Dashboard& d);
void input_right(Dashboard& d);

// Completion: recomputes the suggestions from the input line (reading the
// project list first when a project is to be completed and none was read);
// accepting puts the selected suggestion into the input line (a session
// name quoted when it needs it) and says whether the line is then a whole
// command that nothing more can follow.
void update_completion(Dashboard& d);
bool accept_completion(Dashboard& d);

// A session name as it goes into a slash command: as it stands when it is
// one plain word, else in double quotes with \ before " and \.
std::string quote_session_name(std::string_view name);
// Splits a command's argument into the session it names and the rest: a
// quoted name (as quote_session_name writes it), else the longest session
// of the list whose whole name the argument begins with (followed by a
// blank or the end), else the first word.
void split_session_argument(std::string_view argument, const SessionList& sessions, std::string* name,
                            std::string* rest);
void hide_popup(Dashboard& d);

// Reads the remote project list and posts how many were loaded.
void load_projects(Dashboard& d);
// Rebuilds the session list from tmux and starts a round of the agents'
// states in the background.
void refresh_list(Dashboard& d);
// Takes the states of a finished round.
void collect_states(Dashboard& d);
// Captures the view session's pane into the view lines; false when tmux
// could not be run or found no such session.
bool capture_view(Dashboard& d);

// Runs the input line as a command and empties it.
void execute_line(Dashboard& d);
void handle_event(Dashboard& d, const qv_event& ev);

// What a frame shows of the clocks: the local time of day and the wall
// second that decides whether the status message is still shown.
struct FrameClock {
    int hour = 0;
    int minute = 0;
    long long wall_seconds = 0;
};
FrameClock frame_clock();
// Draws the whole frame into the terminal layer's back buffer.
void draw_frame(const Dashboard& d, const FrameClock& clock);

// The dashboard: runs until Ctrl-C, /quit, /exit or a termination signal;
// the program's exit status.
int run_dashboard();

}  // namespace tmux
