// The API's routes and documents, in process: every reply byte for byte.
#include "host/api.hpp"

#include <gtest/gtest.h>

#include "host/gateway_time.hpp"
#include "host/http_server.hpp"
#include "testing/temp_project.hpp"

namespace host {
namespace {

using qv::testing::TempProject;

// Owns copies of the reply's texts: Reply::body only lasts until the next request, and several
// tests compare two answers.
struct Answer {
    int status;
    std::string type;
    std::string body;
};

// Drives the API with raw HTTP text through the real parser and a real registry on a temporary
// project, without a socket. Members are built in order and each uses the one before: p gives the
// registry its folder, and api holds a reference to registry and is destroyed first.
class ApiTest : public ::testing::Test {
  protected:
    TempProject p;
    Registry registry{p.path()};
    // Started "now", which is what lets the status test expect an uptime of 0; 7432 matches the
    // port in call's Host line.
    Api api{registry, 7432, now_seconds()};

    // headers is pasted into the request as it is, so each line in it has to end with \r\n.
    // Without a body no Content-Length is sent.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& headers = "") {
        std::string raw = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:7432\r\n" + headers;
        if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        raw += "\r\n" + body;
        Request req;
        EXPECT_TRUE(parse_request(raw, &req));
        Reply r = api.handle(req);
        return Answer{r.status, r.content_type, std::string(r.body)};
    }
};

// The page works over an ssh tunnel with no network: it names nothing to be
// fetched from anywhere, and what it fetches is the gateway's own API.
TEST_F(ApiTest, ThePageIsOneSelfContainedDocument) {
    Answer a = call("GET", "/");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.type, "text/html; charset=utf-8");
    EXPECT_TRUE(a.body.starts_with("<!doctype html>")) << a.body.substr(0, 40);
    EXPECT_NE(a.body.find("</html>"), std::string::npos);
    for (const char* outside : {"src=", "href=", "url(", "@import", "//cdn", "https:"})
        EXPECT_EQ(a.body.find(outside), std::string::npos) << outside;
    // Outside text never becomes markup.
    EXPECT_EQ(a.body.find("innerHTML"), std::string::npos);
    EXPECT_EQ(a.body.find("insertAdjacentHTML"), std::string::npos);
    EXPECT_EQ(call("POST", "/").status, 404);
}

// The page comes with the session list of that moment; no text in it can end
// the element that holds it.
TEST_F(ApiTest, ThePageCarriesTheSessionList) {
    // A model name that would close the script element and open another if it were copied
    // unescaped. It is written to disk, and the scan made for the page picks it up.
    p.write(".quelvane/sessions/a/meta.json", R"({"model":"</script><script>x=1</script>"})");
    Answer a = call("GET", "/");
    std::size_t at = a.body.find(R"(<script id="first-list" type="application/json">)");
    ASSERT_NE(at, std::string::npos);
    // The first '>' after at ends the opening tag, so from is where the JSON begins; the next
    // closing tag ends it.
    std::size_t from = a.body.find('>', at) + 1;
    std::string list = a.body.substr(from, a.body.find("</script>", from) - from);
    EXPECT_EQ(list.find('<'), std::string::npos) << list;
    // The same list without the page's escaping. Session a has no events, so its time is the fixed
    // moment of discovery and the two requests agree.
    Answer sessions = call("GET", "/sessions");
    std::string unescaped = list;
    for (std::size_t i; (i = unescaped.find("\\u003c")) != std::string::npos;) unescaped.replace(i, 6, "<");
    EXPECT_EQ(unescaped, sessions.body);
    EXPECT_NE(list.find(R"(\u003c/script>\u003cscript>x=1)"), std::string::npos) << list;
}

TEST_F(ApiTest, RoutesAndTheirFixedAnswers) {
    call("POST", "/sessions/known/events", R"({"event":"thinking"})");
    const struct {
        const char* method;
        const char* path;
        int status;
        const char* body;
    } cases[] = {
        {"GET", "/health", 200, R"({"status":"ok"})"},
        {"GET", "/health?verbose=1", 200, R"({"status":"ok"})"},
        {"HEAD", "/health", 404, R"({"error":"not found"})"},
        {"GET", "/stop", 404, R"({"error":"not found"})"},
        {"POST", "/status", 404, R"({"error":"not found"})"},
        {"POST", "/sessions", 404, R"({"error":"not found"})"},
        {"GET", "/nowhere", 404, R"({"error":"not found"})"},
        {"GET", "/sessions/", 404, R"({"error":"session not found"})"},
        {"GET", "/sessions/unknown", 404, R"({"error":"session not found"})"},
        {"GET", "/sessions/unknown/events", 404, R"({"error":"session not found"})"},
        {"GET", "/sessions/unknown/messages", 404, R"({"error":"session not found"})"},
        {"DELETE", "/sessions/known", 405, R"({"error":"method not allowed"})"},
        {"PUT", "/sessions/known/events", 405, R"({"error":"method not allowed"})"},
        {"GET", "/sessions/known/register", 405, R"({"error":"method not allowed"})"},
        {"DELETE", "/sessions/known/messages", 405, R"({"error":"method not allowed"})"},
        {"GET", "/sessions/known/other", 404, R"({"error":"not found"})"},
        {"GET", "/sessions/known/", 404, R"({"error":"not found"})"},
        {"GET", "/sessions/known/events/", 404, R"({"error":"not found"})"},
        {"POST", "/sessions/known/events", 400, R"({"error":"missing 'event' field"})"},
        {"POST", "/sessions/known/register", 400, R"({"error":"missing 'session' field"})"},
        {"POST", "/sessions/known/messages", 400, R"({"error":"missing 'message' field"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        // The 400 rows need "{}": it is a valid object and fails at the missing field, whereas an
        // empty body would fail earlier as invalid JSON with another text.
        Answer a = call(c.method, c.path, c.status == 400 ? "{}" : "");
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.body, c.body);
        EXPECT_EQ(a.type, "application/json");
    }
    // GET /stop was among the rows above and must not have raised the flag.
    EXPECT_FALSE(api.stop_requested());
    EXPECT_EQ(call("POST", "/stop").body, R"({"status":"stopping"})");
    EXPECT_TRUE(api.stop_requested());
}

TEST_F(ApiTest, LiveEventsCreateSessionsAndCount) {
    Answer a = call("POST", "/sessions/new-one/events", R"({"event":"tool-start","data":"Bash"})");
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, R"({"ok":true,"session":"new-one","state":"tool-running","seq":1})");
    a = call("POST", "/sessions/new-one/events", R"({"event":"tool-done"})");
    EXPECT_EQ(a.body, R"({"ok":true,"session":"new-one","state":"thinking","seq":2})");

    // Without "event" the session is still created, and listed as unknown.
    EXPECT_EQ(call("POST", "/sessions/no-event/events", R"({"data":"x"})").status, 400);
    Answer list = call("GET", "/sessions");
    EXPECT_NE(list.body.find(R"({"id":"no-event","state":"unknown",)"), std::string::npos) << list.body;
}

TEST_F(ApiTest, UnsafeIdsAreRefusedBeforeAnythingIsCreated) {
    for (const char* path :
         {"/sessions/./events", "/sessions/../events", "/sessions//events", "/sessions/a\\b/events",
          "/sessions/a\x01z/events", "/sessions/../register", "/sessions/../messages"}) {
        SCOPED_TRACE(path);
        // The body has the fields of the three routes at once, so nothing but the id can cause the
        // 400.
        Answer a = call("POST", path, R"({"event":"thinking","session":"x","message":"m"})");
        EXPECT_EQ(a.status, 400);
        EXPECT_EQ(a.body, R"({"error":"invalid session id"})");
    }
    EXPECT_EQ(registry.size(), 0);
    // A session's log is events.jsonl in a folder named after the id below .quelvane/sessions, so
    // with ".." as the id it would land in .quelvane itself; one level further up would be the
    // project folder.
    EXPECT_FALSE(p.exists(".quelvane/events.jsonl"));
    EXPECT_FALSE(p.exists("events.jsonl"));
}

TEST_F(ApiTest, ForeignHostsAndOriginsAreForbidden) {
    Answer a = call("POST", "/stop", "", "Origin: http://evil.example\r\n");
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, R"({"error":"forbidden"})");
    // Written by hand because call sends a Host line that the API accepts. Here the name is
    // foreign although the port is right.
    std::string raw = "GET /health HTTP/1.1\r\nHost: rebind.example:7432\r\n\r\n";
    Request req;
    // A foreign host still parses; the refusal comes from handle, which finds the request marked
    // as forbidden.
    ASSERT_TRUE(parse_request(raw, &req));
    EXPECT_EQ(api.handle(req).status, 403);
    EXPECT_FALSE(api.stop_requested());
    EXPECT_EQ(call("GET", "/health", "", "Origin: http://localhost:5173\r\n").status, 200);
}

TEST_F(ApiTest, TheTableFillsAt256) {
    // Fills the table with id0 to id255; ASSERT stops at the first failure, since the checks below
    // need it exactly full.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(call("POST", "/sessions/id" + std::to_string(i) + "/events", R"({"event":"idle"})").status,
                  201);
    Answer a = call("POST", "/sessions/id256/events", R"({"event":"idle"})");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"error":"max sessions reached"})");
    // A known id needs no new record and works with the table full.
    EXPECT_EQ(call("POST", "/sessions/id7/events", R"({"event":"idle"})").status, 201);
}

TEST_F(ApiTest, ListDetailAndStreamDocuments) {
    p.write(".quelvane/sessions/s1/meta.json",
            R"({"model":"large","provider":"hosted","cwd":"/w/tab\there","start_epoch":1771052160})");
    // The file's "data" text is not kept: the documents below show tool_use without a data member.
    p.write(".quelvane/sessions/s1/events.jsonl",
            "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"agent_run_start\"}\n"
            "{\"ts\":\"2026-02-14 06:56:05\",\"event\":\"tool_use\",\"data\":\"ignored\"}\n");
    p.write(".quelvane/sessions/s2/conversation.json", "{}");
    // The scan in this request brings both sessions into the table before find looks for s2.
    Answer list = call("GET", "/sessions");
    const SessionRecord* s2 = registry.find("s2");
    ASSERT_TRUE(s2);
    // s2 has no event, so its last_event is the discovery time, which the test can only read from
    // the record.
    std::string s2_time = gateway_timestamp(s2->discovered).text;
    std::string s1_entry =
        R"({"id":"s1","state":"tool-running","last_event":"2026-02-14 06:56:05","event_count":2,"model":"large","provider":"hosted"})";
    std::string s2_entry =
        R"({"id":"s2","state":"unknown","last_event":")" + s2_time + R"(","event_count":0})";
    // Table order is the directory's order.
    bool s1_first = registry.at(0).id == std::string("s1");
    EXPECT_EQ(list.body, "[" + (s1_first ? s1_entry + "," + s2_entry : s2_entry + "," + s1_entry) + "]");

    // A live event joins the two read from the file and becomes index 2 in the ring; its name
    // moves the state to thinking.
    call("POST", "/sessions/s1/events", R"({"event":"tool-done","data":"exit 0\n"})");
    const SessionRecord* s1 = registry.find("s1");
    std::string now = gateway_timestamp(Registry::event(*s1, 2).time).text;
    std::string discovered = gateway_timestamp(s1->discovered).text;
    Answer detail = call("GET", "/sessions/s1");
    // seq runs on from the file's events, 0 and 1, to the live event's 2. \t and \n have to stay
    // JSON escapes in the output, and start_time goes through the same function as in the API.
    EXPECT_EQ(detail.body,
              R"({"id":"s1","state":"thinking","discovered":")" + discovered + R"(","last_event":")" + now +
                  R"(","event_count":3,"buffered_events":3,"model":"large","provider":"hosted",)" +
                  R"("cwd":"/w/tab\there","start_time":")" + gateway_timestamp(1771052160).text +
                  R"(","recent_events":[{"seq":0,"event":"agent_run_start","ts":"2026-02-14 06:56:00"},)" +
                  R"({"seq":1,"event":"tool_use","ts":"2026-02-14 06:56:05"},)" +
                  R"({"seq":2,"event":"tool-done","ts":")" + now + R"(","data":"exit 0\n"}]})");

    Answer stream = call("GET", "/sessions/s1/events");
    EXPECT_EQ(stream.type, "application/x-ndjson");
    // The newline inside the data stays escaped, so each event keeps to one line.
    EXPECT_EQ(stream.body,
              "{\"seq\":0,\"event\":\"agent_run_start\",\"ts\":\"2026-02-14 06:56:00\"}\n"
              "{\"seq\":1,\"event\":\"tool_use\",\"ts\":\"2026-02-14 06:56:05\"}\n"
              "{\"seq\":2,\"event\":\"tool-done\",\"ts\":\"" +
                  now + "\",\"data\":\"exit 0\\n\"}\n");
    EXPECT_EQ(call("GET", "/sessions/s2/events").body, "");
}

TEST_F(ApiTest, DetailShowsTheNewestTenEvents) {
    // Events e0 to e11 get seq 0 to 11, so the newest ten start at seq 2.
    for (int i = 0; i < 12; ++i)
        call("POST", "/sessions/s/events", R"({"event":"e)" + std::to_string(i) + "\"}");
    Answer d = call("GET", "/sessions/s");
    // The comma in the pattern matters: without it "seq":1 would also match 10 and 11.
    EXPECT_EQ(d.body.find("\"seq\":1,"), std::string::npos);
    EXPECT_NE(d.body.find("\"recent_events\":[{\"seq\":2,\"event\":\"e2\""), std::string::npos);
    EXPECT_NE(d.body.find("{\"seq\":11,\"event\":\"e11\""), std::string::npos);
    // Ten is a limit of the detail document; the ring still holds the 12 events.
    EXPECT_NE(d.body.find("\"buffered_events\":12"), std::string::npos);
}

TEST_F(ApiTest, StatusSummary) {
    call("POST", "/sessions/a/events", R"({"event":"thinking"})");
    // "complete" leaves b out of the active count, yet its event counts in total_events.
    call("POST", "/sessions/b/events", R"({"event":"complete"})");
    Answer a = call("GET", "/status");
    EXPECT_EQ(
        a.body,
        R"({"version":"2026-02-14-0656","port":7432,"uptime":"0s","uptime_s":0,"sessions":2,"active":1,"total_events":2})");
}

TEST_F(ApiTest, RegistrationAndMessageQueue) {
    Answer a = call("POST", "/sessions/s/register", R"({"session":"my-tmux"})");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"ok":true,"session":"s","registered":"my-tmux"})");
    a = call("POST", "/sessions/s/messages", R"({"message":"hello \"there\""})");
    EXPECT_EQ(a.status, 201);
    EXPECT_EQ(a.body, R"({"ok":true,"session":"s","queued":1})");
    EXPECT_NE(call("GET", "/sessions/s").body.find(R"("registered":"my-tmux","queued_messages":1,)"),
              std::string::npos);
    // Starts at 1 because one message is queued already; kQueueSize - 1 more fill the queue.
    for (int i = 1; i < kQueueSize; ++i)
        ASSERT_EQ(call("POST", "/sessions/s/messages", R"({"message":"m"})").status, 201);
    a = call("POST", "/sessions/s/messages", R"({"message":"one too many"})");
    EXPECT_EQ(a.status, 500);
    EXPECT_EQ(a.body, R"({"error":"message queue full"})");

    a = call("GET", "/sessions/s/messages");
    EXPECT_EQ(a.status, 200);
    // rfind from position 0 tests the start of the text only, because the timestamp after it
    // varies.
    EXPECT_EQ(a.body.rfind(R"({"session":"s","messages":[{"message":"hello \"there\"","ts":")", 0), 0u)
        << a.body;
    // A plain GET (an <img> on any page can send one) leaves the queue; only
    // a request with the drain header, which a page on another site cannot
    // send unasked, takes it.
    EXPECT_EQ(call("GET", "/sessions/s/messages").body, a.body);
    // The draining request still returns the messages it takes; the next one finds the queue
    // empty.
    EXPECT_EQ(call("GET", "/sessions/s/messages", "", "X-Quelvane-Drain: 1\r\n").body, a.body);
    EXPECT_EQ(call("GET", "/sessions/s/messages").body, R"({"session":"s","messages":[]})");
}

TEST_F(ApiTest, ReplyHeaderIsExact) {
    auto header = [](const Reply& r, bool keep_alive) {
        // The text put in first shows that append_header adds to out and does not replace it.
        std::string out = "before|";
        Api::append_header(out, r, keep_alive);
        return out;
    };
    Reply r{201, "application/json", "{}"};
    EXPECT_EQ(header(r, false),
              "before|HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 2\r\n"
              "Access-Control-Allow-Origin: *\r\nConnection: close\r\n\r\n");
    // Reply only views its body, so the string has to live as long as the reply. Its size gives a
    // length of six digits.
    std::string big(123456, 'x');
    EXPECT_EQ(header(Reply{404, "text/html; charset=utf-8", big}, true),
              "before|HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 123456\r\n"
              "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n");
    Reply stream{200, "application/json", ""};
    // The flag alone decides: the JSON type given above and the false passed for keep_alive both
    // have no effect on the header.
    stream.stream = true;
    EXPECT_EQ(header(stream, false),
              "before|HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
              "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n");
}

// A page on another site can make the browser send simple requests without
// an Origin; none of them may change anything.
TEST_F(ApiTest, CrossSiteRequestsChangeNothing) {
    call("POST", "/sessions/s/messages", R"({"message":"m"})");
    const std::string cross = "Sec-Fetch-Site: cross-site\r\n";
    const struct {
        const char* method;
        const char* path;
        const char* body;
        std::string headers;
        int status;
    } cases[] = {
        {"POST", "/stop", "", cross, 403},
        {"POST", "/sessions/s/events", R"({"event":"thinking"})", cross, 403},
        {"POST", "/sessions/s/messages", R"({"message":"x"})", cross, 403},
        {"POST", "/sessions/s/register", R"({"session":"x"})", cross, 403},
        {"GET", "/sessions/s/messages", "", cross + "X-Quelvane-Drain: 1\r\n", 403},
        {"GET", "/sessions/s/messages", "", cross, 200},
        {"GET", "/health", "", cross, 200},
        {"GET", "/health", "", "Sec-Fetch-Site: same-origin\r\n", 200},
    };
    // Of the two GETs for messages only the one that asks to drain is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.headers);
        EXPECT_EQ(call(c.method, c.path, c.body, c.headers).status, c.status);
    }
    EXPECT_FALSE(api.stop_requested());
    // Still exactly one message: none was added by the refused POST and none taken by the refused
    // drain. The closing comma keeps 1 from matching 10 or more.
    EXPECT_NE(call("GET", "/sessions/s").body.find(R"("queued_messages":1,)"), std::string::npos);
    EXPECT_NE(call("GET", "/sessions/s").body.find(R"("event_count":0,)"), std::string::npos);
}

TEST(ServeArgs, PortAndDaemonWords) {
    const struct {
        std::vector<std::string_view> words;
        bool ok;
        int port;
        bool daemon;
    } cases[] = {
        {{}, true, 7432, false},
        {{"--port"}, true, 7432, false},  // "--port" as the last word is ignored
        {{"--port", "8080", "-d"}, true, 8080, true},
        {{"--daemon", "extra", "--port", "65535"}, true, 65535, true},
        {{"--port", "1"}, true, 1, false},
        {{"--port", "0"}, false, 0, false},
        {{"--port", "65536"}, false, 0, false},
        {{"--port", "80x"}, false, 0, false},
        {{"--port", "-d"}, false, 0, false},
    };
    for (const auto& c : cases) {
        // Fresh options for each row, so the expected 7432 and false come from the defaults and
        // not from an earlier row.
        ServeOptions o;
        // --port takes the next word as its value whatever it is, so "-d" after it is a bad number
        // and not the daemon switch; 0 and 65536 lie just outside the range 1 to 65535.
        EXPECT_EQ(parse_serve_args(c.words, &o), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(o.port, c.port);
        EXPECT_EQ(o.daemon, c.daemon);
    }
}

}  // namespace
}  // namespace host
