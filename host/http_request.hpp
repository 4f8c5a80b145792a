// Parsing of the one HTTP/1.1 request a connection carries: the request
// line, the few headers the gateway looks at, and the body.
#pragma once

#include <cstddef>
#include <string_view>

namespace host {

inline constexpr std::size_t kMaxBody = 65535;
// The head (request line and headers) must end within this many bytes.
inline constexpr std::size_t kMaxHead = 65536;

struct Request {
    char method[8];         // at most 7 characters
    char path[512];         // at most 511 characters, without the query
    long content_length;    // the Content-Length header, 0 when absent
    std::string_view body;  // points into the received bytes; at most kMaxBody
    // A Host that is not a loopback name, or an Origin that is not a loopback
    // http origin: a web page in a browser must not reach the gateway.
    bool forbidden;
    bool body_too_large;     // Content-Length above kMaxBody
    std::string_view query;  // after "?", up to the blank; points into the received bytes
    // The connection stays open after the reply: HTTP/1.1 without
    // "Connection: close" (HTTP/1.0 and a request without a version close,
    // and so does a body framed other than by Content-Length).
    bool keep_alive;
    bool accepts_event_stream;  // "Accept: text/event-stream"
    long long last_event_id;    // "Last-Event-ID", -1 when absent
    bool cross_site;            // "Sec-Fetch-Site: cross-site"
    bool drain;                 // "X-Quelvane-Drain: 1"
};

// The length of the head up to and including the first CR LF CR LF, or 0
// while it has not arrived.
std::size_t request_head_length(std::string_view received);

// The value of the Content-Length header (name in any case) of a head; blanks
// after the colon are skipped and a decimal number is read. 0 when absent,
// and *present (when given) tells whether it was there.
long request_content_length(std::string_view head, bool* present = nullptr);

// Parses what was received. False when the text holds no blank after the
// method: such a connection is closed without a reply.
bool parse_request(std::string_view received, Request* out);

// The decimal value of a query parameter ("since=12" in "stream=1&since=12"),
// or -1 when absent or not a number.
long long query_number(std::string_view query, std::string_view name);
// Whether a query parameter is present with a value other than "0" or empty.
bool query_flag(std::string_view query, std::string_view name);

// Whether a Host header value names the loopback interface (localhost,
// 127.0.0.1 or [::1], with or without a port).
bool is_loopback_host(std::string_view value);
// Whether an Origin header value is http://localhost, http://127.0.0.1 or
// http://[::1], with or without a port.
bool is_loopback_origin(std::string_view value);

}  // namespace host
