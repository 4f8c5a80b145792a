/*
 * Works out the host folders, names a run and assembles the shell command line that starts the
 * agent. The folder functions only compose paths, apart from the private one, which also creates
 * its base folder. Values supplied by the caller reach the command line through shell_quote, so
 * spaces or quotes in them cannot split or end a word.
 */
#include "sdk/agent_command.hpp"

#include <stdlib.h>

#include "common/io.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"

namespace sdk {

std::optional<AgentDirs> home_agent_dirs(const char* home) {
    if (!home || !*home) return std::nullopt;
    std::string base = home;
    return AgentDirs{base + "/.quelvane/agents", base + "/task_instances"};
}

std::optional<AgentDirs> private_agent_dirs(std::string* base) {
    std::string templ = qv::temp_dir() + "/quelvane-sdk-XXXXXX";
    // mkdtemp replaces the X characters in place, so from here on templ holds the real path.
    if (!::mkdtemp(templ.data())) return std::nullopt;
    *base = templ;
    return AgentDirs{templ + "/.quelvane/agents", templ + "/task_instances"};
}

std::string instance_id(const timeval& now) {
    // 500000 microseconds are 500 milliseconds, 0x1f4, and give "01f4".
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
    // Goes in unquoted, so the shell splits it into flag and value.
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
