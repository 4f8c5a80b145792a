// The command line of quelvane-imessage: a command word, its positional
// arguments and the options of that command.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace imessage {

struct CommandLine {
    enum class Action {
        usage,          // no command: the usage text, status 1
        help,           // -h, --help
        version,        // -v, --version
        unknown,        // a word that names no command (in word)
        history_usage,  // history without its handle
        send_usage,     // send without recipient and text
        bad_limit,      // --limit with a value that is no positive whole number (in word)
        status,
        chats,
        history,
        send,
        listen,
    };
    Action action = Action::usage;
    std::string word;                    // the unknown command, or the bad --limit value
    int limit = 0;                       // chats and history: --limit N, or the command's default
    std::string handle;                  // history
    std::string to, text;                // send
    std::optional<std::string> session;  // listen: --session
    bool resume = false;                 // listen: --resume
};

// Reads the words after the program name. Options are "<name> <value>"
// pairs anywhere after the command's positional arguments (and listen's flag
// --resume); the last pair of a name counts, a name without its value and
// any other word are ignored. --limit takes a whole number from 1 to INT_MAX.
CommandLine parse_command_line(const std::vector<std::string>& words);

}  // namespace imessage
