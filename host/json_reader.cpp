#include "json_reader.hpp"

#include <climits>
#include <cstring>

#include "json.hpp"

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

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hexadecimal digits at text[at...], or -1.
long hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        int h = hex_value(text[at + i]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

std::size_t utf8_encode(unsigned long cp, char* out) {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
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
                long cp = hex4(text, at);
                if (cp < 0) {
                    piece[0] = 'u';
                    break;
                }
                at += 4;
                // A surrogate pair stands for one character.
                if (cp >= 0xD800 && cp <= 0xDBFF && at + 6 <= text.size() && text[at] == '\\' &&
                    text[at + 1] == 'u') {
                    long lo = hex4(text, at + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        at += 6;
                    }
                }
                if (cp == 0) continue;  // a NUL cannot live in a text field
                n = utf8_encode(static_cast<unsigned long>(cp), piece);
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
