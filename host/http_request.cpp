#include "host/http_request.hpp"

#include <algorithm>
#include <cstring>

#include "common/text.hpp"

namespace host {

namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equals_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// Calls visit(name, value) for every header line of a head.
template <typename Visit>
void for_each_header(std::string_view head, Visit&& visit) {
    std::size_t eol = head.find('\n');
    if (eol == std::string_view::npos) return;
    std::size_t at = eol + 1;  // past the request line
    while (at < head.size()) {
        std::size_t end = head.find('\n', at);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) return;  // the blank line that ends the head
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        visit(line.substr(0, colon), line.substr(colon + 1));
    }
}

// ":digits" or nothing.
bool is_port_suffix(std::string_view s) {
    if (s.empty()) return true;
    if (s[0] != ':' || s.size() == 1 || s.size() > 6) return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_loopback_name(std::string_view host_and_port) {
    for (std::string_view name : {"localhost", "127.0.0.1", "[::1]"}) {
        if (host_and_port.size() >= name.size() &&
            equals_nocase(host_and_port.substr(0, name.size()), name) &&
            is_port_suffix(host_and_port.substr(name.size())))
            return true;
    }
    return false;
}

}  // namespace

std::size_t request_head_length(std::string_view received) {
    std::size_t at = received.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

long request_content_length(std::string_view head) {
    long length = 0;
    bool seen = false;
    for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (seen || !equals_nocase(name, "content-length")) return;
        seen = true;
        std::size_t i = 0;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        length = static_cast<long>(qv::scan_digits(value, &i).value_or(0));
    });
    return length;
}

bool is_loopback_host(std::string_view value) {
    return is_loopback_name(trim(value));
}

bool is_loopback_origin(std::string_view value) {
    value = trim(value);
    constexpr std::string_view scheme = "http://";
    if (value.size() < scheme.size() || !equals_nocase(value.substr(0, scheme.size()), scheme)) return false;
    return is_loopback_name(value.substr(scheme.size()));
}

bool parse_request(std::string_view received, Request* out) {
    out->method[0] = '\0';
    out->path[0] = '\0';
    out->content_length = 0;
    out->body = {};
    out->forbidden = false;
    out->body_too_large = false;
    if (received.find(' ') == std::string_view::npos) return false;

    // Method: up to the first blank, at most 7 characters; the character
    // after them is taken as the separator.
    std::size_t i = 0;
    while (i < 7 && i < received.size() && received[i] != ' ') {
        out->method[i] = received[i];
        ++i;
    }
    out->method[i] = '\0';
    ++i;
    // Path: up to a blank, "?", the end of the line or of the text.
    std::size_t p = 0;
    for (; i < received.size(); ++i) {
        char c = received[i];
        if (c == ' ' || c == '?' || c == '\r' || c == '\n') break;
        if (p < sizeof out->path - 1) out->path[p++] = c;
    }
    out->path[p] = '\0';

    std::size_t head_len = request_head_length(received);
    std::string_view head = head_len ? received.substr(0, head_len) : received;
    out->content_length = request_content_length(head);
    for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (equals_nocase(name, "host") && !is_loopback_host(value)) out->forbidden = true;
        if (equals_nocase(name, "origin") && !is_loopback_origin(value)) out->forbidden = true;
    });
    if (out->content_length > static_cast<long>(kMaxBody)) out->body_too_large = true;
    if (head_len) {
        std::string_view body = received.substr(head_len);
        std::size_t limit = kMaxBody;
        // What a client sent beyond its Content-Length is not part of the body.
        if (out->content_length > 0 && !out->body_too_large)
            limit = std::min(limit, static_cast<std::size_t>(out->content_length));
        out->body = body.substr(0, std::min(body.size(), limit));
    }
    return true;
}

}  // namespace host
