// What the agents of the sessions are doing, as the gateway of each remote
// project knows it: one ssh call per refresh asks `quelvane-host list
// --json` in the project folder of every session, and the newest of the
// gateway's sessions stands for the tmux session.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/process.hpp"
#include "tmux/sessions.hpp"
#include "tmux/settings.hpp"
#include "tmux/ssh.hpp"

namespace tmux {

struct AgentState {
    std::string state;       // idle, thinking, tool-running, error, unknown
    std::string last_event;  // the gateway's time text of its newest event
};

// tmux session name -> state; a session whose project has no gateway (or
// that is no session of ours) has no entry.
using AgentStates = std::map<std::string, AgentState>;

// A session and the remote project it runs in.
struct SessionProject {
    std::string session;  // the tmux name
    std::string project;
};

// The sessions of the list with their projects: the mark quelvane-tmux set
// at creation, else the session's own name.
std::vector<SessionProject> session_projects(const SessionList& sessions);

// The script the remote shell runs: for each project a line "#N" (its
// index), then what `quelvane-host list --json` prints in its folder.
std::string state_query_command(const std::vector<SessionProject>& projects, const Settings& settings);

// Reads that script's output.
AgentStates parse_state_output(const std::string& output, const std::vector<SessionProject>& projects);

// The colour the gateway shows a state in (0xRRGGBB).
int32_t state_colour(const std::string& state);

struct StateFetch {
    bool ok = false;    // ssh worked
    std::string error;  // why not
    AgentStates states;
};

// One synchronous round (the command line). Without a remote host or
// sessions nothing is asked.
StateFetch fetch_states(const Settings& settings, const std::vector<SessionProject>& projects, bool detached);

// The dashboard's round, off its input path: ssh runs in the background
// and its answer is picked up by a later loop turn, which wakes when it
// comes. A slow host never holds up the keyboard.
class StateFetcher {
  public:
    StateFetcher() = default;
    ~StateFetcher();
    StateFetcher(const StateFetcher&) = delete;
    StateFetcher& operator=(const StateFetcher&) = delete;

    bool busy() const { return thread_.joinable(); }
    // Starts a round unless one is under way.
    void start(const Settings& settings, std::vector<SessionProject> projects);
    // The result of a finished round, once.
    std::optional<StateFetch> take();

  private:
    void stop();

    std::thread thread_;
    pid_t pid_ = -1;
    std::vector<SessionProject> projects_;
    std::optional<qv::RunResult> result_;
    std::atomic<bool> done_{false};
};

}  // namespace tmux
