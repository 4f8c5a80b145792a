/*
 * Turns the argument list into a ParsedArgs by walking it two words at a time. The first help,
 * version or bad word ends the walk and decides the action. The keep count is judged only after
 * the walk, so a later -k replaces an earlier one and "-k 0 -h" still gives help.
 */
#include "compact/options.hpp"

#include <algorithm>
#include <climits>

#include "common/text.hpp"

namespace compact {

long long parse_keep(const std::string& text) {
    return std::clamp<long long>(qv::leading_int(text), -INT_MAX, INT_MAX);
}

ParsedArgs parse_args(const std::vector<std::string>& args) {
    ParsedArgs parsed;
    if (args.empty()) {
        parsed.action = ParsedArgs::Action::keep_required;
        return parsed;
    }
    Options& o = parsed.options;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& word = args[i];
        if (word == "-h" || word == "--help") {
            parsed.action = ParsedArgs::Action::help;
            return parsed;
        }
        if (word == "--version") {
            parsed.action = ParsedArgs::Action::version;
            return parsed;
        }
        // Stays null for -k as well as for an unknown word; is_keep tells the two apart.
        std::optional<std::string>* slot = nullptr;
        bool is_keep = word == "-k";
        if (word == "-i") slot = &o.input;
        else if (word == "-o") slot = &o.output;
        else if (word == "-s") slot = &o.session;
        else if (word == "-d") slot = &o.snapshot_dir;
        // A known option without a value is reported like an unknown one: "-k 5 -i" names -i.
        if ((!slot && !is_keep) || i + 1 >= args.size()) {
            parsed.action = ParsedArgs::Action::unknown_option;
            parsed.unknown = word;
            return parsed;
        }
        if (is_keep) o.keep = parse_keep(args[i + 1]);
        else *slot = args[i + 1];
    }
    if (o.keep <= 0) parsed.action = ParsedArgs::Action::keep_required;
    return parsed;
}

}  // namespace compact
