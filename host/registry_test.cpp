// The registry against real session directories in a temporary project.
#include "host/registry.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "common/io.hpp"
#include "host/gateway_time.hpp"
#include "testing/temp_project.hpp"

namespace host {
namespace {

using qv::testing::TempProject;

// The timestamp default is the same for each call, so tests tell events apart by name or sequence
// number, not by time. The event goes in unescaped, so it must already be valid inside a JSON
// string.
std::string line(const char* event, const char* ts = "2026-02-14 06:56:00") {
    return std::string("{\"ts\":\"") + ts + "\",\"event\":\"" + event + "\"}\n";
}

std::string lines(int n, const char* event = "thinking") {
    std::string s;
    for (int i = 0; i < n; ++i) s += line(event);
    return s;
}

// Appending keeps the file's inode and lets it grow, so the registry's cursor stays valid and the
// next scan reads on from its offset. A failed ASSERT returns from this helper alone; the calling
// test goes on.
void append(const TempProject& p, const std::string& rel, const std::string& text) {
    int fd = ::open((p / rel).c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(qv::write_all(fd, text));
    ::close(fd);
}

constexpr const char* kLog = ".quelvane/sessions/s/events.jsonl";

TEST(Scan, WhatCountsAsASession) {
    TempProject p;
    // One of the three known files is enough to make a session. With neither meta.json nor a log
    // to read, the record keeps its initial values, which is what the checks on it below expect.
    p.write(".quelvane/sessions/conv-only/conversation.json", "{}");
    // A name starting with a dot is skipped before its contents are looked at, so even a valid
    // meta.json does not help.
    p.write(".quelvane/sessions/.hidden/meta.json", R"({"model":"m"})");
    p.mkdir(".quelvane/sessions/empty-dir");
    p.write(".quelvane/sessions/plain-file", "x");
    p.write(".quelvane/sessions/with-log/events.jsonl", "");
    Registry r(p.path());
    // The two are conv-only and with-log. The directory empty-dir holds none of the three files,
    // and plain-file cannot be opened as a directory.
    EXPECT_EQ(r.scan(), 2);
    const SessionRecord* conv = r.find("conv-only");
    ASSERT_TRUE(conv);
    EXPECT_EQ(conv->state, State::unknown);
    EXPECT_EQ(conv->event_count, 0u);
    EXPECT_FALSE(conv->metadata_loaded);
    EXPECT_EQ(r.find("with-log")->state, State::unknown);  // an empty log leaves the state
    EXPECT_FALSE(r.find(".hidden"));
}

TEST(Scan, CreatesTheSessionsDirectoryOrFails) {
    TempProject p;
    Registry r(p.path());
    EXPECT_EQ(r.scan(), 0);
    EXPECT_TRUE(p.exists(".quelvane/sessions"));
    p.write("not-a-dir", "x");
    // The base path is a plain file, so the sessions directory can neither be opened nor created
    // beneath it, and the second opendir fails as well.
    Registry bad(p / "not-a-dir");
    EXPECT_EQ(bad.scan(), -1);
}

TEST(Scan, ChangesShowAtTheNextScan) {
    TempProject p;
    Registry r(p.path());
    r.scan();
    // An agent creates its directory first and its files a moment later.
    p.mkdir(".quelvane/sessions/late");
    // The empty directory is not counted but leaves rediscover_ set. The next scan therefore lists
    // the sessions directory again instead of waiting for the periodic full check.
    EXPECT_EQ(r.scan(), 0);
    append(p, ".quelvane/sessions/late/events.jsonl", line("thinking"));
    EXPECT_EQ(r.scan(), 1);
    SessionRecord* s = r.find("late");
    EXPECT_EQ(s->state, State::thinking);
    // A meta.json rewritten in place and a log appended to are read at once.
    p.write(".quelvane/sessions/late/meta.json", R"({"model":"one"})");
    r.scan();
    // Truncating in place keeps the inode, and both versions are 15 bytes long. Just the file
    // times or a change notification can reveal the rewrite, so this covers more than a comparison
    // of sizes.
    int fd = ::open((p / ".quelvane/sessions/late/meta.json").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(qv::write_all(fd, R"({"model":"two"})"));
    ::close(fd);
    append(p, ".quelvane/sessions/late/events.jsonl", line("api_error"));
    r.scan();
    // The pointer from the earlier find is still used here: a scan refreshes a record where it
    // stands in the table.
    EXPECT_STREQ(s->model, "two");
    EXPECT_EQ(s->state, State::error);
    EXPECT_EQ(s->event_count, 2u);
}

TEST(Scan, ReadsMetaKeysThatArePresent) {
    TempProject p;
    // Inside the raw string the backslashes are JSON escapes, so cwd needs decoding and ends up as
    // /w/"q".
    p.write(".quelvane/sessions/a/meta.json",
            R"({"model":"large","provider":"hosted","cwd":"/w/\"q\"","start_epoch":1771052160})");
    p.write(".quelvane/sessions/b/meta.json", R"({"model":"only"})");
    // Both values have the wrong type. Each field keeps what it had, yet metadata_loaded becomes
    // true because the file itself was read.
    p.write(".quelvane/sessions/c/meta.json", R"({"model":7,"start_epoch":"1771052160"})");
    Registry r(p.path());
    r.scan();
    const SessionRecord* a = r.find("a");
    EXPECT_STREQ(a->model, "large");
    EXPECT_STREQ(a->provider, "hosted");
    EXPECT_STREQ(a->cwd, "/w/\"q\"");
    EXPECT_EQ(a->start_epoch, 1771052160);
    const SessionRecord* b = r.find("b");
    EXPECT_TRUE(b->metadata_loaded);
    EXPECT_STREQ(b->provider, "");
    EXPECT_STREQ(b->cwd, "");
    const SessionRecord* c = r.find("c");
    EXPECT_TRUE(c->metadata_loaded);
    EXPECT_STREQ(c->model, "");
    EXPECT_EQ(c->start_epoch, 0);

    // A rewritten meta.json replaces the keys it holds and keeps the others.
    p.write(".quelvane/sessions/a/meta.json", R"({"model":"small-and-a-very-long-model-name-here"})");
    r.scan();
    EXPECT_STREQ(a->model, "small-and-a-very-long-model-nam");  // 31 characters
    EXPECT_STREQ(a->provider, "hosted");
}

TEST(Scan, NewestLineGivesTheStateByTheFileVocabulary) {
    const struct {
        const char* event;
        State state;
    } cases[] = {
        {"agent_complete", State::idle},
        {"session_end", State::idle},
        {"idle", State::idle},
        {"complete", State::idle},
        {"agent_run_start", State::thinking},
        {"thinking", State::thinking},
        {"api_response", State::thinking},
        {"tool_use", State::tool_running},
        {"tool-start", State::tool_running},
        {"api_error", State::error},
        {"error", State::error},
        {"tool-done", State::idle},
        {"whatever", State::idle},
        {"", State::idle},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.event);
        TempProject p;
        // The leading error line shows that the last line decides. For "whatever" the result is
        // idle, so an unknown name resets the state instead of leaving the earlier error in place.
        p.write(kLog, line("error") + line(c.event));
        Registry r(p.path());
        r.scan();
        EXPECT_EQ(r.find("s")->state, c.state);
    }
}

TEST(Scan, BlankCarriageReturnAndKeylessLines) {
    TempProject p;
    // Five of these lines hold nothing but carriage returns and a newline. They are empty once the
    // line ends are stripped and take no sequence number, which leaves three events: thinking,
    // tool_use and the one without an event key.
    p.write(kLog, "\n" + line("thinking") + "\r\n\r\r\n" + line("tool_use") + "\n\r\n" +
                      "{\"ts\":\"2026-02-14T06:56:00\",\"data\":\"x\"}\r\n");
    Registry r(p.path());
    r.scan();
    const SessionRecord* s = r.find("s");
    ASSERT_EQ(s->event_count, 3u);
    EXPECT_EQ(Registry::event(*s, 0).name, "thinking");
    EXPECT_EQ(Registry::event(*s, 1).name, "tool_use");
    EXPECT_EQ(Registry::event(*s, 2).name, "");
    EXPECT_EQ(Registry::event(*s, 2).data, "");  // data of log lines is not read
    // The newest line has no event key, so its name is empty, and an empty name reads as idle.
    EXPECT_EQ(s->state, State::idle);
    EXPECT_EQ(s->last_event_time, 0);  // "T" instead of the blank
    EXPECT_EQ(Registry::event(*s, 0).time, parse_log_time("2026-02-14 06:56:00"));
}

TEST(Scan, RingKeepsTheNewest512Of600) {
    TempProject p;
    std::string log;
    for (int i = 0; i < 600; ++i) log += line(("e" + std::to_string(i)).c_str());
    p.write(kLog, log);
    Registry r(p.path());
    r.scan();
    const SessionRecord* s = r.find("s");
    EXPECT_EQ(s->event_count, 600u);
    EXPECT_EQ(s->ring_count, 512);
    // Index 0 is the oldest event still held, and sequence numbers start at 0: 600 - 512 = 88. The
    // last index, 511, is then number 599.
    EXPECT_EQ(Registry::event(*s, 0).seq, 88u);
    EXPECT_EQ(Registry::event(*s, 0).name, "e88");
    EXPECT_EQ(Registry::event(*s, 511).seq, 599u);
    EXPECT_EQ(Registry::event(*s, 511).name, "e599");
}

TEST(Scan, EachLineIsCountedOnceHoweverOftenItIsListed) {
    TempProject p;
    p.write(kLog, lines(3));
    Registry r(p.path());
    r.scan();
    // Device, inode and size match what the cursor saw last time, so this scan does not read the
    // log again.
    r.scan();
    SessionRecord* s = r.find("s");
    EXPECT_EQ(s->event_count, 3u);
    append(p, kLog, line("tool_use"));
    r.scan();
    r.scan();
    EXPECT_EQ(s->event_count, 4u);
    EXPECT_EQ(s->state, State::tool_running);
    EXPECT_EQ(Registry::event(*s, 3).seq, 3u);

    // A replaced (here: shorter) log is read again from its first line.
    p.write(kLog, line("agent_complete"));
    r.scan();
    // Starting again at the first line resets the cursor but not the count: the four events taken
    // before stay, and the one line of the new log makes five.
    EXPECT_EQ(s->event_count, 5u);
    EXPECT_EQ(s->state, State::idle);
}

TEST(Scan, AHalfWrittenLastLineIsOneEvent) {
    TempProject p;
    // The second line has no newline. It is taken as event 1, but the cursor's offset stays at the
    // start of that line so that it can be read again whole.
    p.write(kLog, line("thinking") + "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"tool");
    Registry r(p.path());
    r.scan();
    SessionRecord* s = r.find("s");
    ASSERT_EQ(s->event_count, 2u);
    EXPECT_EQ(Registry::event(*s, 1).name, "tool");  // read like any other line
    // The rest of the line arrives. The next scan rereads it from its start and overwrites the
    // event in its slot, so the count stays 2 and the sequence number stays 1.
    append(p, kLog, "_use\"}\n");
    r.scan();
    EXPECT_EQ(s->event_count, 2u);
    EXPECT_EQ(Registry::event(*s, 1).name, "tool_use");
    EXPECT_EQ(Registry::event(*s, 1).seq, 1u);
    EXPECT_EQ(s->state, State::tool_running);
    append(p, kLog, line("agent_complete"));
    r.scan();
    EXPECT_EQ(s->event_count, 3u);
    EXPECT_EQ(s->state, State::idle);
}

TEST(Scan, ALineLongerThanTheReadSizeIsOneEvent) {
    TempProject p;
    // A line spanning several reads is gathered up to kLogLineMax bytes and the rest is passed
    // over until its newline. The event key stands before the long data, so a cut there does not
    // cost the name. The api_error line after it shows that reading resumes at the right place.
    std::string long_line = "{\"ts\":\"2026-02-14 06:56:00\",\"event\":\"tool_use\",\"data\":\"" +
                            std::string(70000, 'x') + "\"}\n";
    p.write(kLog, line("thinking") + long_line + line("api_error"));
    Registry r(p.path());
    r.scan();
    const SessionRecord* s = r.find("s");
    ASSERT_EQ(s->event_count, 3u);
    EXPECT_EQ(Registry::event(*s, 1).name, "tool_use");
    EXPECT_EQ(s->state, State::error);
}

TEST(Scan, LongDirectoryNamesMapToOneRecord) {
    TempProject p;
    std::string name(80, 'n');
    // The twin is 63 + 11 = 74 characters long and shares its first 63 with the 80-character name,
    // so both directories map to the same id.
    std::string twin = name.substr(0, 63) + "-other-tail";
    p.write(".quelvane/sessions/" + name + "/events.jsonl", lines(2));
    p.write(".quelvane/sessions/" + twin + "/events.jsonl", lines(5));
    Registry r(p.path());
    // Whichever directory is listed first owns the record, and that order is not fixed. The other
    // is skipped on every pass because its full name differs from dir_name, so the count is 2 or 5
    // but not 7.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.scan(), 1);
    const SessionRecord* s = r.find(name.substr(0, 63));
    ASSERT_TRUE(s);
    EXPECT_EQ(std::string(s->id).size(), 63u);
    // One directory owns the record and its events are counted once.
    EXPECT_TRUE(s->event_count == 2u || s->event_count == 5u) << s->event_count;
}

TEST(Scan, TheTableHolds256Sessions) {
    TempProject p;
    for (int i = 0; i < 257; ++i) {
        // An empty meta.json is enough, since discovery checks that the file exists and not what
        // it holds. With 257 directories one is left over, and which one depends on the listing
        // order.
        std::string dir = p.mkdir(".quelvane/sessions/s" + std::to_string(i));
        ::close(::open((dir + "/meta.json").c_str(), O_WRONLY | O_CREAT, 0644));
    }
    Registry r(p.path());
    EXPECT_EQ(r.scan(), 256);
    // The directory left over is looked at again on the second scan and must still not get in.
    EXPECT_EQ(r.scan(), 256);
    EXPECT_EQ(r.create("one-more"), nullptr);
}

TEST(LiveEvent, AppendsTheGatewayLineAndMovesTheState) {
    TempProject p;
    Registry r(p.path());
    SessionRecord* s = r.create("s");
    r.record_live_event(*s, "tool-start", "Bash");
    EXPECT_EQ(s->state, State::tool_running);
    r.record_live_event(*s, "tool-done", "");
    EXPECT_EQ(s->state, State::thinking);
    r.record_live_event(*s, "custom-note", "");
    EXPECT_EQ(s->state, State::thinking);  // not in the live vocabulary: unchanged, still counted
    EXPECT_EQ(s->event_count, 3u);
    EXPECT_EQ(r.total_events(), 3u);
    // The expected times come from the stored events and not from the clock, so the test holds
    // even when the second changes between two calls.
    std::string ts1 = gateway_timestamp(Registry::event(*s, 0).time).text;
    std::string ts2 = gateway_timestamp(Registry::event(*s, 1).time).text;
    std::string ts3 = gateway_timestamp(Registry::event(*s, 2).time).text;
    // Empty data leaves the data key out altogether instead of writing an empty string.
    EXPECT_EQ(p.read(kLog), "{\"ts\":\"" + ts1 +
                                "\",\"event\":\"tool-start\",\"data\":\"Bash\",\"src\":\"host\"}\n" +
                                "{\"ts\":\"" + ts2 + "\",\"event\":\"tool-done\",\"src\":\"host\"}\n" +
                                "{\"ts\":\"" + ts3 + "\",\"event\":\"custom-note\",\"src\":\"host\"}\n");
    // The gateway's own lines are not counted again by a scan, and the scan
    // reads the newest one through the log's vocabulary.
    r.scan();
    EXPECT_EQ(s->event_count, 3u);
    EXPECT_EQ(s->state, State::idle);
    r.record_live_event(*s, "tool-start", "");
    r.record_live_event(*s, "tool-done", "");
    EXPECT_EQ(s->state, State::thinking);
    r.scan();
    EXPECT_EQ(s->event_count, 5u);
    EXPECT_EQ(s->state, State::idle);
}

// What the stream is fed: every event once, with server-wide numbers, and
// the state changes; a background pass over changed folders moves a state
// only by lines that are new, so a live "tool-done" stays thinking until a
// listing reads the log.
TEST(LiveEvent, ObserverSeesEventsAndStatesOnce) {
    // Events and state changes go into one vector, so their order relative to each other is
    // checked too. An event reads "id #gseq/seq name source", and a state change ends with the
    // gseq of the event that caused it.
    struct Seen : RegistryObserver {
        std::vector<std::string> got;
        void on_event(const SessionRecord& r, const EventView& e) override {
            got.push_back(std::string(r.id) + " #" + std::to_string(e.gseq) + "/" + std::to_string(e.seq) +
                          " " + std::string(e.name) + (e.from_log ? " log" : " host"));
        }
        void on_state(const SessionRecord& r, std::uint32_t cause) override {
            got.push_back(std::string(r.id) + " " + state_name(r.state) + " @" + std::to_string(cause));
        }
    } seen;
    TempProject p;
    p.write(kLog, line("thinking"));
    Registry r(p.path());
    r.scan();
    // Set after the first scan, so the log's thinking line, which took gseq 1 and seq 0, is not
    // reported. The first entry seen is therefore #2/1.
    r.set_observer(&seen);
    SessionRecord* s = r.find("s");
    ASSERT_TRUE(s);
    r.record_live_event(*s, "tool-start", "");
    r.record_live_event(*s, "tool-done", "");
    r.scan_changes();
    append(p, kLog, line("tool_use"));
    r.scan_changes();
    r.record_live_event(*s, "tool-done", "");
    // No line is new here, so no event is reported. The newest one, number 5, is a "tool-done",
    // which the log's vocabulary reads as idle; hence the lone "s idle @5".
    r.scan();  // a listing: the newest line read by the log's vocabulary
    EXPECT_EQ(seen.got, (std::vector<std::string>{"s #2/1 tool-start host", "s tool-running @2",
                                                  "s #3/2 tool-done host", "s thinking @3",
                                                  "s #4/3 tool_use log", "s tool-running @4",
                                                  "s #5/4 tool-done host", "s thinking @5", "s idle @5"}));
    EXPECT_EQ(r.last_gseq(), 5u);
}

TEST(LiveEvent, CutsNameAndDataAndEscapesThemInTheLog) {
    TempProject p;
    Registry r(p.path());
    SessionRecord* s = r.create("s");
    r.record_live_event(*s, std::string(40, 'n'), std::string(2000, 'd'));
    EventView e = Registry::event(*s, 0);
    EXPECT_EQ(e.name, std::string(31, 'n'));
    EXPECT_EQ(e.data, std::string(1023, 'd'));
    r.record_live_event(*s, "q\"uote", "line\nbreak");
    // The log must hold a backslash and an n, not a real line break. A raw newline would split the
    // event into two lines, and a later scan would count both.
    EXPECT_NE(p.read(kLog).find("\"event\":\"q\\\"uote\",\"data\":\"line\\nbreak\""), std::string::npos);
}

TEST(LiveEvent, AgentLinesAroundGatewayLinesAreCountedOnce) {
    TempProject p;
    p.write(kLog, lines(2));
    Registry r(p.path());
    r.scan();
    SessionRecord* s = r.find("s");
    append(p, kLog, line("tool_use"));          // the agent, not read yet
    r.record_live_event(*s, "tool-start", "");  // the gateway's line after it
    append(p, kLog, line("api_response"));      // the agent again
    r.scan();
    r.scan();
    EXPECT_EQ(s->event_count, 5u);
    std::string names;
    for (int k = 0; k < s->ring_count; ++k) names += std::string(Registry::event(*s, k).name) + ",";
    // The ring keeps the order in which events were counted, not their order in the file:
    // tool-start comes before tool_use although the agent's line stands first in the log.
    EXPECT_EQ(names, "thinking,thinking,tool-start,tool_use,api_response,");

    // A session the gateway knows only from live events, whose log already
    // held lines: those lines are taken once too.
    p.write(".quelvane/sessions/late/events.jsonl", lines(4));
    SessionRecord* late = r.create("late");
    r.record_live_event(*late, "thinking", "");
    r.scan();
    // Four lines that were in the log beforehand and one live event make five; the gateway's own
    // line is not counted a second time.
    EXPECT_EQ(late->event_count, 5u);
}

TEST(Scan, AnAgentAppendingWhileTheGatewayListsLosesAndDoublesNothing) {
    TempProject p;
    p.write(kLog, "");
    Registry r(p.path());
    constexpr int kLines = 3000;
    std::atomic<bool> done{false};
    // The agent thread touches the file and the atomic flag, while the registry stays with the
    // main thread, so the two meet through the file system alone.
    std::thread agent([&] {
        int fd = ::open((p / kLog).c_str(), O_WRONLY | O_APPEND);
        for (int i = 0; i < kLines; ++i) {
            // Each line in two writes, so the gateway sees half lines.
            std::string l = line(i % 2 ? "tool_use" : "thinking");
            // The first 20 bytes end inside the timestamp, after "2026-02-14 06". A scan between
            // the two writes takes an event without a name, which the completed line must then
            // replace under the same number.
            qv::write_all(fd, l.substr(0, 20));
            qv::write_all(fd, l.substr(20));
        }
        ::close(fd);
        done = true;
    });
    int scans = 0;
    while (!done) {
        r.scan();
        ++scans;
    }
    agent.join();
    // Lines written after the loop's last scan are still unread. This scan runs after the join,
    // when the log is complete.
    r.scan();
    const SessionRecord* s = r.find("s");
    EXPECT_EQ(s->event_count, static_cast<std::uint32_t>(kLines)) << "after " << scans << " scans";
    for (int k = 0; k < s->ring_count; ++k) {
        EventView e = Registry::event(*s, k);
        // Names alternate with the line number, so a lost or doubled line would shift the parity
        // of those after it. The ring holds numbers 2488 to 2999, and the last is odd, hence
        // tool_running below.
        ASSERT_EQ(e.name, e.seq % 2 ? "tool_use" : "thinking") << e.seq;
    }
    EXPECT_EQ(s->state, State::tool_running);
}

}  // namespace
}  // namespace host
