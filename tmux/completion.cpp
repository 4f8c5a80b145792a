// Completion of the input line: command names, then project names, launch
// modes or session names depending on the command.
#include <strings.h>

#include "common/text.hpp"
#include "tmux/dashboard.hpp"

namespace tmux {

namespace {

const char* const kModeWords[] = {"unshare", "podman"};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           ::strncasecmp(text.data(), std::string(prefix).c_str(), prefix.size()) == 0;
}

void offer(Dashboard& d, std::string_view suggestion) {
    if (d.suggestions.size() >= kSuggestionsMax) return;
    d.suggestions.push_back(qv::cut_field_utf8(suggestion, kSuggestionBytes));
}

void offer_projects(Dashboard& d, std::string_view prefix) {
    if (!d.projects.loaded) load_projects(d);
    d.completion = CompletionKind::projects;
    for (const auto& name : d.projects.names)
        if (starts_with_nocase(name, prefix)) offer(d, name);
}

// Reads a quoted name at the start of text: "..." with backslash escapes or
// '...' taken as it stands. *used gets the bytes read (all of them when the
// closing quote is missing, as while one types).
std::string read_quoted(std::string_view text, std::size_t* used) {
    char q = text[0];
    std::string name;
    std::size_t i = 1;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == q) {
            ++i;
            break;
        }
        if (q == '"' && c == '\\' && i + 1 < text.size()) c = text[++i];
        name += c;
    }
    *used = i;
    return name;
}

bool is_quote(char c) {
    return c == '"' || c == '\'';
}

// Commands whose whole argument is one session.
bool takes_only_a_session(int id) {
    return id == kCmdResume || id == kCmdKill || id == kCmdPeek || id == kCmdWatch;
}

}  // namespace

std::string quote_session_name(std::string_view name) {
    bool plain = !name.empty() && !is_quote(name[0]) && name.find_first_of(" \\") == std::string_view::npos;
    if (plain) return std::string(name);
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

void split_session_argument(std::string_view arg, const SessionList& sessions, std::string* name,
                            std::string* rest) {
    std::size_t used = 0;
    if (!arg.empty() && is_quote(arg[0])) {
        *name = read_quoted(arg, &used);
    } else {
        // A whole session name at the start, the longest one, wins over the
        // first word: "it's $(odd) proj echo hi" reaches "it's $(odd) proj".
        const SessionEntry* best = nullptr;
        for (const auto& s : sessions) {
            if (s.name.empty() || !arg.starts_with(s.name)) continue;
            if (arg.size() != s.name.size() && arg[s.name.size()] != ' ') continue;
            if (!best || s.name.size() > best->name.size()) best = &s;
        }
        used = best ? best->name.size() : std::min(arg.find(' '), arg.size());
        *name = std::string(arg.substr(0, used));
    }
    std::string_view r = arg.substr(used);
    while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
    *rest = std::string(r);
}

void hide_popup(Dashboard& d) {
    d.suggestions.clear();
    d.selected = -1;
    d.popup = false;
    d.completion = CompletionKind::none;
}

void update_completion(Dashboard& d) {
    hide_popup(d);
    if (d.input.empty() || d.input[0] != '/') return;
    if (d.input.find(' ') == std::string::npos) {
        d.completion = CompletionKind::commands;
        for (const auto& c : kCommands)
            if (std::string_view(c.name).starts_with(d.input)) offer(d, c.name);
    } else {
        std::string word, arg;
        split_command(d.input, &word, &arg);
        const Command* cmd = find_command(word);
        if (!cmd) return;
        switch (cmd->id) {
            case kCmdNew:
            case kCmdEnter: {
                auto space = arg.find(' ');
                if (space == std::string::npos) {
                    offer_projects(d, arg);
                } else {
                    std::string_view mode = std::string_view(arg).substr(space + 1);
                    while (!mode.empty() && mode.front() == ' ') mode.remove_prefix(1);
                    d.completion = CompletionKind::modes;
                    for (const char* m : kModeWords)
                        if (starts_with_nocase(m, mode)) offer(d, m);
                }
                break;
            }
            case kCmdResume:
            case kCmdKill:
            case kCmdRestart:
            case kCmdPeek:
            case kCmdWatch:
            case kCmdSend: {
                // What is typed of the name so far, a quoted one unquoted.
                std::string prefix = arg;
                if (!arg.empty() && is_quote(arg[0])) {
                    std::size_t used = 0;
                    prefix = read_quoted(arg, &used);
                    if (used < arg.size() || (used > 1 && arg[used - 1] == arg[0])) break;  // past the name
                }
                d.completion = CompletionKind::sessions;
                for (const auto& s : d.sessions)
                    if (starts_with_nocase(s.name, prefix)) offer(d, s.name);
                break;
            }
            case kCmdProjects:
                offer_projects(d, arg);
                break;
            default:
                break;
        }
    }
    if (!d.suggestions.empty()) {
        d.popup = true;
        d.selected = 0;
    }
}

bool accept_completion(Dashboard& d) {
    if (d.selected < 0 || d.selected >= static_cast<int>(d.suggestions.size())) {
        hide_popup(d);
        return false;
    }
    const std::string pick = d.suggestions[static_cast<std::size_t>(d.selected)];
    CompletionKind kind = d.completion;
    std::string word, arg;
    split_command(d.input, &word, &arg);
    const Command* cmd = find_command(word);
    std::string line;
    bool complete = false;
    if (kind == CompletionKind::sessions && cmd) {
        // The whole argument is the name so far: it becomes the name, quoted
        // when it needs it.
        line = word + " " + quote_session_name(pick);
        if (cmd->id == kCmdSend) line += " ";
        complete = takes_only_a_session(cmd->id);
    } else {
        auto last_space = d.input.rfind(' ');
        line = last_space == std::string::npos ? pick + " " : d.input.substr(0, last_space + 1) + pick;
        if (kind == CompletionKind::commands) {
            const Command* picked = find_command(pick);
            complete = picked && !picked->needs_argument;
        } else if (kind == CompletionKind::modes) {
            complete = true;  // nothing follows the mode
        }
    }
    d.input = qv::cut_field_utf8(line, kInputAcceptMax);
    d.cursor = d.input.size();
    hide_popup(d);
    return complete;
}

}  // namespace tmux
