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
    for (const auto& name : d.projects.names)
        if (starts_with_nocase(name, prefix)) offer(d, name);
}

}  // namespace

void hide_popup(Dashboard& d) {
    d.suggestions.clear();
    d.selected = -1;
    d.popup = false;
}

void update_completion(Dashboard& d) {
    hide_popup(d);
    if (d.input.empty() || d.input[0] != '/') return;
    if (d.input.find(' ') == std::string::npos) {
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
            case kCmdSend:
                for (const auto& s : d.sessions)
                    if (starts_with_nocase(s.name, arg)) offer(d, s.name);
                break;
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

void accept_completion(Dashboard& d) {
    if (d.selected < 0 || d.selected >= static_cast<int>(d.suggestions.size())) {
        hide_popup(d);
        return;
    }
    const std::string& pick = d.suggestions[static_cast<std::size_t>(d.selected)];
    auto last_space = d.input.rfind(' ');
    std::string line =
        last_space == std::string::npos ? pick + " " : d.input.substr(0, last_space + 1) + pick;
    d.input = qv::cut_field_utf8(line, kInputAcceptMax);
    d.cursor = d.input.size();
    hide_popup(d);
}

}  // namespace tmux
