// What agent mode prepares on the host: the agents and instances
// directories, the instance id, and the one command line that runs the agent
// program `quelvane-agent` in the container.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <optional>
#include <string>

namespace sdk {

// The kernel takes at most this many bytes, the closing NUL included, in one
// argument of a program it starts (MAX_ARG_STRLEN).
inline constexpr std::size_t kArgumentMax = 131072;

struct AgentDirs {
    std::string agents;     // "/persist" in the container
    std::string instances;  // "/workspace" in the container
};

// "<home>/.quelvane/agents" and "<home>/task_instances"; none when HOME is
// not set or empty.
std::optional<AgentDirs> home_agent_dirs(const char* home);

// Without a home: a new private folder (mode 0700) in the temporary folder
// (TMPDIR or /tmp), written to *base, holding ".quelvane/agents" and
// "task_instances". Never a shared path such as /tmp/task_instances, which
// another user of the machine could have prepared (a symbolic link into
// their reach). None when the folder cannot be made.
std::optional<AgentDirs> private_agent_dirs(std::string* base);

// "sdk_<seconds in hex>_<milliseconds within the second as 4 hex digits>".
std::string instance_id(const timeval& now);

struct AgentCommand {
    std::string name, session_id, instance_id, prompt;
    std::optional<std::string> repo, branch, pat, model, provider;
    // AGENTS_REPO_URL when it stands in for -r. The container starts with a
    // fixed environment, so the command sets it for the agent itself.
    std::optional<std::string> repo_url_env;
    bool tui = false;
};

// The command line: AGENTS_REPO_URL='...' when repo_url_env is set, then
// quelvane-agent, the name, --sdk, --session-id,
// --cache-dir /persist, --task-dir-base /workspace, --id, then -r, -b, --pat,
// -m, --provider with their values when given, --tui when set, and -p with
// the prompt last. Every value is one single-quoted shell word, whatever it
// holds.
std::string build_agent_command(const AgentCommand& c);

// True when the command fits into one argument of a program start.
inline bool fits_one_argument(const std::string& command) {
    return command.size() + 1 <= kArgumentMax;
}

}  // namespace sdk
