#include "host/json_reader.hpp"

#include <climits>
#include <cstring>

#include "common/json.hpp"

namespace host {

namespace {

// The position just after `"key":` and the blanks and tabs that follow it,
// or npos when the key does not occur.
std::size_t value_start(std::string_view text, std::string_view key) {
    // "key": is formed on the stack; keys are short names of ours.
    char pattern[128];
    if (key.size() + 3 > sizeof pattern) return std::string_view::npos;
    pattern[0] = '"';
    std::memcpy(pattern + 1, key.data(), key.size());
    pattern[key.size() + 1] = '"';
    pattern[key.size() + 2] = ':';
    std::string_view needle(pattern, key.size() + 3);
    std::size_t at = text.find(needle);
    if (at == std::string_view::npos) return at;
    at += needle.size();
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// Decodes the string that starts after the opening quote at text[at - 1],
// handing each decoded piece to sink until the closing quote or the end of
// the text. sink returns false to stop (the output is full).
template <typename Sink>
void decode_string(std::string_view text, std::size_t at, Sink&& sink) {
    char piece[4];
    while (at < text.size()) {
        char c = text[at];
        if (c == '"') return;
        if (c != '\\') {
            piece[0] = c;
            if (!sink(piece, 1)) return;
            ++at;
            continue;
        }
        if (at + 1 >= text.size()) {  // a trailing backslash stays as it is
            piece[0] = '\\';
            sink(piece, 1);
            return;
        }
        char e = text[at + 1];
        at += 2;
        std::size_t n = 1;
        switch (e) {
            case 'n':
                piece[0] = '\n';
                break;
            case 't':
                piece[0] = '\t';
                break;
            case 'r':
                piece[0] = '\r';
                break;
            case 'u': {
                std::uint32_t cp = 0;
                std::size_t used = qv::json_read_unicode_escape(text, at - 2, &cp);
                if (used == 0) {
                    piece[0] = 'u';
                    break;
                }
                at += used - 2;
                if (cp == 0) continue;  // a NUL cannot live in a text field
                // A lone surrogate is no character: it reads as U+FFFD.
                std::string utf8;
                qv::append_utf8(utf8, qv::is_surrogate(cp) ? 0xFFFD : cp);
                n = utf8.size();
                utf8.copy(piece, n);
                break;
            }
            default:
                piece[0] = e;
                break;
        }
        if (!sink(piece, n)) return;
    }
}

}  // namespace

bool json_read_string(std::string_view text, std::string_view key, char* out, std::size_t capacity) {
    std::size_t at = value_start(text, key);
    if (at == std::string_view::npos || at >= text.size() || text[at] != '"') return false;
    if (capacity == 0) return true;
    std::size_t len = 0;
    decode_string(text, at + 1, [&](const char* p, std::size_t n) {
        if (len + n > capacity - 1) return false;  // a piece is kept whole or not at all
        std::memcpy(out + len, p, n);
        len += n;
        return true;
    });
    out[len] = '\0';
    return true;
}

bool json_read_string(std::string_view text, std::string_view key, std::size_t max_bytes, std::string* out) {
    std::size_t at = value_start(text, key);
    if (at == std::string_view::npos || at >= text.size() || text[at] != '"') return false;
    out->clear();
    decode_string(text, at + 1, [&](const char* p, std::size_t n) {
        if (out->size() + n > max_bytes) return false;
        out->append(p, n);
        return true;
    });
    return true;
}

bool json_read_number(std::string_view text, std::string_view key, std::int64_t* out) {
    std::size_t at = value_start(text, key);
    if (at == std::string_view::npos) return false;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) {
        negative = text[at] == '-';
        ++at;
    }
    // Accumulate as a negative number so INT64_MIN is reachable.
    std::int64_t value = 0;
    bool digits = false;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        digits = true;
        int d = text[at] - '0';
        if (value < (INT64_MIN + d) / 10) {
            value = INT64_MIN;
        } else {
            value = value * 10 - d;
        }
    }
    if (!digits) return false;
    if (!negative) value = value == INT64_MIN ? INT64_MAX : -value;
    *out = value;
    return true;
}

void json_write_string(std::string& out, std::string_view text) {
    out += '"';
    qv::json_escape_append(out, text);
    out += '"';
}

std::size_t json_object_end(std::string_view text, std::size_t open) {
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = open; i < text.size(); ++i) {
        char c = text[i];
        if (in_string) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return i;
        }
    }
    return std::string_view::npos;
}

}  // namespace host
