/*
 * Builds one shell script that asks each project's gateway for its sessions, runs it on the remote
 * host, and turns the numbered answer back into a state per tmux session. A section's number is
 * the project's position in the list, so the query and the parsing must use the same list in the
 * same order. fetch_states does a round while its caller waits; StateFetcher lets a thread wait
 * for the same query, and done_ tells take() when the result may be read.
 */
#include "tmux/agent_state.hpp"

#include <signal.h>

#include "common/json.hpp"
#include "common/shell_quote.hpp"
#include "common/stop_signal.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"

namespace tmux {

namespace {

constexpr int kFetchTimeoutMs = 20000;

std::string member_text(const qv::json::Value& object, const char* name, std::size_t max) {
    return qv::visible(qv::json::member_string(object, name, max).value_or(""));
}

// The newest of a gateway's sessions (the times are "YYYY-MM-DD HH:MM:SS",
// so the larger text is the later time); none for an empty or foreign
// answer.
std::optional<AgentState> newest(std::string_view body) {
    qv::json::Value list = qv::json::first_value(body);
    if (!list.is_array()) return std::nullopt;
    std::optional<AgentState> best;
    for (qv::json::Elements e(list); auto obj = e.next();) {
        if (!obj->is_object()) continue;
        AgentState s{member_text(*obj, "state", 15), member_text(*obj, "last_event", 31)};
        // An entry without a state is passed over, even when its time is the latest.
        if (s.state.empty()) continue;
        // Strictly later, so of two entries with equal times the first listed stays.
        if (!best || s.last_event > best->last_event) best = std::move(s);
    }
    return best;
}

}  // namespace

std::vector<SessionProject> session_projects(const SessionList& sessions) {
    std::map<std::string, std::string> marks;
    std::string out;
    if (run_tmux({"list-sessions", "-F", std::string("#{session_name}\t#{") + kProjectOption + "}"}, &out) ==
        0) {
        for (const auto& line : qv::split(out, '\n')) {
            // A session without the option gives "name" and a tab with nothing after it. It gets
            // no mark and takes its own name as the project below, as do all sessions when tmux
            // fails.
            auto tab = line.rfind('\t');
            if (tab != std::string::npos && tab + 1 < line.size())
                marks[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    std::vector<SessionProject> list;
    for (const auto& s : sessions) {
        auto m = marks.find(s.name);
        list.push_back({s.name, m != marks.end() ? m->second : s.name});
    }
    return list;
}

std::string state_query_command(const std::vector<SessionProject>& projects, const Settings& s) {
    // One subshell per project: a missing folder or gateway leaves an
    // empty section; errors are nobody's business here. A project without
    // the gateway's pid file has no gateway, so no client is started there.
    std::string cmd;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        // The base goes in unquoted so that the remote shell can expand a leading "~"; only the
        // project is quoted.
        qv::append_printf(cmd,
                          "echo '#%zu'; (cd %s/%s && test -f .quelvane/host.pid && exec quelvane-host list "
                          "--json) 2>/dev/null; ",
                          i, s.remote_base.c_str(), qv::shell_quote(projects[i].project).c_str());
    }
    // Gives the script status 0 even when the last project has no gateway.
    return cmd + "true";
}

AgentStates parse_state_output(const std::string& output, const std::vector<SessionProject>& projects) {
    AgentStates states;
    std::optional<std::size_t> section;
    std::string body;
    // Ends the section being read. Text before the first "#N" or under an index past the list is
    // dropped, and a section with no usable entry adds no state.
    auto close = [&] {
        if (section && *section < projects.size()) {
            if (auto s = newest(body)) states[projects[*section].session] = std::move(*s);
        }
        body.clear();
    };
    for (const auto& line : qv::split(output, '\n')) {
        long long n = 0;
        if (line.size() > 1 && line[0] == '#' &&
            qv::parse_int(std::string_view(line).substr(1), 0, 1 << 20, &n)) {
            close();
            section = static_cast<std::size_t>(n);
        } else {
            body += line;
            body += '\n';
        }
    }
    close();
    return states;
}

int32_t state_colour(const std::string& state) {
    if (state == "thinking") return 0xFFFF00;
    if (state == "tool-running") return 0x00FFFF;
    if (state == "error") return 0xFF4444;
    if (state == "idle") return 0x00FF00;
    return 0x888888;
}

StateFetch fetch_states(const Settings& settings, const std::vector<SessionProject>& projects,
                        bool detached) {
    StateFetch f;
    if (settings.remote_host.empty()) {
        f.error = "TMUX_REMOTE_HOST is not set";
        return f;
    }
    if (projects.empty()) {
        f.ok = true;
        return f;
    }
    RemoteResult r = run_remote(settings, state_query_command(projects, settings), detached, kFetchTimeoutMs);
    f.ok = r.ok();
    if (!f.ok) f.error = r.last_error;
    // Parsed after a failure too, so sections that did arrive still give their states.
    f.states = parse_state_output(r.out, projects);
    return f;
}

StateFetcher::~StateFetcher() {
    stop();
}

void StateFetcher::stop() {
    if (!thread_.joinable()) return;
    // The dashboard is leaving: a round still under way ends now.
    if (!done_ && pid_ > 0) ::kill(-pid_, SIGKILL);
    thread_.join();
}

void StateFetcher::start(const Settings& settings, std::vector<SessionProject> projects) {
    // A finished round that take() has not collected is still joinable, so it blocks a new one
    // too.
    if (thread_.joinable() || settings.remote_host.empty() || projects.empty()) return;
    auto child = start_remote(settings, state_query_command(projects, settings), true);
    if (!child) return;
    pid_ = child->pid();
    projects_ = std::move(projects);
    done_ = false;
    thread_ = std::thread([this, c = std::move(*child)]() mutable {
        result_ = qv::finish(c, {}, kFetchTimeoutMs, true);
        // Set after result_ is written, so whoever sees it true can read the result, and before
        // the wake, so the woken loop finds the round finished.
        done_ = true;
        qv::wake();
    });
}

std::optional<StateFetch> StateFetcher::take() {
    if (!thread_.joinable() || !done_) return std::nullopt;
    // The thread is at its last step, so this wait is short; afterwards busy() is false and a new
    // round may start.
    thread_.join();
    pid_ = -1;
    RemoteResult r = remote_result(std::move(*result_));
    result_.reset();
    StateFetch f;
    f.ok = r.ok();
    if (!f.ok) f.error = r.last_error;
    f.states = parse_state_output(r.out, projects_);
    return f;
}

}  // namespace tmux
