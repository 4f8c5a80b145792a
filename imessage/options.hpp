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
        status,
        chats,
        history,
        send,
        listen,
    };
    Action action = Action::usage;
    std::string word;                    // the unknown command
    int limit = 0;                       // chats and history: --limit N, or the command's default
    std::string handle;                  // history
    std::string to, text;                // send
    std::optional<std::string> session;  // listen: --session
};

// Reads the words after the program name. Options are "<name> <value>"
// pairs anywhere after the command's positional arguments; the last pair of
// a name counts, a name without its value and any other word are ignored.
// --limit is read as atoi reads it, within the range of int.
CommandLine parse_command_line(const std::vector<std::string>& words);

}  // namespace imessage
