#include "mcp/schema.hpp"

#include <cstddef>

#include "mcp/shell.hpp"

namespace mcp {

namespace {

// A small recursive-descent checker for JSON text; nesting is capped so
// hostile input cannot exhaust the stack.
class JsonChecker {
public:
    explicit JsonChecker(std::string_view t) : t_(t) {}

    bool document() {
        skip_ws();
        if (!value(0)) return false;
        skip_ws();
        return i_ == t_.size();
    }

private:
    static constexpr int kMaxDepth = 256;

    bool at(char c) const { return i_ < t_.size() && t_[i_] == c; }
    void skip_ws() {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) ++i_;
    }
    bool literal(std::string_view word) {
        if (t_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }
    static bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
    static bool digit(char c) { return c >= '0' && c <= '9'; }

    bool string() {
        if (!at('"')) return false;
        ++i_;
        while (i_ < t_.size()) {
            auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') {
                ++i_;
                return true;
            }
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++i_ >= t_.size()) return false;
                char e = t_[i_];
                if (e == 'u') {
                    for (int k = 1; k <= 4; ++k)
                        if (i_ + k >= t_.size() || !hex(t_[i_ + k])) return false;
                    i_ += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
            ++i_;
        }
        return false;
    }

    bool digits() {
        std::size_t start = i_;
        while (i_ < t_.size() && digit(t_[i_])) ++i_;
        return i_ > start;
    }

    bool number() {
        if (at('-')) ++i_;
        if (at('0')) ++i_;
        else if (!digits()) return false;
        if (at('.')) {
            ++i_;
            if (!digits()) return false;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    bool value(int depth) {
        if (depth > kMaxDepth || i_ >= t_.size()) return false;
        char c = t_[i_];
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++i_;
            skip_ws();
            if (at(close)) {
                ++i_;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    if (!string()) return false;
                    skip_ws();
                    if (!at(':')) return false;
                    ++i_;
                    skip_ws();
                }
                if (!value(depth + 1)) return false;
                skip_ws();
                if (at(close)) {
                    ++i_;
                    return true;
                }
                if (!at(',')) return false;
                ++i_;
                skip_ws();
            }
        }
        if (c == '"') return string();
        if (c == 't') return literal("true");
        if (c == 'f') return literal("false");
        if (c == 'n') return literal("null");
        return number();
    }

    std::string_view t_;
    std::size_t i_ = 0;
};

}  // namespace

bool is_json_value(std::string_view text) { return JsonChecker(text).document(); }

std::string extract_schema(std::string_view text) {
    std::size_t open = text.find('{');
    if (open == std::string_view::npos) return kDefaultSchema;
    // Find the matching "}" and compact on the way: outside strings blanks
    // are dropped; inside, everything is copied and a backslash takes the
    // next character with it.
    std::string out;
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < text.size()) out += text[++i];
            else if (c == '"') in_string = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        out += c;
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return is_json_value(out) ? out : std::string(kDefaultSchema);
        }
    }
    return kDefaultSchema;
}

std::string fetch_schema(const std::string& cli, const std::string& server_file, const std::string& server,
                         const std::string& tool, const Diag& diag) {
    std::string args = "info ";
    args += dquote(server);
    args += ' ';
    args += dquote(tool);
    ShellResult r = run_shell(cli_command(cli, server_file, args), diag);
    if (r.out.empty() || r.status != 0) return kDefaultSchema;
    return extract_schema(r.out);
}

}  // namespace mcp
