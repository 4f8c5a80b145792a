#include "imessage/json_rows.hpp"

#include <limits>

#include "common/json.hpp"
#include "common/text.hpp"

namespace imessage {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position just after the string literal whose opening quote is at pos
// (the end of the text when it is not closed).
std::size_t skip_string(std::string_view s, std::size_t pos) {
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return s.size();
}

// The position just after the object (or array) that opens at pos, found by
// counting its kind of bracket outside string literals; npos when the text
// ends before it closes.
std::size_t skip_nested(std::string_view s, std::size_t pos) {
    const char open = s[pos], close = open == '{' ? '}' : ']';
    int depth = 0;
    for (std::size_t i = pos; i < s.size();) {
        char c = s[i];
        if (c == '"') {
            i = skip_string(s, i);
            continue;
        }
        if (c == open) ++depth;
        else if (c == close && --depth == 0) return i + 1;
        ++i;
    }
    return std::string_view::npos;
}

// The position after the value that starts at pos.
std::size_t skip_value(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return s.size();
    if (s[pos] == '"') return skip_string(s, pos);
    if (s[pos] == '{' || s[pos] == '[') {
        std::size_t end = skip_nested(s, pos);
        return end == std::string_view::npos ? s.size() : end;
    }
    std::size_t i = pos;
    while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !is_blank(s[i])) ++i;
    return i == pos ? pos + 1 : i;
}

// Decodes the string literal whose opening quote is at pos. Decoding stops a
// little past limit bytes; the caller cuts the result.
std::string decode_string(std::string_view s, std::size_t pos, std::size_t limit) {
    std::string out;
    for (std::size_t i = pos + 1; i < s.size() && out.size() <= limit + 4; ++i) {
        char c = s[i];
        if (c == '"') break;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) break;
        switch (s[i]) {
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'u': {
                std::uint32_t cp = 0;
                std::size_t used = qv::json_read_unicode_escape(s, i - 1, &cp);
                if (used == 0) {
                    out += 'u';  // not an escape after all: the letter stands
                    break;
                }
                i += used - 2;
                qv::append_utf8(out, qv::is_surrogate(cp) ? 0xFFFD : cp);
                break;
            }
            default: out += s[i];  // \" \\ \/ and anything else: the character itself
        }
    }
    return out;
}

// The position of the value of member key of the object at the start of
// row, or npos.
std::size_t find_member(std::string_view row, std::string_view key) {
    std::size_t i = row.find('{');
    if (i == std::string_view::npos) return i;
    ++i;
    while (i < row.size()) {
        while (i < row.size() && (is_blank(row[i]) || row[i] == ',')) ++i;
        if (i >= row.size() || row[i] == '}') break;
        if (row[i] != '"') {  // not a member name: step over whatever it is
            i = skip_value(row, i);
            continue;
        }
        std::size_t name_end = skip_string(row, i);
        std::string name = decode_string(row, i, key.size() + 1);
        i = name_end;
        while (i < row.size() && is_blank(row[i])) ++i;
        if (i >= row.size() || row[i] != ':') continue;
        ++i;
        while (i < row.size() && is_blank(row[i])) ++i;
        if (name == key) return i;
        i = skip_value(row, i);
    }
    return std::string_view::npos;
}

}  // namespace

std::size_t walk_rows(std::string_view json, const std::function<void(std::string_view row)>& on_row) {
    std::size_t i = json.find('[');
    if (i == std::string_view::npos) return 0;
    std::size_t count = 0;
    for (++i; i < json.size();) {
        char c = json[i];
        if (c == ']') break;
        if (c != '{') {
            ++i;
            continue;
        }
        std::size_t end = skip_nested(json, i);
        if (end == std::string_view::npos) break;
        on_row(json.substr(i, end - i));
        ++count;
        i = end;
    }
    return count;
}

std::optional<std::string> text_field(std::string_view row, std::string_view key) {
    std::size_t pos = find_member(row, key);
    if (pos == std::string_view::npos || pos >= row.size() || row[pos] != '"') return std::nullopt;
    return qv::cut_field_utf8(decode_string(row, pos, kTextFieldMax), kTextFieldMax);
}

std::int64_t number_field(std::string_view row, std::string_view key) {
    std::size_t pos = find_member(row, key);
    if (pos == std::string_view::npos) return -1;
    if (pos < row.size() && row[pos] == '"') return -1;
    bool negative = false;
    if (pos < row.size() && (row[pos] == '-' || row[pos] == '+')) negative = row[pos++] == '-';
    // Accumulate as a negative number so the most negative value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; pos < row.size() && row[pos] >= '0' && row[pos] <= '9'; ++pos) {
        int d = row[pos] - '0';
        if (value < (kMin + d) / 10) overflow = true;
        else value = value * 10 - d;
    }
    if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

}  // namespace imessage
