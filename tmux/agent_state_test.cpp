// Reading the agents' states from the one answer of the remote host.
#include "tmux/agent_state.hpp"

#include <gtest/gtest.h>

namespace tmux {
namespace {

// Session "my_app" has the project "my.app": sections are matched by index, and the states are
// keyed by the session name, not the project.
TEST(AgentStates, EachSessionTakesItsProjectsNewestGatewaySession) {
    std::vector<SessionProject> projects{
        {"web", "web"}, {"my_app", "my.app"}, {"api", "api"}, {"docs", "docs"}};
    const std::string output =
        "#0\n"
        "[{\"id\":\"a\",\"state\":\"idle\",\"last_event\":\"2026-12-16 01:00:00\",\"event_count\":3},"
        "{\"id\":\"b\",\"state\":\"thinking\",\"last_event\":\"2026-12-16 01:02:03\",\"event_count\":1,"
        "\"model\":\"m\",\"provider\":\"p\"},"
        "{\"id\":\"c\",\"state\":\"error\",\"last_event\":\"2026-12-15 23:59:59\",\"event_count\":9}]\n"
        "#1\n"
        "[{\"id\":\"x\",\"state\":\"tool-running\",\"last_event\":\"2026-12-16 "
        "01:05:00\",\"event_count\":2}]\n"
        "#2\n"  // no gateway: nothing printed
        "#3\n"
        "[]\n"
        "#9\n"  // no such project
        "[{\"id\":\"z\",\"state\":\"idle\",\"last_event\":\"2026-12-16 01:00:00\",\"event_count\":1}]\n";
    // In section 0, entry b at 01:02:03 beats a at 01:00:00 and c from the day before, though c is
    // listed last and has the most events. Sections 2 and 3 hold no entry and index 9 is past the
    // four projects, so two states remain.
    AgentStates s = parse_state_output(output, projects);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s["web"].state, "thinking");
    EXPECT_EQ(s["web"].last_event, "2026-12-16 01:02:03");
    EXPECT_EQ(s["my_app"].state, "tool-running");
    EXPECT_EQ(s.count("api"), 0u);
    EXPECT_EQ(s.count("docs"), 0u);

    // Whatever else comes back is no state; control characters are shown
    // escaped, never handed to the terminal.
    const char* junk[] = {"", "#0\nNo gateway running\n", "#0\n{\"state\":\"idle\"}\n",
                          "[{\"state\":\"idle\"}]\n", "#0\n[{\"id\":\"a\",\"last_event\":\"x\"}]\n"};
    // In turn: no output, plain text, an object instead of an array, an array before any section
    // line, and an entry without a state.
    for (const char* j : junk) {
        SCOPED_TRACE(j);
        EXPECT_TRUE(parse_state_output(j, projects).empty());
    }
    // The JSON escape decodes to a single escape byte, which must come out as the four characters
    // \x1b.
    AgentStates odd =
        parse_state_output("#0\n[{\"state\":\"idle\\u001b[2J\",\"last_event\":\"t\"}]\n", projects);
    EXPECT_EQ(odd["web"].state, "idle\\x1b[2J");
}

TEST(AgentStates, TheQueryQuotesProjectsForTheRemoteShell) {
    Settings s;
    s.remote_base = "~/src";
    // The quote in "it's" closes the quoted text, adds an escaped quote and opens it again. "$(x)"
    // stays literal inside single quotes, while "~/src" stays bare so that it expands.
    EXPECT_EQ(state_query_command({{"a", "it's"}, {"b", "$(x)"}}, s),
              "echo '#0'; (cd ~/src/'it'\\''s' && test -f .quelvane/host.pid && exec quelvane-host list "
              "--json) 2>/dev/null; "
              "echo '#1'; (cd ~/src/'$(x)' && test -f .quelvane/host.pid && exec quelvane-host list --json) "
              "2>/dev/null; true");
}

}  // namespace
}  // namespace tmux
