/*
 * Turns script text into the list of commands that the agent runs. parse_script goes line by line
 * and hands each real one to parse_command, which looks up the command's shape, cuts the line into
 * arguments and checks the required ones; the first error stops the parse. Arguments stay raw:
 * unescape is applied by the agent when a command runs. The command inside a "repeat" is kept as
 * text and goes through parse_command again in each round, so a mistake in it shows up only then.
 */
#include "testing/qv_example/script.hpp"

#include <map>

#include "common/json.hpp"
#include "common/text.hpp"

namespace qv_example {

namespace {

// How many words each command takes before the rest of the line: the rest
// is the last argument (empty allowed when optional).
struct Shape {
    int words;     // leading single words
    bool rest;     // the rest of the line is one more argument
    int required;  // how many leading arguments must not be empty
};

// The required count includes the rest of the line: "repeat" has one word but requires two
// arguments, so "repeat 3" alone is refused, while "tool-use" requires just its two words and its
// input may be empty. A new command needs a row here and a branch in the agent's step.
const std::map<std::string, Shape>& shapes() {
    static const std::map<std::string, Shape> s = {
        {"setup", {0, false, 0}},   {"meta", {1, true, 1}},         {"stage", {0, false, 0}},
        {"publish", {0, false, 0}}, {"msg", {1, true, 1}},          {"msg-size", {3, false, 2}},
        {"number", {1, false, 1}},  {"file", {1, true, 1}},         {"repeat", {1, true, 2}},
        {"ext", {1, false, 1}},     {"user", {0, true, 0}},         {"assistant", {0, true, 0}},
        {"tool-use", {2, true, 2}}, {"tool-result", {1, true, 1}},  {"tool-error", {1, true, 1}},
        {"event", {1, true, 1}},    {"log", {1, true, 1}},          {"fire", {1, true, 1}},
        {"events", {1, false, 1}},  {"sleep", {1, false, 1}},       {"say", {0, true, 0}},
        {"flood", {1, false, 1}},   {"done", {0, false, 0}},        {"exit", {1, false, 0}},
        {"stay", {1, false, 0}},    {"ignore-term", {0, false, 0}}, {"fifo", {1, false, 1}},
        {"link", {2, false, 2}},
    };
    return s;
}

// The next blank-separated word of line from at; moves at past it.
std::string next_word(const std::string& line, std::size_t* at) {
    std::size_t i = *at;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    *at = i;
    // At the end of the line this is an empty string, which callers take as "no more words".
    return line.substr(start, i - start);
}

}  // namespace

std::string unescape(const std::string& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept.
        if (t[i] != '\\' || i + 1 == t.size()) {
            out += t[i];
            continue;
        }
        char e = t[++i];
        switch (e) {
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'e':
                out += '\033';
                break;
            case '0':
                out += '\0';
                break;
            case 'x':
                // Both digits must be there: "\x41" gives 4 * 16 + 1 = 65, the letter A, while
                // "\x4" falls to the other branch and gives "x4".
                if (i + 2 < t.size() && qv::hex_digit_value(t[i + 1]) >= 0 &&
                    qv::hex_digit_value(t[i + 2]) >= 0) {
                    out +=
                        static_cast<char>(qv::hex_digit_value(t[i + 1]) * 16 + qv::hex_digit_value(t[i + 2]));
                    i += 2;
                } else {
                    out += 'x';
                }
                break;
            // Other characters stand for themselves without the backslash; this also covers the
            // double backslash and an escaped quote.
            default:
                out += e;
        }
    }
    return out;
}

bool parse_command(const std::string& line, int line_no, Command* out, std::string* err) {
    std::size_t at = 0;
    out->name = next_word(line, &at);
    out->args.clear();
    out->line = line_no;
    auto it = shapes().find(out->name);
    if (it == shapes().end()) {
        *err = qv::strprintf("line %d: unknown command '%s'", line_no, out->name.c_str());
        return false;
    }
    const Shape& s = it->second;
    for (int i = 0; i < s.words; ++i) {
        std::string w = next_word(line, &at);
        if (w.empty()) break;
        out->args.push_back(w);
    }
    // The rest is taken only when all words were found, so it cannot slip into a missing word's
    // place.
    if (s.rest && static_cast<int>(out->args.size()) == s.words) {
        // One blank separates the words from the rest; further blanks are text.
        if (at < line.size()) ++at;
        out->args.push_back(line.substr(std::min(at, line.size())));
    }
    for (int i = 0; i < s.required; ++i) {
        if (i >= static_cast<int>(out->args.size()) || out->args[i].empty()) {
            *err =
                qv::strprintf("line %d: '%s' needs %d argument(s)", line_no, out->name.c_str(), s.required);
            return false;
        }
    }
    return true;
}

bool parse_script(const std::string& text, std::vector<Command>* out, std::string* err) {
    int line_no = 0;
    for (const std::string& raw : qv::split(text, '\n')) {
        // Skipped lines count too, so that errors name the line as an editor shows it.
        ++line_no;
        std::string line = raw;
        // Drops the carriage return of a CRLF line end, which would otherwise become part of the
        // last argument.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') continue;
        Command c;
        if (!parse_command(line.substr(first), line_no, &c, err)) return false;
        out->push_back(std::move(c));
    }
    return true;
}

}  // namespace qv_example
