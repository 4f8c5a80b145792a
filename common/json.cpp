#include "json.hpp"

#include <cstdio>

#include "text.hpp"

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

}  // namespace qv
