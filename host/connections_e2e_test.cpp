// Many clients at once against the real server over TCP: misbehaving ones
// delay no one, connections stay open between requests, pipelined requests
// are answered in order and byte for byte, and ten thousand connections are
// held.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "testing/gateway.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;
using namespace std::chrono_literals;

const std::string kHealth = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string health_answer(const char* connection) {
    return qv::strprintf(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
        "Access-Control-Allow-Origin: *\r\nConnection: %s\r\n\r\n{\"status\":\"ok\"}",
        connection);
}

// How long a fresh connection takes to get GET /health answered.
std::chrono::milliseconds health_time(int port) {
    auto start = std::chrono::steady_clock::now();
    HttpAnswer a = http_call(port, "GET", "/health");
    EXPECT_EQ(a.status, 200);
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

TEST(ConnectionsE2E, MisbehavingClientsDelayNoOne) {
    TempProject p;
    Gateway g(p.path());
    const std::string post_head =
        "POST /sessions/slow/events HTTP/1.1\r\nHost: localhost\r\nContent-Length: 20\r\n\r\n";
    const struct {
        const char* what;
        std::string first;  // sent at once
        std::string drip;   // then one byte at a time while /health is asked
    } cases[] = {
        {"connected, silent", "", ""},
        {"half a request line", "GET /hea", ""},
        {"a head without its end", "GET /health HTTP/1.1\r\nHost: localhost\r\n", ""},
        {"a head without its body", post_head, ""},
        {"a request a byte at a time", "", kHealth},
        {"a body a byte at a time", post_head, "{\"event\":\"thinking\"}"},
    };
    std::vector<std::unique_ptr<HttpConnection>> clients;
    for (const auto& c : cases) {
        // Several of each, so a server that waits on them one after the
        // other cannot hide it.
        for (int i = 0; i < 5; ++i) {
            clients.push_back(std::make_unique<HttpConnection>(g.port()));
            clients.back()->send(c.first);
        }
    }
    // A client that sends requests and never reads its answers.
    HttpConnection hoarder(g.port());
    std::string many;
    for (int i = 0; i < 2000; ++i) many += kHealth;
    ::send(hoarder.fd(), many.data(), many.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

    constexpr std::size_t kSteps = 45;  // every drip sent in full
    for (std::size_t step = 0; step < kSteps; ++step) {
        std::size_t k = 0;
        for (const auto& c : cases) {
            for (int i = 0; i < 5; ++i, ++k)
                if (step < c.drip.size()) clients[k]->send(c.drip.substr(step, 1));
        }
        SCOPED_TRACE(step);
        // The old server took 4.7 s per slow client here.
        EXPECT_LT(health_time(g.port()), 2s);
    }
    // The drip-fed requests were served once complete.
    std::size_t k = 0;
    for (const auto& c : cases) {
        for (int i = 0; i < 5; ++i, ++k) {
            if (c.drip.empty()) continue;
            SCOPED_TRACE(c.what);
            auto a = clients[k]->next_answer();
            ASSERT_TRUE(a);
            EXPECT_TRUE(a->status == 200 || a->status == 201) << a->raw;
        }
    }
}

TEST(ConnectionsE2E, KeepAliveAndPipelinedRequestsAreAnsweredInOrderByteForByte) {
    TempProject p;
    Gateway g(p.path());
    HttpConnection c(g.port());
    const std::string body = "{\"event\":\"tool-start\",\"data\":\"Bash\"}";
    const std::string post = "POST /sessions/k/events HTTP/1.1\r\nHost: localhost\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
    // Three requests in one segment, then one split inside its head and body.
    ASSERT_TRUE(c.send(kHealth + post + "GET /sessions/k HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    auto a = c.next_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->raw, health_answer("keep-alive"));
    a = c.next_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->raw,
              "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 56\r\n"
              "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n"
              "{\"ok\":true,\"session\":\"k\",\"state\":\"tool-running\",\"seq\":1}");
    a = c.next_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->body.rfind("{\"id\":\"k\",\"state\":\"tool-running\"", 0), 0u) << a->body;
    ASSERT_TRUE(c.send(post.substr(0, 30)));
    ASSERT_TRUE(c.send(post.substr(30, 60)));
    ASSERT_TRUE(c.send(post.substr(90)));
    a = c.next_answer();
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find("\"seq\":2}"), std::string::npos) << a->raw;
    // Still the same connection.
    ASSERT_TRUE(c.send(kHealth));
    a = c.next_answer();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->raw, health_answer("keep-alive"));
}

TEST(ConnectionsE2E, CloseAndHttp10EndTheConnectionAfterTheAnswer) {
    TempProject p;
    Gateway g(p.path());
    const struct {
        std::string request;
        std::string answer;
    } cases[] = {
        {"GET /health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", health_answer("close")},
        {"GET /health HTTP/1.1\r\nHost: localhost\r\nconnection: Keep-Alive, Close\r\n\r\n",
         health_answer("close")},
        {"GET /health HTTP/1.0\r\nHost: localhost\r\n\r\n", health_answer("close")},
        // The answer to the first request, then the end: the second is not read.
        {"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n" + kHealth, health_answer("close")},
        // A body framed by anything but a length is not looked for.
        {"GET /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", health_answer("close")},
        // A hand-made POST without a length: what came with the head is its body.
        {"POST /sessions/nolength/events HTTP/1.1\r\nHost: localhost\r\n\r\n{\"event\":\"idle\"}",
         "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 55\r\n"
         "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n"
         "{\"ok\":true,\"session\":\"nolength\",\"state\":\"idle\",\"seq\":1}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        HttpConnection conn(g.port());
        ASSERT_TRUE(conn.send(c.request));
        auto a = conn.next_answer();
        ASSERT_TRUE(a);
        EXPECT_EQ(a->raw, c.answer);
        EXPECT_TRUE(conn.closed_by_server());
    }
    EXPECT_TRUE(g.running());
}

TEST(ConnectionsE2E, IdleConnectionsAreClosedAfterTheTimeout) {
    TempProject p;
    Gateway g(p.path(), {}, {"QUELVANE_HOST_IDLE_TIMEOUT=1"});
    HttpConnection fresh(g.port());
    HttpConnection served(g.port());
    ASSERT_TRUE(served.send(kHealth));
    ASSERT_TRUE(served.next_answer());
    EXPECT_TRUE(fresh.closed_by_server(30s));
    EXPECT_TRUE(served.closed_by_server(30s));
}

// Ten thousand open connections, each served once and then left idle, are
// all held; the server still answers new ones and old ones.
TEST(ConnectionsE2E, TenThousandConnectionsAreHeld) {
    constexpr int kConnections = 10000;
    rlimit lim{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max < kConnections + 200) GTEST_SKIP() << "the descriptor limit is below " << kConnections;
    rlimit raised = lim;
    raised.rlim_cur = lim.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);

    TempProject p;
    Gateway g(p.path());
    {
        std::vector<qv::UniqueFd> conns;
        conns.reserve(kConnections);
        for (int i = 0; i < kConnections; ++i) {
            conns.push_back(connect_loopback(g.port()));
            ASSERT_TRUE(conns.back()) << "connection " << i;
            ASSERT_EQ(::send(conns.back().get(), kHealth.data(), kHealth.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(kHealth.size()));
        }
        EXPECT_LT(health_time(g.port()), 5s);
        // Every one got its answer and is still open: ask again on each.
        const std::string expected = health_answer("keep-alive");
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < kConnections; ++i) {
                if (round == 1) {
                    ASSERT_EQ(::send(conns[i].get(), kHealth.data(), kHealth.size(), MSG_NOSIGNAL),
                              static_cast<ssize_t>(kHealth.size()))
                        << "connection " << i;
                }
                std::string got;
                ASSERT_TRUE(wait_until(
                    [&] {
                        char buf[256];
                        ssize_t n = ::recv(conns[i].get(), buf, sizeof buf, MSG_DONTWAIT);
                        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
                        return got.size() >= expected.size() || n == 0;
                    },
                    30s, 1ms))
                    << "connection " << i << " round " << round;
                ASSERT_EQ(got, expected) << "connection " << i << " round " << round;
            }
        }
        std::size_t open = 0;
        for ([[maybe_unused]] auto& e :
             std::filesystem::directory_iterator("/proc/" + std::to_string(g.pid()) + "/fd"))
            ++open;
        EXPECT_GE(open, static_cast<std::size_t>(kConnections));
    }
    ::setrlimit(RLIMIT_NOFILE, &lim);
}

}  // namespace
