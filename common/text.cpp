#include "text.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace qv {

std::string cut_field(std::string_view text, std::size_t max_bytes) {
    return std::string(text.substr(0, max_bytes));
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text.size();
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the lead byte of the character
    // that straddles the cut, then keep it only if it fits whole.
    std::size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(text[lead]) & 0xC0) == 0x80) --lead;
    return lead;
}

std::string cut_field_utf8(std::string_view text, std::size_t max_bytes) {
    return std::string(text.substr(0, utf8_prefix_length(text, max_bytes)));
}

std::string vstrprintf(const char* format, std::va_list args) {
    std::va_list copy;
    va_copy(copy, args);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof small) return std::string(small, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n), '\0');
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

std::string strprintf(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string out = vstrprintf(format, args);
    va_end(args);
    return out;
}

void append_printf(std::string& out, const char* format, ...) {
    std::size_t old = out.size();
    // Format straight into the free capacity; grow and format again only when
    // the piece does not fit.
    std::size_t room = out.capacity() - old;
    if (room < 64) room = 64;
    for (int pass = 0; pass < 2; ++pass) {
        out.resize(old + room);
        std::va_list args;
        va_start(args, format);
        int n = std::vsnprintf(out.data() + old, room + 1, format, args);
        va_end(args);
        if (n < 0) {
            out.resize(old);
            return;
        }
        if (static_cast<std::size_t>(n) <= room) {
            out.resize(old + static_cast<std::size_t>(n));
            return;
        }
        room = static_cast<std::size_t>(n);
    }
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t pos = text.find(sep, start);
        if (pos == std::string_view::npos) {
            parts.emplace_back(text.substr(start));
            return parts;
        }
        parts.emplace_back(text.substr(start, pos - start));
        start = pos + 1;
    }
}

bool parse_int(std::string_view text, long long min, long long max, long long* out) {
    if (text.empty() || text.size() > 32) return false;
    std::string copy(text);
    if (copy[0] != '-' && copy[0] != '+' && (copy[0] < '0' || copy[0] > '9')) return false;
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(copy.c_str(), &end, 10);
    if (errno != 0 || end == copy.c_str() || *end != '\0') return false;
    if (value < min || value > max) return false;
    *out = value;
    return true;
}

}  // namespace qv
