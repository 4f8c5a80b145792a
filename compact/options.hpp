// The command line of quelvane-compact: options strictly in pairs, an option
// word at every odd position and its value after it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace compact {

struct Options {
    long long keep = 0;
    std::optional<std::string> input;         // -i; standard input when none
    std::optional<std::string> output;        // -o; standard output when none
    std::optional<std::string> session;       // -s; -i and -o are then ignored
    std::optional<std::string> snapshot_dir;  // -d
};

struct ParsedArgs {
    enum class Action { run, help, version, keep_required, unknown_option };
    Action action = Action::run;
    Options options;
    std::string unknown;  // the word named by unknown_option
};

// args excludes the program name.
ParsedArgs parse_args(const std::vector<std::string>& args);

// The -k value read the way atoi reads it: leading blanks and a sign, then
// digits up to the first non-digit; 0 when there are none. Saturates instead
// of overflowing.
long long parse_keep(const std::string& text);

}  // namespace compact
