#include "sdk/agent_command.hpp"

#include "common/shell_quote.hpp"
#include "common/text.hpp"

namespace sdk {

AgentDirs agent_dirs(const char* home) {
    std::string base = home && *home ? home : "";
    if (base.empty()) return {"/tmp/.quelvane/agents", "/tmp/task_instances"};
    return {base + "/.quelvane/agents", base + "/task_instances"};
}

std::string instance_id(const timeval& now) {
    return qv::strprintf("sdk_%lx_%04x", static_cast<unsigned long>(now.tv_sec),
                         static_cast<unsigned>(now.tv_usec / 1000));
}

std::string build_agent_command(const AgentCommand& c) {
    std::string cmd;
    if (c.repo_url_env) cmd = "AGENTS_REPO_URL=" + qv::shell_quote(*c.repo_url_env) + " ";
    cmd += "quelvane-agent";
    auto word = [&](const char* literal) {
        cmd += ' ';
        cmd += literal;
    };
    auto value = [&](const std::string& v) {
        cmd += ' ';
        cmd += qv::shell_quote(v);
    };
    auto option = [&](const char* flag, const std::optional<std::string>& v) {
        if (!v) return;
        word(flag);
        value(*v);
    };
    value(c.name);
    word("--sdk");
    word("--session-id");
    value(c.session_id);
    word("--cache-dir /persist");
    word("--task-dir-base /workspace");
    word("--id");
    value(c.instance_id);
    option("-r", c.repo);
    option("-b", c.branch);
    option("--pat", c.pat);
    option("-m", c.model);
    option("--provider", c.provider);
    if (c.tui) word("--tui");
    word("-p");
    value(c.prompt);
    return cmd;
}

}  // namespace sdk
