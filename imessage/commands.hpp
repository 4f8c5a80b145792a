// The commands of quelvane-imessage. Each returns the program's exit status.
#pragma once

#include <optional>
#include <string>

namespace imessage {

// Where send looks for osascript (sqlite3 is looked up on PATH).
inline constexpr const char* kOsascriptPath = "/usr/bin/osascript";

// The database, its counts and the outside programs, on standard error.
int run_status();

// The most recent chats as a table on standard output.
int run_chats(int limit);

// The newest messages exchanged with a handle or chat, one line each.
int run_history(const std::string& handle, int limit);

// Sends a text through Messages with osascript.
int run_send(const std::string& recipient, const std::string& message);

// Turns every new incoming message into an inbox folder and notifies the tmux
// session, until SIGINT or SIGTERM. session: the --session value, if given;
// resume: start after the last message an earlier run handled.
int run_listen(const std::optional<std::string>& session, bool resume);

}  // namespace imessage
