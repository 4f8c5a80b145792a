// The real server over TCP: started in a temporary project on a free port,
// spoken to with raw requests, stopped by every test.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <thread>

#include "common/fd.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/gateway.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;
using namespace std::chrono_literals;

// Relative to the project directory. The file holds two lines, the server's pid and then its port,
// and is gone after an orderly stop.
constexpr const char* kPidFile = ".quelvane/host.pid";

// The name is pasted in without JSON escaping, so pass only names free of quotes, backslashes and
// control characters.
std::string event_body(const std::string& event) {
    return "{\"event\":\"" + event + "\"}";
}

// One session directory holds only a meta.json and the other only an empty event log; the banner
// must count both, so either file is enough for a session to be discovered.
TEST(ServeE2E, BannerRequestLogAndStopBySigterm) {
    TempProject p;
    p.write(".quelvane/sessions/a/meta.json", "{}");
    p.write(".quelvane/sessions/b/events.jsonl", "");
    Gateway g(p.path());
    std::string banner = qv::strprintf(
        "\n"
        "  \033[36m┌──────────────────────────────────────┐\033[0m\n"
        "  \033[36m│\033[0m  \033[1mquelvane-host\033[0m  v2026-02-14-0656                \033[36m│\033[0m\n"
        "  \033[36m│\033[0m  http://127.0.0.1:%-19d \033[36m│\033[0m\n"
        "  \033[36m│\033[0m  2 sessions discovered              \033[36m│\033[0m\n"
        "  \033[36m└──────────────────────────────────────┘\033[0m\n"
        "\n"
        "  \033[2mCTRL+C to stop\033[0m\n\n",
        g.port());
    // Compared as a whole before any request is sent, because request log lines follow the banner
    // in the same output.
    EXPECT_EQ(g.output(), banner);
    EXPECT_EQ(p.read(kPidFile), qv::strprintf("%d\n%d\n", g.pid(), g.port()));

    // The query is sent but must not show in the log, where the expected line ends at /health.
    EXPECT_EQ(http_call(g.port(), "GET", "/health?x=1").status, 200);
    EXPECT_EQ(http_call(g.port(), "POST", "/sessions/a/events", event_body("thinking")).status, 201);
    qv::ExitStatus st = g.stop();
    EXPECT_EQ(st.code(), 0);
    std::string log = g.output().substr(banner.size());
    // Methods are padded to four columns, so GET has a blank before the colour is reset and POST
    // has none. The timestamp is matched by shape, digit by digit in the first line and as 19
    // characters in the second.
    std::regex expected(
        "  \033\\[2m\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\033\\[0m \033\\[32mGET \033\\[0m /health\n"
        "  \033\\[2m[-0-9: ]{19}\033\\[0m \033\\[32mPOST\033\\[0m /sessions/a/events\n"
        "\n  \033\\[31m●\033\\[0m Server stopped\n\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
    EXPECT_FALSE(p.exists(kPidFile));
}

TEST(ServeE2E, PostStopAnswersThenEnds) {
    TempProject p;
    Gateway g(p.path());
    HttpAnswer a = http_call(g.port(), "POST", "/stop");
    // The raw bytes are compared, so header order and spelling count too. The length 21 is that of
    // the JSON body, and Connection: close tells the client that no further request will be
    // answered here.
    EXPECT_EQ(a.raw,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 21\r\n"
              "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n{\"status\":\"stopping\"}");
    // No signal is sent: the process has to end by itself once the answer is out.
    auto st = g.wait_exit();
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code(), 0);
    EXPECT_FALSE(p.exists(kPidFile));
}

TEST(ServeE2E, RoutesOverTheWire) {
    TempProject p;
    Gateway g(p.path());
    const struct {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* answer;
    } cases[] = {
        {"GET", "/health", "", 200, R"({"status":"ok"})"},
        {"GET", "/health?probe=1#x", "", 200, R"({"status":"ok"})"},
        {"HEAD", "/health", "", 404, R"({"error":"not found"})"},
        {"GET", "/stop", "", 404, R"({"error":"not found"})"},
        {"POST", "/sessions/w1/events", R"({"event":"tool-start","data":"Bash"})", 201,
         R"({"ok":true,"session":"w1","state":"tool-running","seq":1})"},
        {"GET", "/sessions/", "", 404, R"({"error":"session not found"})"},
        {"DELETE", "/sessions/w1", "", 405, R"({"error":"method not allowed"})"},
        {"PATCH", "/sessions/w1/events", "", 405, R"({"error":"method not allowed"})"},
        {"GET", "/sessions/w1/nope", "", 404, R"({"error":"not found"})"},
        {"POST", "/sessions/w2/events", R"({"data":"no event"})", 400,
         R"({"error":"missing 'event' field"})"},
        {"POST", "/sessions/../events", R"({"event":"x"})", 400, R"({"error":"invalid session id"})"},
        {"POST", "/sessions/w1/register", R"({"session":"tmux-w1"})", 200,
         R"({"ok":true,"session":"w1","registered":"tmux-w1"})"},
        {"POST", "/sessions/w1/messages", R"({"message":"hi"})", 201,
         R"({"ok":true,"session":"w1","queued":1})"},
    };
    // The cases run in order against one server and build on each other: the tool-start event
    // creates w1, which the later method, register and message cases then use.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        HttpAnswer a = http_call(g.port(), c.method, c.path, c.body);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.answer);
    }
    HttpAnswer list = http_call(g.port(), "GET", "/sessions");
    // The only post for w2 was refused with 400 for its missing event, yet the session is listed,
    // in state unknown.
    EXPECT_NE(list.body.find(R"({"id":"w2","state":"unknown")"), std::string::npos) << list.body;
    HttpAnswer stream = http_call(g.port(), "GET", "/sessions/w1/events");
    EXPECT_NE(stream.head.find("Content-Type: application/x-ndjson\r\n"), std::string::npos);
    // A position of 0 means the listing starts with this event. Its seq is 0, while the reply to
    // the same POST reported 1.
    EXPECT_EQ(stream.body.find("{\"seq\":0,\"event\":\"tool-start\""), 0u);
    // Had the id .. been used as a directory name, the log would have landed one level up,
    // directly in .quelvane.
    EXPECT_FALSE(p.exists(".quelvane/sessions/../events.jsonl"));
}

// A POST body is one JSON object; event and data are its own members, and
// data may be any JSON value, carried as it is. Everything the gateway writes
// (replies, events.jsonl) stays valid JSON of valid UTF-8.
TEST(ServeE2E, EventBodiesAreOneJsonObject) {
    TempProject p;
    Gateway g(p.path());
    // The array is 1102 bytes of valid JSON. As it exceeds what the data field holds, the case
    // below expects its first 1023 bytes as a JSON string, not as a cut array, which would no
    // longer parse.
    const std::string big = "[" + std::string(1100, '1') + "]";
    const struct {
        std::string body;
        int status;
        std::string answer;  // 201: the stored event as the stream shows it, after the ts
    } cases[] = {
        {R"({"data":{"event":"error"},"event":"thinking"})", 201, R"(,"data":{"event":"error"}})"},
        {R"({"event" : "tool-start" , "data" : [1, 2.5, "x y", null, true]})", 201,
         R"(,"data":[1,2.5,"x y",null,true]})"},
        {R"({"event":"note","data":42})", 201, R"(,"data":42})"},
        {R"({"event":"note","data":null})", 201, R"(,"data":null})"},
        {R"({"event":"note","data":"text \"quoted\""})", 201, R"(,"data":"text \"quoted\""})"},
        // Longer than the field as JSON: kept as a text, cut.
        {R"({"event":"note","data":)" + big + "}", 201, ",\"data\":\"" + big.substr(0, 1023) + "\"}"},
        // Names and data are cut at character boundaries; bytes that are not
        // UTF-8 become U+FFFD.
        {"{\"event\":\"" + std::string(30, 'e') + "\xc3\xa9\",\"data\":\"bad \xff end\"}", 201,
         ",\"data\":\"bad \xef\xbf\xbd end\"}"},
        {R"({"event":"idle" garbage ]]])", 400,
         R"x({"error":"invalid JSON body: expected ',' or '}' after a member, found 'g' at line 1, column 17 (byte 16)"})x"},
        {"", 400,
         R"x({"error":"invalid JSON body: the text holds no JSON value at line 1, column 1 (byte 0)"})x"},
        {"[\"event\"]", 400, R"({"error":"the body must be a JSON object"})"},
        {R"({"event":3})", 400, R"({"error":"missing 'event' field"})"},
    };
    // Number of the next stored event. It moves on only in the 201 branch, since refused bodies
    // store nothing and use up no number.
    int seq = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        HttpAnswer a = http_call(g.port(), "POST", "/sessions/j/events", c.body);
        EXPECT_EQ(a.status, c.status);
        if (c.status != 201) {
            EXPECT_EQ(a.body, c.answer);
            continue;
        }
        std::string stream = http_call(g.port(), "GET", "/sessions/j/events").body;
        // Finds the line of this case by its number; the comma keeps 1 from matching 10. The
        // listing also holds the events of the earlier cases.
        std::size_t line = stream.find(qv::strprintf("{\"seq\":%d,", seq++));
        ASSERT_NE(line, std::string::npos) << stream;
        std::string got = stream.substr(line, stream.find('\n', line) - line);
        // Only the end of the line is compared, because the timestamp before it depends on when
        // the test runs.
        EXPECT_TRUE(got.ends_with(c.answer)) << got;
    }
    HttpAnswer detail = http_call(g.port(), "GET", "/sessions/j");
    // The name sent is 30 letters plus a two-byte character, 32 bytes in all. The expected name
    // stops after the letters, so the character is dropped whole and not split into an invalid
    // byte.
    EXPECT_NE(detail.body.find(R"("event":")" + std::string(30, 'e') + "\""),
              std::string::npos);  // é did not fit
    // A body that is not JSON creates no session.
    EXPECT_EQ(http_call(g.port(), "POST", "/sessions/new/events", "{").status, 400);
    EXPECT_EQ(http_call(g.port(), "GET", "/sessions/new").status, 404);

    // Every line of the log and of the replies is JSON a strict reader takes.
    p.write("detail.json", detail.body);
    p.write("stream.jsonl", http_call(g.port(), "GET", "/sessions/j/events").body);
    // The script parses line by line, so the detail reply must be a single line as well. A byte
    // sequence that is not UTF-8 or a line that is not JSON raises an exception before ok is
    // printed.
    for (const char* file : {".quelvane/sessions/j/events.jsonl", "stream.jsonl", "detail.json"}) {
        SCOPED_TRACE(file);
        qv::ExitStatus st;
        auto out = qv::command_output({"/usr/bin/python3", "-c",
                                       "import json, sys\n"
                                       "for line in open(sys.argv[1], encoding='utf-8'):\n"
                                       "    json.loads(line)\n"
                                       "print('ok')",
                                       p / file},
                                      &st);
        EXPECT_EQ(out, "ok\n");
    }
}

// The request log shows the client's method and path terminal-safe, for
// refused requests too; our own colours stay.
TEST(ServeE2E, RequestLogShowsOutsideTextEscaped) {
    TempProject p;
    Gateway g(p.path());
    // Taken before the requests, so that the banner with its own escape sequences can be cut off
    // the output below.
    std::size_t banner = g.output().size();
    // This request has an accepted Host and is routed; the next one is refused for its Origin.
    // Both must be logged with their control bytes made visible.
    http_exchange(g.port(), {"GET /x\xff\x1b[2J\x1b]0;owned\x07 HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"});
    http_exchange(g.port(),
                  {"P\x1b[H /\x1b[31mred HTTP/1.0\r\nHost: 127.0.0.1\r\nOrigin: http://evil\r\n\r\n"});
    EXPECT_EQ(g.stop().code(), 0);
    std::string log = g.output().substr(banner);
    // Four backslashes in the source are two in the regular expression and one in the log, so this
    // matches the four printed characters \x1b and not the escape byte. The colour codes around
    // the method are matched as real escape bytes.
    std::regex expected(
        "  \033\\[2m[-0-9: ]{19}\033\\[0m \033\\[32mGET \033\\[0m "
        "/x\\\\xff\\\\x1b\\[2J\\\\x1b\\]0;owned\\\\x07\n"
        "  \033\\[2m[-0-9: ]{19}\033\\[0m \033\\[32mP\\\\x1b\\[H\033\\[0m /\\\\x1b\\[31mred\n"
        "\n  \033\\[31m●\033\\[0m Server stopped\n\n");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST(ServeE2E, ForeignHostOrOriginIsForbidden) {
    TempProject p;
    Gateway g(p.path());
    // Host is local here and only the Origin is foreign; the next request has a foreign Host with
    // the right port and no Origin. Either one alone must lead to 403.
    HttpAnswer a = http_exchange(
        g.port(), {"POST /stop HTTP/1.0\r\nHost: 127.0.0.1\r\nOrigin: http://attacker.example\r\n\r\n"});
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, R"({"error":"forbidden"})");
    a = http_exchange(
        g.port(), {"POST /sessions/x/events HTTP/1.0\r\nHost: attacker.example:" + std::to_string(g.port()) +
                   "\r\nContent-Length: 20\r\n\r\n{\"event\":\"thinking\"}"});
    EXPECT_EQ(a.status, 403);
    // The body was a valid event, so a missing directory shows that the refusal came before the
    // session was created.
    EXPECT_FALSE(p.exists(".quelvane/sessions/x"));
    // The first request was a stop, which must have had no effect.
    EXPECT_TRUE(g.running());
    EXPECT_EQ(http_exchange(g.port(), {"GET /health HTTP/1.0\r\nHost: localhost\r\n\r\n"}).status, 200);
}

TEST(ServeE2E, BodiesSplitAcrossSegmentsAndLowerCaseLength) {
    TempProject p;
    Gateway g(p.path());
    // The body is 3030 bytes: 28 before the letters, 3000 letters and 2 after them. The last piece
    // sent below therefore carries 1025 bytes.
    std::string body = R"({"event":"thinking","data":")" + std::string(3000, 'd') + "\"}";
    std::string head =
        "POST /sessions/split/events HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\ncontent-length: " +
        std::to_string(body.size()) + "\r\n\r\n";
    // Head in two pieces, body in four: far more than two receives.
    HttpAnswer a = http_exchange(g.port(),
                                 {head.substr(0, 10), head.substr(10), body.substr(0, 5),
                                  body.substr(5, 1000), body.substr(1005, 1000), body.substr(2005)},
                                 50ms);
    EXPECT_EQ(a.status, 201);
    HttpAnswer stream = http_call(g.port(), "GET", "/sessions/split/events");
    // The whole body was received, but the stored data is cut to 1023 of its 3000 letters.
    EXPECT_NE(stream.body.find("\"data\":\"" + std::string(1023, 'd') + "\"}"), std::string::npos);

    // The largest body taken: exactly 65535 bytes.
    std::string big = R"({"event":"idle","data":")" + std::string(65535 - 26, 'x') + "\"}";
    // The JSON around the letters takes 26 bytes, 24 before and 2 after. The assertion guards that
    // count, since a body one byte off would not test the limit.
    ASSERT_EQ(big.size(), 65535u);
    EXPECT_EQ(http_call(g.port(), "POST", "/sessions/big/events", big).status, 201);
}

TEST(ServeE2E, OversizedBodyIsRefused) {
    TempProject p;
    Gateway g(p.path());
    // Only the head is sent. The 413 has to come from the declared length of 70000, without
    // waiting for a body that does not arrive.
    HttpAnswer a = http_exchange(
        g.port(),
        {"POST /sessions/huge/events HTTP/1.1\r\nHost: localhost\r\nContent-Length: 70000\r\n\r\n"});
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.body, R"({"error":"request body too large"})");
    EXPECT_FALSE(p.exists(".quelvane/sessions/huge"));
    // Refusing one request must leave the server able to answer the next client.
    EXPECT_EQ(http_call(g.port(), "GET", "/health").status, 200);
}

TEST(ServeE2E, MalformedRequestLinesAreClosedWithoutAReply) {
    TempProject p;
    Gateway g(p.path());
    // The last two texts lack the blank line that ends a request head, so only the end of the
    // client's side tells the server that nothing more is coming.
    for (const char* bad : {"GARBAGE\r\n\r\n", "\r\n\r\n", "\x01\x02\x03", "NOSPACE"}) {
        SCOPED_TRACE(bad);
        // The client half-closes so the server sees the end of the request.
        HttpAnswer a;
        {
            qv::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(static_cast<std::uint16_t>(g.port()));
            ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            // strlen gives the right length because none of the texts contains a NUL byte.
            ASSERT_GT(::send(s.get(), bad, std::strlen(bad), MSG_NOSIGNAL), 0);
            ::shutdown(s.get(), SHUT_WR);
            char buf[256];
            ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
            // 0 is an orderly close and -1 a reset connection. Both mean that no reply arrived; a
            // positive count would be reply bytes.
            EXPECT_LE(n, 0);
        }
    }
    EXPECT_EQ(http_call(g.port(), "GET", "/health").status, 200);
}

TEST(ServeE2E, ASilentClientDoesNotStopOthersForLong) {
    TempProject p;
    // Shortens the idle limit. With the loop's default of 60000 ms, the last recv of this test
    // would block for about a minute.
    Gateway g(p.path(), {}, {"QUELVANE_HOST_IDLE_TIMEOUT=2"});
    qv::UniqueFd silent(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(g.port()));
    // The connection is opened but no byte is sent on it, so it counts as idle and not as a
    // request under way.
    ASSERT_EQ(::connect(silent.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::this_thread::sleep_for(100ms);  // let the server take the silent one first
    auto start = std::chrono::steady_clock::now();
    HttpAnswer a = http_call(g.port(), "GET", "/health");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(a.status, 200);
    // A generous bound for slow machines: it catches a server that is held up by the silent
    // client, not small delays.
    EXPECT_LT(waited, 8s);
    // The silent connection was closed without a reply once idle too long.
    char buf[64];
    // Blocks until the server closes its side. 0 means it did so without sending a byte; an error
    // would give -1.
    EXPECT_EQ(::recv(silent.get(), buf, sizeof buf, 0), 0);
}

TEST(ServeE2E, FullTableOver257Ids) {
    TempProject p;
    Gateway g(p.path());
    // The ids t0 to t255 are all different, so each post adds a session and the table is full
    // afterwards. The assertion ends the test at the first failure, as the next step needs exactly
    // 256.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(
            http_call(g.port(), "POST", "/sessions/t" + std::to_string(i) + "/events", event_body("idle"))
                .status,
            201);
    HttpAnswer a = http_call(g.port(), "POST", "/sessions/t256/events", event_body("idle"));
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"error":"max sessions reached"})");
    // A session that found no place must leave no directory behind, or a later start could
    // discover it.
    EXPECT_FALSE(p.exists(".quelvane/sessions/t256"));
    HttpAnswer status = http_call(g.port(), "GET", "/status");
    // The refused id is not counted. The comma after the number keeps a longer one such as 2560
    // from matching.
    EXPECT_NE(status.body.find("\"sessions\":256,"), std::string::npos);
}

TEST(ServeE2E, ConcurrentClientsAreAllServedOnce) {
    TempProject p;
    Gateway g(p.path());
    // 8 threads with 40 posts each make 320 events in all.
    constexpr int kThreads = 8, kEach = 40;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                // Two threads share each of the four ids, 0 and 4 the first one for example, so
                // posts to the same session compete and every session ends up with 80 events.
                std::string id = "c" + std::to_string(t % 4);
                if (http_call(g.port(), "POST", "/sessions/" + id + "/events", event_body("thinking"))
                        .status == 201)
                    ++created;
                // Listings and status requests are mixed in, so reads run between the writes of
                // other clients.
                http_call(g.port(), "GET", i % 2 ? "/sessions" : "/status");
            }
        });
    }
    // The totals are compared only after all threads have ended; before that, posts could still be
    // under way.
    for (auto& th : threads) th.join();
    EXPECT_EQ(created.load(), kThreads * kEach);
    HttpAnswer status = http_call(g.port(), "GET", "/status");
    // The closing brace pins the whole number, so 3200 would not pass for 320.
    EXPECT_NE(status.body.find(qv::strprintf("\"total_events\":%d}", kThreads * kEach)), std::string::npos)
        << status.body;
    for (int c = 0; c < 4; ++c) {
        std::string log = p.read(".quelvane/sessions/c" + std::to_string(c) + "/events.jsonl");
        // The log file must hold one line per accepted post: fewer would mean a lost event, more
        // an event written twice.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2 * kEach);
        HttpAnswer d = http_call(g.port(), "GET", "/sessions/c" + std::to_string(c));
        EXPECT_NE(d.body.find(qv::strprintf("\"event_count\":%d,", 2 * kEach)), std::string::npos) << d.body;
    }
}

TEST(ServeE2E, ASecondServerIsRefusedAndAStalePidFileIsReplaced) {
    TempProject p;
    // A pid file left by a process that has ended.
    auto dead = qv::spawn({"/bin/true"}, {});
    ASSERT_TRUE(dead);
    int dead_pid = dead->pid();
    // Waiting also reaps the child. Until then it would remain as a zombie, and its pid would
    // still look alive to a signal probe.
    dead->wait();
    p.write(kPidFile, qv::strprintf("%d\n%d\n", dead_pid, 1));

    Gateway first(p.path());
    EXPECT_EQ(p.read(kPidFile), qv::strprintf("%d\n%d\n", first.pid(), first.port()));
    Invocation how;
    // The second server gets a free port of its own, so its refusal must come from the pid file
    // and not from a failed bind.
    how.args = {"serve", "--port", std::to_string(free_loopback_port())};
    how.cwd = p.path();
    Outcome o = run_bin("quelvane-host", how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, "");
    // The pid and port named are those of the running server, not the ones given to the second
    // start.
    EXPECT_EQ(o.err, qv::strprintf("\033[33mServer already running\033[0m (pid %d, port %d)\n", first.pid(),
                                   first.port()));
    // The refused start must not have disturbed the server that was there first.
    EXPECT_TRUE(first.running());
}

TEST(ServeE2E, StartFailures) {
    TempProject p;
    // A port that is taken.
    int port = 0;
    // Keeps listening until the end of the test, so the port stays taken while the first case
    // tries to bind it.
    qv::UniqueFd taken = qv::testing::listen_loopback(1, &port);

    // 0 and 65536 lie just outside the valid ports 1 to 65535. The last case asks for a daemon,
    // and its error must still reach the caller's error output with status 1.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"serve", "--port", std::to_string(port)},
         qv::strprintf("\033[31mError:\033[0m cannot bind to port %d — Address already in use\n", port)},
        {{"serve", "--port", "0"}, "\033[31mError:\033[0m invalid port\n"},
        {{"serve", "--port", "65536"}, "\033[31mError:\033[0m invalid port\n"},
        {{"serve", "-d", "--port", "http"}, "\033[31mError:\033[0m invalid port\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        Invocation how;
        how.args = c.args;
        how.cwd = p.path();
        Outcome o = run_bin("quelvane-host", how);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, c.err);
    }
    // Checked once after all the cases: a start that failed at any of these points leaves no pid
    // file that could block the next one.
    EXPECT_FALSE(p.exists(kPidFile));
}

TEST(ServeE2E, DaemonReturnsOnceServing) {
    TempProject p;
    int port = free_loopback_port();
    Invocation how;
    how.args = {"serve", "--daemon", "--port", std::to_string(port)};
    how.cwd = p.path();
    // Returns when the command started here ends, while the daemon goes on in the background. From
    // then on it has to be ended through its pid.
    Outcome o = run_bin("quelvane-host", how);
    ASSERT_EQ(o.status, 0) << o.err;
    std::smatch m;
    // The pid is captured from the message, as the daemon is a different process from the command
    // that printed it.
    ASSERT_TRUE(
        std::regex_match(o.out, m,
                         std::regex("\033\\[32m●\033\\[0m quelvane-host started \\(pid (\\d+), port " +
                                    std::to_string(port) + "\\)\n")))
        << o.out;
    int pid = std::stoi(m[1]);
    // Ready at once: the pid file is there and the server answers.
    EXPECT_EQ(p.read(kPidFile), qv::strprintf("%d\n%d\n", pid, port));
    HttpAnswer a = http_call(port, "GET", "/health");
    EXPECT_EQ(a.status, 200);
    // No Gateway object owns this process, so a daemon that does not answer is killed here to keep
    // it from outliving the test.
    if (a.status != 200) ::kill(pid, SIGKILL);
    // Puts control bytes into a path for the check of the log file at the end.
    http_exchange(port, {"GET /x\x1b[2J\x07 HTTP/1.0\r\nHost: localhost\r\n\r\n"});

    Invocation stop;
    stop.args = {"stop"};
    stop.cwd = p.path();
    Outcome s = run_bin("quelvane-host", stop);
    EXPECT_EQ(s.out, "\033[31m●\033[0m Server stopping\n");
    // Signal 0 delivers nothing and only tests whether the pid exists. The stop command reports
    // that the server is stopping, which may be before it has ended, so the test polls.
    bool gone = wait_until([&] { return ::kill(pid, 0) != 0; });
    if (!gone) ::kill(pid, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_FALSE(p.exists(kPidFile));
    // A daemon's requests are logged to a file, one plain line each, the
    // client's control bytes escaped.
    EXPECT_TRUE(
        std::regex_match(p.read(".quelvane/host.log"), std::regex("[-0-9: ]{19} GET  /health\n"
                                                                  "[-0-9: ]{19} GET  /x\\\\x1b\\[2J\\\\x07\n"
                                                                  "[-0-9: ]{19} POST /stop\n")))
        << p.read(".quelvane/host.log");
}

TEST(ServeE2E, ListingsFollowAnAgentThatAppends) {
    TempProject p;
    p.write(".quelvane/sessions/live/meta.json", R"({"model":"large","provider":"hosted"})");
    p.write(".quelvane/sessions/live/events.jsonl", "");
    Gateway g(p.path());
    // Written by the agent thread and read by the loop below, hence atomic.
    std::atomic<bool> done{false};
    // Plays an agent that writes to the log file directly instead of posting. The file is opened,
    // extended and closed again for each line, while the main thread keeps asking for listings.
    std::thread agent([&] {
        for (int i = 0; i < 300; ++i) {
            // Events alternate by the parity of i. The last one, 299, is odd and so a tool_use,
            // which is why the final state must be tool-running.
            std::string l = "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"" +
                            std::string(i % 2 ? "tool_use" : "thinking") + "\"}\n";
            FILE* f = std::fopen((p / ".quelvane/sessions/live/events.jsonl").c_str(), "a");
            std::fputs(l.c_str(), f);
            std::fclose(f);
        }
        done = true;
    });
    while (!done) http_call(g.port(), "GET", "/sessions");
    agent.join();
    // Asked for once more after the join, because the last listing of the loop may have been made
    // before the final lines were written.
    HttpAnswer list = http_call(g.port(), "GET", "/sessions");
    EXPECT_NE(list.body.find("\"state\":\"tool-running\""), std::string::npos) << list.body;
    // Exactly 300 shows that reading the growing file in many steps neither skipped a line nor
    // counted one twice. The model comes from meta.json, as the appended lines do not name one.
    EXPECT_NE(list.body.find("\"event_count\":300,\"model\":\"large\""), std::string::npos) << list.body;
}

}  // namespace
