// The non-interactive commands of quelvane-tmux. Each prints its result and
// returns the exit status; main.cpp picks one from the first argument.
#pragma once

#include <string>
#include <vector>

namespace tmux {

int cmd_help(const std::string& prog);
// The suite's build stamp, as every program of it prints it.
int cmd_version();
int cmd_unknown(const std::string& prog, const std::string& arg);
// json: the sessions with their agents' states, as JSON for scripts.
int cmd_list(bool json);
int cmd_projects();
// args: the project followed by the optional mode arguments.
int cmd_new(const std::vector<std::string>& args);
int cmd_kill(const std::string& session);
// args: the session followed by the optional mode arguments.
int cmd_restart(const std::vector<std::string>& args);
// with_history: --watch (128 lines of history), else --peek.
int cmd_capture(const std::string& session, bool with_history);
int cmd_send(const std::string& session, const std::vector<std::string>& words);
int cmd_attach(const std::string& session);
// args: the project followed by the optional mode arguments.
int cmd_enter(const std::vector<std::string>& args);

}  // namespace tmux
