#include "tmux/sessions.hpp"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace tmux {

namespace {

// tmux splits its command line at arguments that end in ';' (the ';' is
// dropped); "\;" at the end keeps a literal ';'. Inserting the backslash
// before the final ';' gives back exactly the argument we meant, including
// one that already ends in "\;".
std::string tmux_arg(std::string_view arg) {
    std::string out(arg);
    if (!out.empty() && out.back() == ';') out.insert(out.size() - 1, 1, '\\');
    return out;
}

// A whole-token integer, as tmux prints its numbers.
bool parse_number(std::string_view text, long long* out) {
    return qv::parse_int(text, LLONG_MIN, LLONG_MAX, out);
}

// Whether a process of that name (its comm) has parent as its parent.
bool has_child_named(int parent, std::string_view name) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        auto stat = qv::read_file(e.path().string() + "/stat");
        if (!stat) continue;
        // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
        auto open = stat->find('('), close = stat->rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        std::size_t at = close + 2;
        if (at + 2 > stat->size()) continue;
        at += 2;  // the state letter and its blank
        if (qv::leading_int(std::string_view(*stat).substr(at)) != parent) continue;
        if (std::string_view(*stat).substr(open + 1, close - open - 1) == name) return true;
    }
    return false;
}

}  // namespace

int run_tmux_commands(const std::vector<std::vector<std::string>>& commands, std::string* out,
                      const std::optional<std::string>& input) {
    std::vector<std::string> argv{"tmux"};
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (i > 0) argv.emplace_back(";");
        for (const auto& a : commands[i]) argv.push_back(tmux_arg(a));
    }
    qv::SpawnOptions opts;
    opts.in = input ? qv::Stdio::pipe() : qv::Stdio::null();
    opts.out = out ? qv::Stdio::pipe() : qv::Stdio::null();
    opts.err = qv::Stdio::null();
    qv::RunResult r;
    if (!qv::run(argv, opts, input ? std::string_view(*input) : std::string_view(), &r)) return -1;
    if (out) *out = std::move(r.out);
    return r.status.exited() ? r.status.code() : r.status.shell_code();
}

int run_tmux(const std::vector<std::string>& args, std::string* out) {
    return run_tmux_commands({args}, out);
}

bool parse_session_line(std::string_view line, SessionEntry* entry) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);

    // "name created attached", the numbers taken from the end.
    auto last = line.rfind(' ');
    if (last != std::string_view::npos && last > 0) {
        auto middle = line.rfind(' ', last - 1);
        long long created = 0, attached = 0;
        if (middle != std::string_view::npos && middle > 0 &&
            parse_number(line.substr(middle + 1, last - middle - 1), &created) &&
            parse_number(line.substr(last + 1), &attached)) {
            entry->name = qv::cut_field(line.substr(0, middle), kSessionNameMax);
            entry->created = created;
            entry->attached = attached > 0;
            return true;
        }
    }

    // Anything else: blank-separated words "name created [attached]".
    std::string copy(line);
    char name[kSessionNameMax + 1] = {0};
    long created = 0;
    int attached = 0;
    int fields = std::sscanf(copy.c_str(), "%127s %ld %d", name, &created, &attached);
    if (fields < 2) return false;
    entry->name = name;
    entry->created = created;
    entry->attached = fields == 3 && attached > 0;
    return true;
}

void refresh_sessions(SessionList* list) {
    list->clear();
    std::string out;
    if (run_tmux({"list-sessions", "-F", "#{session_name} #{session_created} #{session_attached}"}, &out) < 0)
        return;
    // The exit status is not looked at: without a server the list is empty.
    std::size_t pos = 0;
    while (pos < out.size() && list->size() < kMaxSessions) {
        std::size_t nl = out.find('\n', pos);
        std::size_t end = nl == std::string::npos ? out.size() : nl;
        SessionEntry e;
        if (parse_session_line(std::string_view(out).substr(pos, end - pos), &e))
            list->push_back(std::move(e));
        pos = end + 1;
    }
}

const SessionEntry* find_session(const SessionList& list, std::string_view name) {
    std::string wanted = tmux_session_name(name);
    for (const auto& e : list)
        if (e.name == wanted) return &e;
    return nullptr;
}

std::string format_age(long long s) {
    if (s < 0) s = 0;
    if (s < 60) return qv::strprintf("%llds", s);
    if (s < 3600) return qv::strprintf("%lldm", s / 60);
    if (s < 86400) {
        long long h = s / 3600, r = s % 3600;
        if (r < 60) return qv::strprintf("%lldh", h);
        return qv::strprintf("%lldh %lldm", h, r / 60);
    }
    long long d = s / 86400, r = s % 86400;
    if (r < 3600) return qv::strprintf("%lldd", d);
    return qv::strprintf("%lldd %lldh", d, r / 3600);
}

std::string session_age(long long created, long long now) {
    return format_age(now - created);
}

std::string tmux_session_name(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == ':' || c == '.')
            out += '_';
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool check_name(std::string_view name, std::string* err) {
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) {
            if (err) *err = "session and project names cannot contain control characters (line breaks, tabs)";
            return false;
        }
    }
    return true;
}

std::string new_session_name_arg(std::string_view name) {
    // tmux makes the remaining changes (':', '.', '\\') itself.
    std::string out;
    for (char c : name) {
        if (c == '#') out += '#';
        out += c;
    }
    return out;
}

int lookup_session(std::string_view name, std::string* id) {
    std::string out;
    if (run_tmux({"list-sessions", "-F", "#{session_id} #{session_name}"}, &out) < 0) return -1;
    std::string wanted = tmux_session_name(name);
    for (const auto& line : qv::split(out, '\n')) {
        auto space = line.find(' ');
        if (space != std::string::npos && std::string_view(line).substr(space + 1) == wanted) {
            *id = line.substr(0, space);
            return 1;
        }
    }
    return 0;
}

bool kill_session(std::string_view name) {
    std::string id;
    return lookup_session(name, &id) == 1 && run_tmux({"kill-session", "-t", id}) == 0;
}

Capture capture_pane(std::string_view name, bool with_history) {
    Capture c;
    std::string id;
    int found = lookup_session(name, &id);
    c.started = found >= 0;
    if (found != 1) return c;  // like tmux for a missing session: failure, no text
    std::vector<std::string> args{"capture-pane", "-t", id, "-p"};
    if (with_history) {
        args.emplace_back("-S");
        args.push_back(qv::strprintf("-%d", kCaptureDepth));
    }
    c.status = run_tmux(args, &c.text);
    c.started = c.status >= 0;
    return c;
}

std::vector<std::string> capture_lines(std::string_view text, std::size_t max_lines) {
    constexpr std::size_t kPiece = 1023;
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size() && lines.size() < max_lines) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        if (end - pos > kPiece) end = pos + kPiece;
        std::string_view piece = text.substr(pos, end - pos);
        if (!piece.empty() && piece.back() == '\n') piece.remove_suffix(1);
        lines.emplace_back(piece);
        pos = end;
    }
    return lines;
}

std::string join_message(const std::vector<std::string>& words) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += words[i];
    }
    return qv::cut_field(joined, 2047);
}

std::string limit_message(std::string_view message) {
    constexpr std::size_t kEscapedMax = 1023;
    std::string out;
    std::size_t produced = 0;
    for (char c : message) {
        if (produced >= kEscapedMax - 1) break;
        if (c == '\'') {
            if (produced + 4 > kEscapedMax) continue;
            produced += 4;
        } else {
            produced += 1;
        }
        out += c;
    }
    return out;
}

PaneInfo pane_info(const std::string& id) {
    PaneInfo info;
    std::string out;
    if (run_tmux({"display-message", "-p", "-t", id,
                  std::string("#{pane_pid}\t#{pane_current_command}\t#{") + kProjectOption + "}"},
                 &out) != 0)
        return info;
    if (!out.empty() && out.back() == '\n') out.pop_back();
    auto fields = qv::split(out, '\t');
    if (fields.size() < 3) return info;
    info.command = fields[1];
    info.project = fields[2];
    long long pid = 0;
    // The window's shell runs ssh as its child (and shows as the pane's
    // command while it does); once ssh is gone the shell has become bash.
    info.runs_ssh = info.command == "ssh" || (qv::parse_int(fields[0], 1, INT_MAX, &pid) &&
                                              has_child_named(static_cast<int>(pid), "ssh"));
    return info;
}

bool mark_session(const std::string& id, std::string_view project) {
    return run_tmux({"set-option", "-t", id, kProjectOption, std::string(project)}) == 0;
}

SendResult send_keys(std::string_view session, std::string_view message) {
    SendResult res;
    std::string id;
    if (lookup_session(session, &id) != 1) return res;
    // A session of ours whose ssh has ended shows a local shell: what was
    // meant for the remote agent must not run on this machine.
    PaneInfo pane = pane_info(id);
    if (!pane.project.empty() && !pane.runs_ssh) {
        res.status = SendStatus::not_remote;
        res.pane_command = pane.command;
        return res;
    }
    // The message goes in as one bracketed paste (when the program in the
    // pane asked for those), so a line feed in it does not submit half of
    // it; then Enter. The text travels on tmux's standard input into a
    // buffer of this call alone, never through tmux's command parser.
    static unsigned calls = 0;
    std::string buffer = qv::strprintf("quelvane-send-%ld-%lld-%u", static_cast<long>(::getpid()),
                                       qv::monotonic_ms(), ++calls);
    int rc = run_tmux_commands({{"load-buffer", "-b", buffer, "-"},
                                {"paste-buffer", "-p", "-d", "-b", buffer, "-t", id},
                                {"send-keys", "-t", id, "Enter"}},
                               nullptr, limit_message(message));
    if (rc != 0) run_tmux({"delete-buffer", "-b", buffer});
    res.status = rc == 0 ? SendStatus::sent : SendStatus::failed;
    return res;
}

bool attach_session(std::string_view name) {
    std::string id;
    if (lookup_session(name, &id) != 1) return false;
    // The client takes over the caller's terminal until it detaches.
    qv::SpawnOptions opts;
    auto child = qv::spawn({"tmux", "attach-session", "-t", id}, opts);
    if (!child) return false;
    qv::ExitStatus st = child->wait();
    return st.exited() && st.code() == 0;
}

}  // namespace tmux
