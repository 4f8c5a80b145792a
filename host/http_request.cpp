/*
 * Turns the raw text of an HTTP request into a Request and checks that its Host and Origin headers
 * name this machine. parse_request splits the request line by hand, then walks the headers through
 * for_each_header to set the flags. A foreign Host or an oversized body is recorded in the result,
 * not returned as a failure, so the caller has to look at the flags. query_number and query_flag
 * read single parameters out of a query text.
 */
#include "host/http_request.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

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
        // A line without a colon is skipped, not an error. The value keeps its leading blank, so
        // visitors have to trim it.
        if (colon == std::string_view::npos) continue;
        visit(line.substr(0, colon), line.substr(colon + 1));
    }
}

// ":digits" or nothing.
bool is_port_suffix(std::string_view s) {
    if (s.empty()) return true;
    // At most five digits after the colon: ":8080" passes, a lone ":" and ":123456" do not.
    if (s[0] != ':' || s.size() == 1 || s.size() > 6) return false;
    return std::all_of(s.begin() + 1, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What follows the name must be a port or nothing, so "localhost:80" matches but "localhost.test"
// does not: ".test" is left over.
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

// A found end gives at least 4, so 0 is free to mean that the head is still incomplete.
std::size_t request_head_length(std::string_view received) {
    std::size_t at = received.find("\r\n\r\n");
    return at == std::string_view::npos ? 0 : at + 4;
}

// The first Content-Length wins and later ones are ignored. A missing header and an unreadable
// value both give 0; only present tells them apart.
long request_content_length(std::string_view head, bool* present) {
    long length = 0;
    bool seen = false;
    for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (seen || !equals_nocase(name, "content-length")) return;
        seen = true;
        std::size_t i = 0;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        length = static_cast<long>(qv::scan_digits(value, &i).value_or(0));
    });
    if (present) *present = seen;
    return length;
}

namespace {

// The value of a query parameter, or none.
std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
    for (std::string_view rest = query; !rest.empty();) {
        std::size_t amp = rest.find('&');
        std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        std::size_t eq = pair.find('=');
        // Names compare exactly, without percent-decoding, and the first match wins. In "a=1&b"
        // the pair "b" has no "=", so it yields an empty value rather than none.
        if (pair.substr(0, eq) != name) continue;
        return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
    return std::nullopt;
}

// Whether a comma-separated header value holds a token (any case).
bool has_token(std::string_view value, std::string_view token) {
    for (std::string_view rest = value; !rest.empty();) {
        std::size_t comma = rest.find(',');
        if (equals_nocase(trim(rest.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

long long decimal(std::string_view text) {
    text = trim(text);
    // 18 digits stay below the limit of long long, so the sum cannot overflow. -1 is free as the
    // error value because a sign is refused below.
    if (text.empty() || text.size() > 18) return -1;
    long long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

}  // namespace

long long query_number(std::string_view query, std::string_view name) {
    auto v = query_value(query, name);
    return v ? decimal(*v) : -1;
}

// A bare name or an empty value counts as off: "x=1" and "x=no" are on; "x", "x=" and "x=0" are
// off.
bool query_flag(std::string_view query, std::string_view name) {
    auto v = query_value(query, name);
    return v && !v->empty() && *v != "0";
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
    // These fields are reset before the first return, so a reused Request does not carry them over
    // from an earlier parse, even on false.
    out->method[0] = '\0';
    out->path[0] = '\0';
    out->content_length = 0;
    out->body = {};
    out->forbidden = false;
    out->body_too_large = false;
    out->query = {};
    out->keep_alive = false;
    out->accepts_event_stream = false;
    out->last_event_id = -1;
    out->cross_site = false;
    out->drain = false;
    if (received.find(' ') == std::string_view::npos) return false;

    // Method: up to the first blank, at most 7 characters; the character
    // after them is taken as the separator.
    std::size_t i = 0;
    while (i < 7 && i < received.size() && received[i] != ' ') {
        out->method[i] = received[i];
        ++i;
    }
    out->method[i] = '\0';
    // The blank found above lies at or after i, so i is at most received.size() after this step;
    // the substr calls below would throw beyond that.
    ++i;
    // Path: up to a blank, "?", the end of the line or of the text.
    std::size_t p = 0;
    for (; i < received.size(); ++i) {
        char c = received[i];
        if (c == ' ' || c == '?' || c == '\r' || c == '\n') break;
        // An overlong path is cut to fit, but i still runs to its end so that the query and
        // version are found.
        if (p < sizeof out->path - 1) out->path[p++] = c;
    }
    out->path[p] = '\0';
    if (i < received.size() && received[i] == '?') {
        std::size_t q = ++i;
        while (i < received.size() && received[i] != ' ' && received[i] != '\r' && received[i] != '\n') ++i;
        out->query = received.substr(q, i - q);
    }
    // The version closes the request line.
    std::size_t eol = received.find('\n', i);
    // For "GET /a HTTP/1.1\r\n" the piece is " HTTP/1.1\r", trimmed to "HTTP/1.1". Without a line
    // end the count is 0, the version is empty and keep_alive starts false.
    std::string_view version = trim(received.substr(i, eol == std::string_view::npos ? 0 : eol - i));
    bool keep_alive = version == "HTTP/1.1";

    std::size_t head_len = request_head_length(received);
    // An incomplete head is still parsed as far as it goes, but the body then stays empty.
    std::string_view head = head_len ? received.substr(0, head_len) : received;
    out->content_length = request_content_length(head);
    for_each_header(head, [&](std::string_view name, std::string_view value) {
        if (equals_nocase(name, "host") && !is_loopback_host(value)) out->forbidden = true;
        if (equals_nocase(name, "origin") && !is_loopback_origin(value)) out->forbidden = true;
        if (equals_nocase(name, "connection") && has_token(value, "close")) keep_alive = false;
        // Only Content-Length frames a body here: anything else ends the
        // connection after the reply rather than read the rest as a request.
        if (equals_nocase(name, "transfer-encoding")) keep_alive = false;
        if (equals_nocase(name, "accept") && value.find("text/event-stream") != std::string_view::npos)
            out->accepts_event_stream = true;
        if (equals_nocase(name, "last-event-id")) out->last_event_id = decimal(value);
        if (equals_nocase(name, "sec-fetch-site") && equals_nocase(trim(value), "cross-site"))
            out->cross_site = true;
        if (equals_nocase(name, "x-quelvane-drain") && trim(value) == "1") out->drain = true;
    });
    out->keep_alive = keep_alive;
    if (out->content_length > static_cast<long>(kMaxBody)) out->body_too_large = true;
    if (head_len) {
        std::string_view body = received.substr(head_len);
        std::size_t limit = kMaxBody;
        // What a client sent beyond its Content-Length is not part of the body.
        if (out->content_length > 0 && !out->body_too_large)
            limit = std::min(limit, static_cast<std::size_t>(out->content_length));
        // With Content-Length 5, 8 bytes after the head give a body of 5 and 3 bytes give 3, so
        // the body can be shorter than announced.
        out->body = body.substr(0, std::min(body.size(), limit));
    }
    return true;
}

}  // namespace host
