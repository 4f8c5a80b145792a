#include "common/json.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace qv {

namespace {

// Appends the escaped form of one byte.
void escape_byte(std::string& out, unsigned char c) {
    switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
    }
}

}  // namespace

void json_escape_append(std::string& out, std::string_view text) {
    out.reserve(out.size() + text.size());
    // Copy the runs of bytes that need no escape in one go: most text is such
    // a run, and conversations can be hundreds of megabytes.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t run = i;
        while (run < text.size()) {
            auto c = static_cast<unsigned char>(text[run]);
            if (c < 0x20 || c == '"' || c == '\\') break;
            ++run;
        }
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        escape_byte(out, static_cast<unsigned char>(text[run]));
        i = run + 1;
    }
}

std::string json_escape(std::string_view text) {
    std::string out;
    json_escape_append(out, text);
    return out;
}

std::string json_escape_cut(std::string_view text, std::size_t max_bytes, bool* was_cut) {
    std::string out;
    // Escape whole characters only: a UTF-8 sequence is copied whole or not at
    // all, and an escape sequence is never split.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = 1;
        auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xC0) {
            len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
            if (i + len > text.size()) len = text.size() - i;
        }
        std::string piece;
        for (std::size_t k = 0; k < len; ++k) escape_byte(piece, static_cast<unsigned char>(text[i + k]));
        if (out.size() + piece.size() > max_bytes) {
            if (was_cut) *was_cut = true;
            return out;
        }
        out += piece;
        i += len;
    }
    if (was_cut) *was_cut = false;
    return out;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

namespace {

// Four hexadecimal digits after "\u" at text[at], or -1.
long read_escaped_hex4(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        int d = hex_digit_value(text[at + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

}  // namespace

bool is_surrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

std::size_t json_read_unicode_escape(std::string_view text, std::size_t at, std::uint32_t* cp) {
    long high = read_escaped_hex4(text, at);
    if (high < 0) return 0;
    *cp = static_cast<std::uint32_t>(high);
    if (high >= 0xD800 && high <= 0xDBFF) {
        long low = read_escaped_hex4(text, at + 6);
        if (low >= 0xDC00 && low <= 0xDFFF) {
            *cp = 0x10000 + ((static_cast<std::uint32_t>(high) - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
            return 12;
        }
    }
    return 6;
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace qv
