// The live event stream of the real server over TCP: events as they are
// recorded (posted or appended to a log by an agent), state changes, and a
// reconnecting client that is given what the rings still hold and told what
// it lost. And the safety rules of the session folders and the pid file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "common/text.hpp"
#include "testing/gateway.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;
using namespace std::chrono_literals;

// Compared byte for byte in subscribe(), so a changed, added or reordered response header fails
// every test here that opens a stream.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Access-Control-Allow-Origin: *\r\nConnection: keep-alive\r\n\r\n";

// Times differ from run to run: every gateway timestamp becomes T.
std::string without_times(const std::string& s) {
    // The class matches exactly 19 characters, the length of "2026-02-14 06:56:00"; a timestamp of
    // another shape stays as it is and fails the comparison. The time an agent wrote into its own
    // log line is masked as well.
    static const std::regex ts("\"ts\":\"[-0-9: ]{19}\"");
    return std::regex_replace(s, ts, "\"ts\":\"T\"");
}

// Content-Length is the body's size in bytes, which lets several requests follow one another on a
// single connection, as the tests below send them.
std::string post(const std::string& id, const std::string& body) {
    return "POST /sessions/" + id +
           "/events HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A subscriber whose stream has begun.
std::unique_ptr<HttpConnection> subscribe(int port, const std::string& path,
                                          const std::string& headers = "") {
    // The head is read up to and including its blank line, so the caller's next read starts at the
    // first frame. Each extra header must bring its own \r\n. The checks are EXPECT because ASSERT
    // cannot be used in a function that returns a value.
    auto c = std::make_unique<HttpConnection>(port);
    EXPECT_TRUE(c->send("GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + headers + "\r\n"));
    EXPECT_EQ(c->read_until("\r\n\r\n").value_or(""), kStreamHead);
    return c;
}

TEST(StreamE2E, EventsStatesAndAgentLinesReachSubscribers) {
    TempProject p;
    p.write(".quelvane/sessions/a/events.jsonl", "");
    Gateway g(p.path());
    // Both streams are open before anything is posted, so what they receive is live and not a
    // replay.
    auto all = subscribe(g.port(), "/events", "Accept: text/event-stream\r\n");
    auto only_a = subscribe(g.port(), "/sessions/a/events?stream=1");

    HttpConnection poster(g.port());
    ASSERT_TRUE(poster.send(post("a", R"({"event":"tool-start","data":"Bash"})")));
    ASSERT_TRUE(poster.send(post("b", R"({"event":"thinking","data":{"n":[1,2]}})")));
    // Both answers are awaited before the log is touched; this fixes the order of ids: 1 and 2 for
    // the posts, 3 for the agent's line.
    ASSERT_TRUE(poster.next_answer());
    ASSERT_TRUE(poster.next_answer());
    // An agent appends to its own log: the line reaches the stream without
    // anyone asking for a listing.
    std::FILE* log = std::fopen((p / ".quelvane/sessions/a/events.jsonl").c_str(), "a");
    ASSERT_TRUE(log);
    std::fputs("{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"agent_complete\"}\n", log);
    // The line may sit in the stdio buffer until the close, which flushes it to the file.
    std::fclose(log);

    // Session a has its folder before the server starts, so no "unknown" state comes first. State
    // frames carry no id line, so they do not move the position a client reconnects from.
    const std::string a1 =
        "id: 1\nevent: event\ndata: {\"seq\":1,\"session\":\"a\",\"session_seq\":0,\"event\":\"tool-start\","
        "\"ts\":\"T\",\"data\":\"Bash\",\"src\":\"host\"}\n\n"
        "event: state\ndata: {\"session\":\"a\",\"state\":\"tool-running\",\"seq\":1,\"ts\":\"T\"}\n\n";
    // Session b begins with its first post: a state frame "unknown" precedes the event and carries
    // seq 1, the newest id at that moment. The event itself then takes seq 2, but session_seq 0.
    const std::string b2 =
        "event: state\ndata: {\"session\":\"b\",\"state\":\"unknown\",\"seq\":1,\"ts\":\"T\"}\n\n"
        "id: 2\nevent: event\ndata: {\"seq\":2,\"session\":\"b\",\"session_seq\":0,\"event\":\"thinking\","
        "\"ts\":\"T\",\"data\":{\"n\":[1,2]},\"src\":\"host\"}\n\n"
        "event: state\ndata: {\"session\":\"b\",\"state\":\"thinking\",\"seq\":2,\"ts\":\"T\"}\n\n";
    // seq counts over all sessions and session_seq within one: this is the third event overall and
    // the second of a, hence 3 and 1. The log line has no data, which comes out as an empty
    // string.
    const std::string a3 =
        "id: 3\nevent: event\ndata: "
        "{\"seq\":3,\"session\":\"a\",\"session_seq\":1,\"event\":\"agent_complete\","
        "\"ts\":\"T\",\"data\":\"\",\"src\":\"log\"}\n\n"
        "event: state\ndata: {\"session\":\"a\",\"state\":\"idle\",\"seq\":3,\"ts\":\"T\"}\n\n";
    // Only the last state frame holds this text. It ends in the middle of that frame, so the
    // second read below fetches the rest up to the blank line.
    const std::string last = "\"state\":\"idle\",\"seq\":3";
    auto got_all = all->read_until(last);
    ASSERT_TRUE(got_all);
    EXPECT_EQ(without_times(*got_all + all->read_until("\n\n").value_or("")), a1 + b2 + a3);
    auto got_a = only_a->read_until(last);
    ASSERT_TRUE(got_a);
    // The subscriber of one session sees ids 1 and 3 and nothing of b, so a gap in its ids is no
    // sign of loss.
    EXPECT_EQ(without_times(*got_a + only_a->read_until("\n\n").value_or("")), a1 + a3);
}

TEST(StreamE2E, AReconnectingClientGetsWhatTheRingHoldsAndHearsOfWhatIsLost) {
    TempProject p;
    Gateway g(p.path());
    // 600 events in one session: the ring keeps the newest 512 (ids 89 to 600).
    HttpConnection poster(g.port());
    std::string many;
    for (int i = 0; i < 600; ++i) many += post("s", R"({"event":"thinking"})");
    ASSERT_TRUE(poster.send(many));
    // Every post is answered before the first client connects, so each case below meets the same
    // full ring.
    for (int i = 0; i < 600; ++i) ASSERT_TRUE(poster.next_answer()) << i;

    // Collects the numbers of the id lines in order, so a missing, repeated or misplaced event
    // shows when the list is compared with a range.
    auto ids_in = [](const std::string& s) {
        std::vector<int> ids;
        static const std::regex id("(^|\n)id: (\\d+)\n");
        for (std::sregex_iterator it(s.begin(), s.end(), id), end; it != end; ++it)
            ids.push_back(std::stoi((*it)[2]));
        return ids;
    };
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(i);
        return v;
    };
    // With 600 recorded and 512 kept, ids 1 to 88 are gone. A client that last saw 10 has missed
    // 11 to 88, which makes 78. One that last saw 88 needs 89 next, which is still held, so it
    // gets no lost frame. The position may come from the Last-Event-ID header or from since in the
    // query.
    const struct {
        std::string path;
        std::string headers;
        std::string lost;  // the first frame, or empty
        int first;         // the first id replayed
    } cases[] = {
        {"/events", "Accept: text/event-stream\r\nLast-Event-ID: 10\r\n",
         "event: lost\ndata: {\"lost\":78,\"since\":10}\n\n", 89},
        {"/sessions/s/events?stream=1&since=10", "", "event: lost\ndata: {\"lost\":78,\"since\":10}\n\n", 89},
        {"/events?since=595", "", "", 596},
        {"/sessions/s/events", "Accept: text/event-stream\r\nLast-Event-ID: 88\r\n", "", 89},
        // An id from an earlier run of the server: everything held.
        {"/events?since=99999", "", "", 89},
    };
    // Keeps the connections open past the loop, so the live event at the end can be looked for on
    // each of them.
    std::vector<std::unique_ptr<HttpConnection>> subs;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " " + c.headers);
        subs.push_back(subscribe(g.port(), c.path, c.headers));
        auto replay = subs.back()->read_until("id: 600\n");
        ASSERT_TRUE(replay);
        EXPECT_EQ(replay->substr(0, c.lost.size()), c.lost);
        EXPECT_EQ(ids_in(*replay), range(c.first, 600));
    }
    // Then live events follow on every one.
    ASSERT_TRUE(poster.send(post("s", R"({"event":"idle"})")));
    ASSERT_TRUE(poster.next_answer());
    for (auto& sub : subs) EXPECT_TRUE(sub->read_until("id: 601\nevent: event\ndata: {\"seq\":601,"));
}

TEST(StreamE2E, FoldersAndLogsThatAreLinksAreNeitherReadNorWritten) {
    TempProject p;
    p.write("outside/target", "precious\n");
    p.write("outside/dir/events.jsonl", "{\"event\":\"thinking\"}\n");
    p.write("outside/dir/meta.json", "{\"model\":\"planted\"}");
    // linklog is a real folder whose log is a link, while linkdir is itself a link to a folder;
    // the two cases are treated differently in the listing.
    p.write(".quelvane/sessions/linklog/meta.json", "{}");
    std::filesystem::create_symlink(p / "outside/target", p / ".quelvane/sessions/linklog/events.jsonl");
    std::filesystem::create_directories(p / ".quelvane/sessions");
    std::filesystem::create_directory_symlink(p / "outside/dir", p / ".quelvane/sessions/linkdir");
    Gateway g(p.path());

    HttpAnswer list = http_call(g.port(), "GET", "/sessions");
    // linklog is listed but counts no events, as its log is not followed. linkdir does not appear
    // at all, and "planted" would show up if its meta.json had been read through the link.
    EXPECT_NE(list.body.find(R"({"id":"linklog","state":"unknown")"), std::string::npos) << list.body;
    EXPECT_NE(list.body.find(R"("event_count":0,)"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("linkdir"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("planted"), std::string::npos) << list.body;
    for (const char* id : {"linklog", "linkdir"}) {
        SCOPED_TRACE(id);
        HttpAnswer a = http_call(g.port(), "POST", std::string("/sessions/") + id + "/events",
                                 R"({"event":"error","data":"attacker text"})");
        EXPECT_EQ(a.status, 403);
        EXPECT_EQ(a.body, R"({"error":"session folder or log is a symbolic link"})");
    }
    // The targets are compared whole, so even one line appended through a link would be noticed.
    EXPECT_EQ(p.read("outside/target"), "precious\n");
    EXPECT_EQ(p.read("outside/dir/events.jsonl"), "{\"event\":\"thinking\"}\n");
    // The refused post left no event in memory either.
    EXPECT_NE(http_call(g.port(), "GET", "/sessions/linklog").body.find(R"("event_count":0,)"),
              std::string::npos);
}

TEST(StreamE2E, APidFileNamingAnotherLiveProcessDoesNotStopServing) {
    TempProject p;
    // This test process is alive and is no gateway.
    p.write(".quelvane/host.pid", qv::strprintf("%d\n%d\n", static_cast<int>(::getpid()), 7432));
    Gateway g(p.path());
    // The file holds the pid and the port, one to a line; the new server has replaced both.
    EXPECT_EQ(p.read(".quelvane/host.pid"), qv::strprintf("%d\n%d\n", g.pid(), g.port()));
    // A live gateway on its port is still respected.
    Invocation how;
    // A free port of its own, so the refusal cannot come from the port being taken: the shared
    // project folder is what makes the two meet.
    how.args = {"serve", "--port", std::to_string(free_loopback_port())};
    how.cwd = p.path();
    Outcome o = run_bin("quelvane-host", how);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              qv::strprintf("\033[33mServer already running\033[0m (pid %d, port %d)\n", g.pid(), g.port()));
}

}  // namespace
