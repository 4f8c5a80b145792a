/*
 * Reads the command line in a single pass, using a table that pairs each value option with the
 * member it fills. Flags and the words that end the parse are handled before the table is
 * searched.
 */
#include "sdk/options.hpp"

#include <utility>

namespace sdk {

namespace {

// An option that takes a value and the field it fills.
struct ValueOption {
    const char* name;
    // A pointer to member, so one loop can fill any of these fields; two spellings of an option
    // share a field by naming the same member.
    std::optional<std::string> Options::*field;
};

constexpr ValueOption kValueOptions[] = {
    {"-p", &Options::prompt},     {"--prompt", &Options::prompt},
    {"-m", &Options::model},      {"--provider", &Options::provider},
    {"--cwd", &Options::cwd},     {"--session-id", &Options::session_id},
    {"--agent", &Options::agent}, {"--image", &Options::image},
    {"-r", &Options::repo},       {"--repo", &Options::repo},
    {"-b", &Options::branch},     {"--branch", &Options::branch},
    {"--pat", &Options::pat},
};

}  // namespace

ParseResult parse_options(const std::vector<std::string>& words, Options* out) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w.empty() || w[0] != '-') continue;
        if (w == "-h" || w == "--help") return {ParseResult::Action::help, w};
        if (w == "-v" || w == "--version") return {ParseResult::Action::version, w};
        if (w == "--print") {
            out->print = true;
            continue;
        }
        if (w == "--tui" || w == "-i") {
            out->tui = true;
            continue;
        }
        bool known = false;
        for (const auto& opt : kValueOptions) {
            if (w != opt.name) continue;
            if (i + 1 >= words.size()) return {ParseResult::Action::unknown, w};
            // Stepping i past the value keeps it from being read as an option: "-p -h" sets the
            // prompt to "-h" and shows no help.
            out->*opt.field = words[++i];
            known = true;
            break;
        }
        if (!known) return {ParseResult::Action::unknown, w};
    }
    return {};
}

}  // namespace sdk
