/*
 * Turns the words of the command line into one CommandLine value without printing or exiting;
 * mistakes come back as actions of their own. The first word picks the branch, positional words
 * are taken by index, and options are then searched for behind them.
 */
#include "imessage/options.hpp"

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
        // Stepping over the value keeps it from being read as a name: "--limit --limit 5" gives
        // the value "--limit". A name in last place fails the bounds check, so "--limit 3 --limit"
        // keeps 3.
        if (words[i] == name && i + 1 < words.size()) value = words[++i];
    }
    return value;
}

// Sets c.limit from --limit (fallback without one); a value that is no
// positive whole number turns c into a bad_limit.
void read_limit(CommandLine& c, const std::vector<std::string>& words, std::size_t from, int fallback) {
    auto value = option_value(words, from, "--limit");
    long long n = fallback;
    // The upper bound INT_MAX is what lets the cast below keep the value. On failure c.limit stays
    // 0.
    if (value && !qv::parse_int(*value, 1, INT_MAX, &n)) {
        c.action = CommandLine::Action::bad_limit;
        c.word = *value;
        return;
    }
    c.limit = static_cast<int>(n);
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
    using Action = CommandLine::Action;
    CommandLine c;
    // An untouched CommandLine already means usage; words[0] needs this check first.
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
        read_limit(c, words, 1, kChatsLimit);
    } else if (command == "history") {
        if (words.size() < 2) {
            c.action = Action::history_usage;
        } else {
            c.action = Action::history;
            c.handle = words[1];
            // Starts behind the handle, so "history --limit 30" has the handle "--limit" and the
            // limit 20.
            read_limit(c, words, 2, kHistoryLimit);
        }
    } else if (command == "send") {
        if (words.size() < 3) {
            c.action = Action::send_usage;
        } else {
            c.action = Action::send;
            c.to = words[1];
            // The text is one word; an unquoted message is cut to its first word.
            c.text = words[2];
        }
    } else if (command == "listen") {
        c.action = Action::listen;
        c.session = option_value(words, 1, "--session");
        // A flag, unless it is the value of --session.
        for (std::size_t i = 1; i < words.size(); ++i) {
            // Skips the same word that option_value takes as the session's name.
            if (words[i] == "--session")
                ++i;
            else if (words[i] == "--resume")
                c.resume = true;
        }
    } else {
        c.action = Action::unknown;
        c.word = command;
    }
    return c;
}

}  // namespace imessage
