/*
 * Carries out the commands of the command line: each cmd_ function does its work through the
 * session and remote calls, prints the outcome and returns the exit status, 0 or 1. Creating and
 * attaching sit in shared helpers, so entering and restarting a session report just as the single
 * commands do. Functions given args take the name from args[0] and the mode from the rest, so
 * their caller must pass at least one argument.
 */
#include "tmux/commands.hpp"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <thread>

#include "common/ansi.hpp"
#include "common/json.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "tmux/agent_state.hpp"
#include "tmux/launch.hpp"
#include "tmux/messages.hpp"
#include "tmux/remote.hpp"
#include "tmux/sessions.hpp"
#include "tmux/settings.hpp"

namespace tmux {

namespace {

// Errors go to standard error, results to standard output; both are flushed
// before tmux may take over the terminal.
__attribute__((format(printf, 2, 3))) void say(std::FILE* to, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(to, fmt, ap);
    va_end(ap);
    std::fflush(to);
}
void put(std::FILE* to, const char* text) {
    std::fputs(text, to);
    std::fflush(to);
}

bool name_ok(const std::string& name) {
    if (check_name(name, nullptr)) return true;
    put(stderr, msg::kBadName);
    return false;
}

// Needs at least one element: on an empty list begin() + 1 would lie past the end.
std::vector<std::string> after_name(const std::vector<std::string>& args) {
    return std::vector<std::string>(args.begin() + 1, args.end());
}

// Creation as the command line reports it; the session list is read first.
bool create_and_report(const std::string& project, const std::optional<std::string>& mode) {
    SessionList sessions;
    refresh_sessions(&sessions);
    std::optional<std::string_view> m;
    // The view points into mode, which outlives the call below. A missing mode stays missing
    // instead of turning into empty text.
    if (mode) m = *mode;
    CreateResult r = create_session(sessions, project, m, load_settings());
    switch (r.status) {
        case CreateStatus::created:
            say(stdout, msg::kCreated, project.c_str(), r.label.c_str());
            return true;
        case CreateStatus::exists:
            say(stderr, msg::kAlreadyExists, project.c_str());
            return false;
        case CreateStatus::bad_name:
            put(stderr, msg::kBadName);
            return false;
        case CreateStatus::no_host:
            put(stderr, msg::kNoRemoteHost);
            return false;
        case CreateStatus::podman_config:
            return false;  // create_session wrote the reason
        case CreateStatus::failed:
            say(stderr, msg::kCreateFailed, project.c_str());
            return false;
    }
    // The cases above all return; this covers a status value outside them.
    return false;
}

// The session list with each agent's state, for scripts: a JSON array of
// {"name", "created", "attached", "state", "last_event"}, state and
// last_event null where the project has no gateway (or the host cannot be
// reached).
int list_json(const SessionList& sessions) {
    Settings settings = load_settings();
    StateFetch f;
    // With no sessions or no remote host the round is skipped. fetch_states would report the
    // missing host as an error, whereas here f keeps its empty error, so the states are null and
    // nothing goes to standard error.
    if (!sessions.empty() && !settings.remote_host.empty())
        f = fetch_states(settings, session_projects(sessions), false);
    std::string out = "[";
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const auto& s = sessions[i];
        if (i > 0) out += ',';
        out += "{\"name\":";
        qv::json::quote_utf8_append(out, s.name);
        qv::append_printf(out, ",\"created\":%lld,\"attached\":%s,\"state\":", s.created,
                          s.attached ? "true" : "false");
        auto st = f.states.find(s.name);
        // A session without an entry ends as "state":null,"last_event":null, so each object has
        // the same five members.
        if (st == f.states.end()) {
            out += "null,\"last_event\":null}";
            continue;
        }
        qv::json::quote_utf8_append(out, st->second.state);
        out += ",\"last_event\":";
        qv::json::quote_utf8_append(out, st->second.last_event);
        out += '}';
    }
    out += "]\n";
    put(stdout, out.c_str());
    // The array is already out and the status stays 0: a failed round costs a script only the
    // missing states, and the reason goes to standard error, apart from the JSON.
    if (!f.ok && !f.error.empty() && !sessions.empty())
        say(stderr, msg::kRemoteErrorLine, qv::ansi::kDim, qv::visible(f.error).c_str(), qv::ansi::kReset);
    return 0;
}

int attach_and_report(const std::string& session) {
    if (attach_session(session)) return 0;
    say(stderr, msg::kAttachFailed, session.c_str());
    return 1;
}

}  // namespace

int cmd_help(const std::string& prog) {
    const char* p = prog.c_str();
    // The arguments must cover the placeholders in kUsage; with too few, vfprintf would read
    // arguments that were not passed.
    say(stdout, msg::kUsage, p, p, p, p, p, p, p, p, p, p, p, p, p, p);
    return 0;
}

int cmd_version() {
    say(stdout, msg::kVersion, msg::kVersionStamp);
    return 0;
}

int cmd_unknown(const std::string& prog, const std::string& arg) {
    say(stderr, msg::kUnknownOption, arg.c_str());
    // The usage goes to standard output, after the error on standard error; its 0 is dropped in
    // favour of 1.
    cmd_help(prog);
    return 1;
}

int cmd_list(bool json) {
    SessionList sessions;
    refresh_sessions(&sessions);
    if (json) return list_json(sessions);
    if (sessions.empty()) {
        put(stdout, msg::kNoSessions);
        return 0;
    }
    // Read once, so that the ages in one listing are measured from the same moment.
    long long now = static_cast<long long>(std::time(nullptr));
    for (const auto& s : sessions) {
        say(stdout, msg::kSessionLine, s.name.c_str(), session_age(s.created, now).c_str(),
            s.attached ? msg::kAttached : "");
    }
    return 0;
}

int cmd_projects() {
    Settings settings = load_settings();
    if (settings.remote_host.empty()) {
        put(stderr, msg::kNoRemoteHost);
        return 1;
    }
    ProjectList projects;
    if (!read_projects(settings, &projects, false)) {
        put(stdout, msg::kNoProjects);
        return 1;
    }
    if (projects.names.empty()) {
        put(stdout, msg::kNoProjects);
        // An empty list without an error text is a valid answer and gives 0; with one, the listing
        // failed and the status is 1.
        if (projects.error.empty()) return 0;
        // ssh's own words say what went wrong (port, key, host, folder).
        say(stderr, msg::kRemoteErrorLine, qv::ansi::kDim, qv::visible(projects.error).c_str(),
            qv::ansi::kReset);
        return 1;
    }
    // Names come from a directory listing on the remote host: shown
    // terminal-safe.
    for (const auto& name : projects.names) say(stdout, "%s\n", qv::visible(name).c_str());
    return 0;
}

int cmd_new(const std::vector<std::string>& args) {
    // The name is not checked here: create_session reports a bad one through its status.
    return create_and_report(args[0], mode_argument(after_name(args))) ? 0 : 1;
}

int cmd_kill(const std::string& session) {
    if (!name_ok(session)) return 1;
    if (kill_session(session)) {
        say(stdout, msg::kKilled, session.c_str());
        return 0;
    }
    say(stderr, msg::kKillFailed, session.c_str());
    return 1;
}

int cmd_restart(const std::vector<std::string>& args) {
    const std::string& session = args[0];
    if (!name_ok(session)) return 1;
    // A failed kill is only a warning, as the session may not have been running. If it is in fact
    // still there, the creation below reports that it exists.
    if (!kill_session(session)) say(stderr, msg::kRestartWarning, session.c_str());
    // Leaves tmux a moment to drop the old session. The creation reads the session list afresh,
    // and an entry still in it could make the restart end as "already exists".
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return create_and_report(session, mode_argument(after_name(args))) ? 0 : 1;
}

int cmd_capture(const std::string& session, bool with_history) {
    if (!name_ok(session)) return 1;
    Capture c = capture_pane(session, with_history);
    if (!c.started) {
        say(stderr, msg::kCaptureFailed, session.c_str());
        return 1;
    }
    // Written by length, so a zero byte in the captured text does not cut it short.
    std::fwrite(c.text.data(), 1, c.text.size(), stdout);
    std::fflush(stdout);
    // A non-zero status counts as "not found" only when no text came with it; text that did come
    // has been printed, and the command returns 0.
    if (c.status != 0 && c.text.empty()) {
        say(stderr, msg::kNotFound, session.c_str());
        return 1;
    }
    return 0;
}

int cmd_send(const std::string& session, const std::vector<std::string>& words) {
    if (!name_ok(session)) return 1;
    SendResult r = send_keys(session, join_message(words));
    switch (r.status) {
        case SendStatus::sent:
            say(stdout, msg::kSent, session.c_str());
            return 0;
        case SendStatus::not_remote:
            // Names the command found in the pane, with control characters made visible before it
            // reaches the terminal.
            say(stderr, msg::kSendNotRemote, session.c_str(), qv::visible(r.pane_command).c_str());
            return 1;
        // Goes on to the failure message below, which also catches a status outside the cases.
        case SendStatus::failed:
            break;
    }
    say(stderr, msg::kSendFailed, session.c_str());
    return 1;
}

int cmd_attach(const std::string& session) {
    if (!name_ok(session)) return 1;
    return attach_and_report(session);
}

int cmd_enter(const std::vector<std::string>& args) {
    const std::string& project = args[0];
    if (!name_ok(project)) return 1;
    SessionList sessions;
    refresh_sessions(&sessions);
    // An existing session is entered as it is; a mode given in args matters only when the session
    // has to be created.
    if (find_session(sessions, project)) return attach_and_report(project);
    // This reads the session list again, so a session that appeared since the lookup above can be
    // reported as existing; the command then returns 1 without attaching.
    if (!create_and_report(project, mode_argument(after_name(args)))) return 1;
    return attach_and_report(project);
}

}  // namespace tmux
