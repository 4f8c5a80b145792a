#include "imessage/options.hpp"

#include <algorithm>
#include <climits>

#include "common/text.hpp"

namespace imessage {

namespace {

constexpr int kChatsLimit = 10;
constexpr int kHistoryLimit = 20;

// The value of the last "<name> <value>" pair among words[from...].
std::optional<std::string> option_value(const std::vector<std::string>& words, std::size_t from,
                                        const char* name) {
    std::optional<std::string> value;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (words[i] == name && i + 1 < words.size()) value = words[++i];
    }
    return value;
}

int limit_option(const std::vector<std::string>& words, std::size_t from, int fallback) {
    auto value = option_value(words, from, "--limit");
    if (!value) return fallback;
    return static_cast<int>(std::clamp<long long>(qv::leading_int(*value), -INT_MAX, INT_MAX));
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    using Action = CommandLine::Action;
    CommandLine c;
    if (words.empty()) return c;
    const std::string& command = words[0];
    if (command == "-v" || command == "--version") {
        c.action = Action::version;
    } else if (command == "-h" || command == "--help") {
        c.action = Action::help;
    } else if (command == "status") {
        c.action = Action::status;
    } else if (command == "chats") {
        c.action = Action::chats;
        c.limit = limit_option(words, 1, kChatsLimit);
    } else if (command == "history") {
        if (words.size() < 2) {
            c.action = Action::history_usage;
        } else {
            c.action = Action::history;
            c.handle = words[1];
            c.limit = limit_option(words, 2, kHistoryLimit);
        }
    } else if (command == "send") {
        if (words.size() < 3) {
            c.action = Action::send_usage;
        } else {
            c.action = Action::send;
            c.to = words[1];
            c.text = words[2];
        }
    } else if (command == "listen") {
        c.action = Action::listen;
        c.session = option_value(words, 1, "--session");
    } else {
        c.action = Action::unknown;
        c.word = command;
    }
    return c;
}

}  // namespace imessage
