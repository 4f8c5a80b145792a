// The gateway's web page in a real browser (headless chromium over its
// DevTools pipe) against a real server: what it shows, that it follows the
// sessions without a reload, and that outside text is only ever text.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>

#include "common/json.hpp"
#include "common/text.hpp"
#include "testing/browser.hpp"
#include "testing/gateway.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;
using namespace std::chrono_literals;

// Helpers the tests read the page with, installed once it has loaded:
// qvRow(id) is a session row as "id|state|model|events|state class", null
// when there is none; qvFills(id) the colours of that session's timeline
// stretches, oldest first; qvEvents() the rows of the recent events as
// "seq|name|data|name class".
const char* const kHelpers = R"js(
window.qvRow = (id) => {
  for (const tr of document.querySelectorAll('#sessions tbody tr'))
    if (tr.cells[0].textContent === id)
      return [...tr.cells].slice(0, 4).map((c) => c.textContent).concat(tr.cells[1].className).join('|');
  return null;
};
window.qvLane = (id) => [...document.querySelectorAll('#timeline .lane')].find((l) => l.firstChild.textContent === id);
window.qvFills = (id) => {
  const lane = qvLane(id);
  return lane ? [...lane.querySelectorAll('rect.state')].map((r) => r.getAttribute('fill')).join(',') : null;
};
window.qvEvents = () => [...document.querySelectorAll('#events tbody tr')]
  .map((tr) => [tr.cells[0].textContent, tr.cells[1].textContent, tr.cells[3].textContent, tr.cells[1].className].join('|'));
window.qvSelect = (id) => {
  for (const tr of document.querySelectorAll('#sessions tbody tr')) if (tr.cells[0].textContent === id) tr.click();
  return document.querySelector('#events-of').textContent === id;
};
true
)js";

// The page's colours of the states.
const std::string kThinking = "#d7b327", kTool = "#2bb3c0", kIdle = "#5fb64a";

std::string local_stamp(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

std::string js(std::string_view text) {
    return qv::json::quote(text);
}

class PageE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        browser = Browser::start(&why);
        if (!browser) GTEST_SKIP() << why;
    }

    // Opens the page of g and installs the helpers.
    void open(const Gateway& g) {
        std::string err;
        ASSERT_TRUE(browser->open("http://127.0.0.1:" + std::to_string(g.port()) + "/", &err)) << err;
        ASSERT_EQ(browser->eval(kHelpers).value_or(""), "true");
    }
    // Waits until the expression has the JSON value expected; on failure the
    // message shows what it had instead.
    void expect_soon(const std::string& expression, const std::string& expected) {
        bool ok = browser->wait_for("JSON.stringify(" + expression + ") === " + js(expected));
        EXPECT_TRUE(ok) << expression << " is " << browser->eval(expression).value_or("(threw)") << ", not "
                        << expected;
    }

    TempProject p;
    std::unique_ptr<Browser> browser;
};

TEST_F(PageE2E, ShowsTheSessionsAndFollowsThemWithoutAReload) {
    std::time_t now = std::time(nullptr);
    p.write(".quelvane/sessions/s-meta/meta.json", R"({"model":"large","provider":"hosted"})");
    p.write(".quelvane/sessions/s-meta/events.jsonl",
            "{\"ts\":\"" + local_stamp(now - 40 * 60) + "\",\"event\":\"agent_run_start\"}\n" + "{\"ts\":\"" +
                local_stamp(now - 20 * 60) + "\",\"event\":\"tool_use\"}\n");
    p.write(".quelvane/sessions/s-quiet/conversation.json", "[]");
    p.write(".quelvane/sessions/s-done/events.jsonl",
            "{\"ts\":\"" + local_stamp(now - 2 * 3600) + "\",\"event\":\"agent_complete\"}\n");
    Gateway g(p.path());
    ASSERT_EQ(http_call(g.port(), "POST", "/sessions/s-live/events", R"({"event":"thinking"})").status, 201);

    // A gateway with the event stream is followed through it; one without
    // is polled.
    HttpAnswer probe = http_exchange(
        g.port(), {"GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n"}, 0ms, 3s);
    bool streams = probe.head.find("text/event-stream") != std::string::npos;

    open(g);
    expect_soon("document.querySelector('#link').textContent",
                streams ? R"("live")" : R"("polling every 2s")");
    expect_soon("qvRow('s-meta')", R"("s-meta|tool-running|large|2|s-tool")");
    expect_soon("qvRow('s-quiet')", R"("s-quiet|unknown|-|0|s-other")");
    expect_soon("qvRow('s-live')", R"("s-live|thinking|-|1|s-thinking")");
    // The last hour: thinking from 40 minutes ago, running a tool from 20.
    expect_soon("qvFills('s-meta')", js(kThinking + "," + kTool));
    auto x = browser->eval("+qvLane('s-meta').querySelector('rect.state').getAttribute('x')");
    ASSERT_TRUE(x);
    EXPECT_NEAR(std::stod(*x), 20 * 60, 60) << "the first stretch begins 40 minutes before now";
    expect_soon("qvFills('s-quiet')", R"("")");
    expect_soon("qvFills('s-done')", js(kIdle));  // idle the whole hour

    // Events change the rows in place; a new session gets its row.
    ASSERT_EQ(browser->eval("window.qvMark = performance.timeOrigin").value_or(""),
              browser->eval("performance.timeOrigin").value_or("-"));
    ASSERT_EQ(
        http_call(g.port(), "POST", "/sessions/s-live/events", R"({"event":"tool-start","data":"Bash"})")
            .status,
        201);
    ASSERT_EQ(http_call(g.port(), "POST", "/sessions/s-new/events", R"({"event":"thinking"})").status, 201);
    expect_soon("qvRow('s-live')", R"("s-live|tool-running|-|2|s-tool")");
    expect_soon("qvRow('s-new')", R"("s-new|thinking|-|1|s-thinking")");
    expect_soon("qvFills('s-live')", js(kThinking + "," + kTool));
    EXPECT_EQ(browser->eval("window.qvMark === performance.timeOrigin && typeof qvRow").value_or(""),
              R"("function")")
        << "the page was loaded again";

    // A session's recent events, newest first, coloured as in the terminal.
    ASSERT_TRUE(browser->wait_for("qvSelect('s-live')"));
    expect_soon("qvEvents()", R"(["#1|tool-start|Bash|s-tool","#0|thinking||s-thinking"])");
    auto age = browser->eval(
        "qvRow('s-live') && [...document.querySelectorAll('#sessions tbody tr')]"
        ".find((tr) => tr.cells[0].textContent === 's-live').cells[4].textContent");
    ASSERT_TRUE(age);
    EXPECT_TRUE(age->ends_with("s ago\"")) << *age;
}

// Whatever agents and clients send is shown as the text it is: no markup of
// theirs becomes an element and no script of theirs runs.
TEST_F(PageE2E, OutsideTextIsShownAndNeverRun) {
    // The page comes with the session list inside it: a model that ends the
    // element holding it must stay text too.
    p.write(".quelvane/sessions/x/meta.json", R"({"model":"</script><svg onload=pwned=1>"})");
    Gateway g(p.path());
    const char* bodies[] = {
        R"({"event":"note","data":"<script>pwned=2</script>"})",
        R"({"event":"note","data":"<img src=x onerror=\"pwned=3\">"})",
        R"({"event":"<img src=x onerror=pwned=4>"})",
        R"({"event":"note","data":{"html":"<b onmouseover=pwned=5>b</b>"}})",
    };
    for (const char* b : bodies)
        ASSERT_EQ(http_call(g.port(), "POST", "/sessions/x/events", b).status, 201) << b;
    // Names the gateway does not know leave the state to the next listing
    // that reads the log (in a later second than the last write); the page
    // shows whatever the gateway says, so it opens once that is settled.
    ASSERT_TRUE(wait_until(
        [&] {
            return http_call(g.port(), "GET", "/sessions").body.find("\"state\":\"idle\"") !=
                   std::string::npos;
        },
        30s, 100ms));

    open(g);
    expect_soon("qvRow('x')", R"("x|idle|</script><svg onload=pwned=1>|4|s-idle")");
    ASSERT_TRUE(browser->wait_for("qvSelect('x')"));
    expect_soon("qvEvents()", R"(["#3|note|{\"html\":\"<b onmouseover=pwned=5>b</b>\"}|s-other",)"
                              R"("#2|<img src=x onerror=pwned=4>||s-other",)"
                              R"("#1|note|<img src=x onerror=\"pwned=3\">|s-other",)"
                              R"("#0|note|<script>pwned=2</script>|s-other"])");
    // No element of theirs: a script, image or bold text would be one.
    const std::string own_elements =
        "['SECTION', 'H2', 'SPAN', 'TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD', 'P', "
        "'DIV', 'svg', 'rect', 'title']";
    EXPECT_EQ(browser
                  ->eval("[typeof pwned, document.images.length, [...document.querySelectorAll('main *')]"
                         ".every((e) => " +
                         own_elements + ".includes(e.tagName))]")
                  .value_or(""),
              R"(["undefined",0,true])");
}

}  // namespace
