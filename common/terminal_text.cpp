/*
 * Walks the text once, appending each character either unchanged or as a printable escape;
 * utf8_char_length decides where a non-ASCII character ends. A byte it rejects is escaped alone,
 * and the scan resumes at the very next byte.
 */
#include "common/terminal_text.hpp"

#include <cstdio>

#include "common/text.hpp"

namespace qv {

std::string visible(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    char buf[8];
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
            ++i;
            continue;
        }
        std::size_t len = c >= 0x80 ? utf8_char_length(text, i) : 0;
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);  // C0, DEL, a byte that is not UTF-8
            out += buf;
            ++i;
            continue;
        }
        if (len == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));  // C1
            out += buf;
        } else {
            out.append(text.data() + i, len);
        }
        i += len;
    }
    return out;
}

}  // namespace qv
