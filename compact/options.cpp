#include "compact/options.hpp"

#include <climits>

namespace compact {

long long parse_keep(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (value < INT_MAX) value = value * 10 + (text[i] - '0');
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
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
        std::optional<std::string>* slot = nullptr;
        bool is_keep = word == "-k";
        if (word == "-i") slot = &o.input;
        else if (word == "-o") slot = &o.output;
        else if (word == "-s") slot = &o.session;
        else if (word == "-d") slot = &o.snapshot_dir;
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
