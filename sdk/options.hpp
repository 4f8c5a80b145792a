// The command line of quelvane-sdk, shared by print mode and agent mode.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sdk {

struct Options {
    std::optional<std::string> prompt;  // -p, --prompt
    std::optional<std::string> model;   // -m
    std::optional<std::string> provider;
    std::optional<std::string> cwd;
    std::optional<std::string> session_id;
    bool print = false;
    std::optional<std::string> agent;  // --agent NAME
    std::optional<std::string> image;
    std::optional<std::string> repo;    // -r, --repo
    std::optional<std::string> branch;  // -b, --branch
    std::optional<std::string> pat;     // access token: never printed
    bool tui = false;                   // --tui, -i
};

struct ParseResult {
    enum class Action { run, help, version, unknown };
    Action action = Action::run;
    std::string word;  // the offending word for Action::unknown
};

// Reads the words after the program name from left to right. An option that
// takes a value uses the next word whatever it holds; missing (last word), it
// is an unknown option. A later occurrence replaces an earlier one; words not
// starting with "-" are ignored. -h and -v end the parse where they stand.
ParseResult parse_options(const std::vector<std::string>& words, Options* out);

}  // namespace sdk
