/*
 * Runs parse_request and the smaller header and query helpers over tables of raw request text, and
 * compares the fields that come back. A row is one request with the values expected from it, and
 * SCOPED_TRACE prints its text when a check fails. The body and query of a Request are views into
 * the text that was parsed, so a test may read them only while that text is alive. The tests share
 * no state and need no socket, since the parser works on bytes already received.
 */
#include "host/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace host {
namespace {

// The headers that decide whether a connection stays open, whether a GET
// is a stream or drains a queue, and whether it came from another site.
TEST(ParseRequest, ConnectionStreamAndSiteHeaders) {
    const struct {
        // Request line and headers, each with its CR LF but without the blank line that ends a
        // head; the loop appends that one.
        std::string head;
        bool keep_alive;
        bool stream;
        long long last_event_id;
        bool cross_site;
        bool drain;
    } cases[] = {
        {"GET / HTTP/1.1\r\n", true, false, -1, false, false},
        {"GET / HTTP/1.0\r\n", false, false, -1, false, false},
        {"GET /\r\n", false, false, -1, false, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n", false, false, -1, false, false},
        {"GET / HTTP/1.1\r\nconnection: keep-alive, CLOSE\r\n", false, false, -1, false, false},
        {"GET / HTTP/1.1\r\nConnection: closed\r\n", true, false, -1, false, false},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", false, false, -1, false, false},
        {"GET / HTTP/1.1\r\nAccept: text/html, text/event-stream\r\nLast-Event-ID: 42\r\n", true, true, 42,
         false, false},
        {"GET / HTTP/1.1\r\nLast-Event-ID: 4x\r\n", true, false, -1, false, false},
        {"GET / HTTP/1.1\r\nSec-Fetch-Site: Cross-Site\r\n", true, false, -1, true, false},
        {"GET / HTTP/1.1\r\nSec-Fetch-Site: same-site\r\n", true, false, -1, false, false},
        {"GET / HTTP/1.1\r\nX-Quelvane-Drain: 1\r\n", true, false, -1, false, true},
        {"GET / HTTP/1.1\r\nX-Quelvane-Drain: yes\r\n", true, false, -1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        // The flags and numbers of Request have no initial values, so what is checked below has to
        // be written by parse_request itself, also for headers that are absent.
        Request r;
        // The joined string is a temporary that is gone after this statement. The loop may read
        // flags and numbers from r, but not r.body or r.query.
        ASSERT_TRUE(parse_request(c.head + "\r\n", &r));
        // Connection is compared by whole list items in any case: "keep-alive, CLOSE" closes,
        // while "closed" is a different word and does not.
        EXPECT_EQ(r.keep_alive, c.keep_alive);
        EXPECT_EQ(r.accepts_event_stream, c.stream);
        // The whole value must be a number: "4x" gives -1 as if the header were absent, not 4.
        EXPECT_EQ(r.last_event_id, c.last_event_id);
        EXPECT_EQ(r.cross_site, c.cross_site);
        EXPECT_EQ(r.drain, c.drain);
    }
    Request r;
    // A string literal lives as long as the program, so r.query can be read here after the call.
    ASSERT_TRUE(parse_request("GET /events?stream=1&since=17 HTTP/1.1\r\n\r\n", &r));
    EXPECT_STREQ(r.path, "/events");
    EXPECT_EQ(r.query, "stream=1&since=17");
    EXPECT_TRUE(query_flag(r.query, "stream"));
    EXPECT_FALSE(query_flag("stream=0", "stream"));
    EXPECT_EQ(query_number(r.query, "since"), 17);
    // A negative number reads as -1, which a caller cannot tell from an absent parameter.
    EXPECT_EQ(query_number("since=-3", "since"), -1);
    // The name has to match up to the "=", so "sincex" is not taken for "since".
    EXPECT_EQ(query_number("sincex=3", "since"), -1);
}

TEST(ParseRequest, RequestLineHeadersAndBody) {
    const struct {
        std::string text;
        // When false, the remaining columns are placeholders and are not compared.
        bool ok;
        const char* method;
        const char* path;
        long content_length;
        // A Content-Length shorter than what arrived cuts the body ("body" with 2 gives "bo").
        // Without the header all bytes after the head are kept, and while the head has not ended
        // the body is empty even if a length was announced.
        std::string body;
    } cases[] = {
        {"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", true, "GET", "/health", 0, ""},
        {"GET /health?x=1&y HTTP/1.1\r\n\r\n", true, "GET", "/health", 0, ""},
        {"POST /s HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody", true, "POST", "/s", 4, "body"},
        {"POST /s HTTP/1.1\r\ncontent-length:   4\r\n\r\nbody", true, "POST", "/s", 4, "body"},
        {"POST /s HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\nbody", true, "POST", "/s", 2, "bo"},
        {"POST /s HTTP/1.1\r\nX-Note: Content-Length: 9\r\n\r\nbody", true, "POST", "/s", 0, "body"},
        {"POST /s HTTP/1.1\r\n\r\nno length", true, "POST", "/s", 0, "no length"},
        {"POST /s HTTP/1.1\r\nContent-Length: 9\r\nno end of head", true, "POST", "/s", 9, ""},
        {"OPTIONSX /p HTTP/1.1\r\n\r\n", true, "OPTIONS", "", 0, ""},  // the 8th character separates
        {"GET /health", true, "GET", "/health", 0, ""},
        {"GET /health\r\nHost: localhost\r\n\r\n", true, "GET", "/health", 0, ""},
        {"GARBAGE\r\n\r\n", false, "", "", 0, ""},
        {"", false, "", "", 0, ""},
        {"\r\n\r\n", false, "", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Request r;
        ASSERT_EQ(parse_request(c.text, &r), c.ok);
        if (!c.ok) continue;
        // "OPTIONSX" fills the 7 characters method can hold, the X is used up as the separator,
        // and the path, which then starts at a blank, is empty.
        EXPECT_STREQ(r.method, c.method);
        EXPECT_STREQ(r.path, c.path);
        EXPECT_EQ(r.content_length, c.content_length);
        EXPECT_EQ(r.body, c.body);
        // No row names a foreign Host or Origin, and most have no Host at all: a missing header
        // does not forbid a request.
        EXPECT_FALSE(r.forbidden);
    }
}

TEST(ParseRequest, CutsLongPathsAndMarksOversizedBodies) {
    Request r;
    // 601 characters with the slash, more than path can hold: 511 are kept and the last byte is
    // left for the NUL.
    std::string long_path = "/" + std::string(600, 'p');
    ASSERT_TRUE(parse_request("GET " + long_path + " HTTP/1.1\r\n\r\n", &r));
    EXPECT_EQ(std::string(r.path), long_path.substr(0, 511));
    // One byte above kMaxBody. Only two body bytes are sent, so the flag must come from the
    // announced length and not from what arrived.
    ASSERT_TRUE(parse_request("POST /x HTTP/1.1\r\nContent-Length: 65536\r\n\r\n{}", &r));
    EXPECT_TRUE(r.body_too_large);
    // Exactly kMaxBody is still accepted. r is reused, so this also shows that a flag set by the
    // previous parse is cleared.
    ASSERT_TRUE(parse_request("POST /x HTTP/1.1\r\nContent-Length: 65535\r\n\r\n{}", &r));
    EXPECT_FALSE(r.body_too_large);
}

TEST(ParseRequest, OnlyLoopbackHostsAndOriginsPass) {
    const struct {
        const char* header;
        bool forbidden;
    } cases[] = {
        {"Host: 127.0.0.1:7432", false},
        {"Host: localhost", false},
        {"host: LOCALHOST:80", false},
        {"Host: [::1]:7432", false},
        {"Host: evil.example:7432", true},
        {"Host: localhost.evil.example", true},
        {"Host: 127.0.0.1:abc", true},
        {"Host: ", true},
        {"Origin: http://localhost:3000", false},
        {"Origin: http://127.0.0.1", false},
        {"Origin: http://[::1]:8080", false},
        {"Origin: https://localhost", true},
        {"Origin: http://evil.example", true},
        {"Origin: null", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        Request r;
        // A request carries just one of the two headers, so the result depends on that header
        // alone.
        ASSERT_TRUE(parse_request(std::string("POST /stop HTTP/1.1\r\n") + c.header + "\r\n\r\n", &r));
        EXPECT_EQ(r.forbidden, c.forbidden);
    }
}

TEST(RequestHead, LengthAndContentLength) {
    // 14 characters of request line plus the 4 of CR LF CR LF make 18; the "xyz" after them is
    // body and is not counted.
    EXPECT_EQ(request_head_length("GET / HTTP/1.1\r\n\r\nxyz"), 18u);
    EXPECT_EQ(request_head_length("GET / HTTP/1.1\r\n"), 0u);
    EXPECT_EQ(request_content_length("POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\n"), 12);
    // An unreadable length gives 0, the same as no header; only the optional present argument
    // separates the two.
    EXPECT_EQ(request_content_length("POST / HTTP/1.1\r\nContent-Length: x\r\n\r\n"), 0);
}

}  // namespace
}  // namespace host
