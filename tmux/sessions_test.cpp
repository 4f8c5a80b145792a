/*
 * Checks the text and number handling behind the session manager with literal inputs, so the
 * session functions called here need no running tmux server. Inputs sit at or next to the limits
 * where a result changes: unit changes in ages, byte caps on names and messages, and piece sizes
 * of captured text. Larger groups of cases are tables walked by a loop, the rest are direct calls.
 * The tests share no state and can run in any order.
 */
#include "tmux/sessions.hpp"

#include <gtest/gtest.h>

#include "tmux/remote.hpp"

namespace tmux {
namespace {

TEST(SessionAge, FormatsEachRange) {
    // Rows sit on both sides of each unit change. The smaller unit shows only once it reaches 1:
    // 3659 leaves 59 s after the hour and gives "1h", 3661 leaves 61 s and gives "1h 1m".
    static const struct {
        long long seconds;
        const char* text;
    } cases[] = {
        {-5, "0s"},
        {0, "0s"},
        {59, "59s"},
        {60, "1m"},
        {3599, "59m"},
        {3600, "1h"},
        {3659, "1h"},
        {3661, "1h 1m"},
        {86399, "23h 59m"},
        {86400, "1d"},
        {89999, "1d"},
        {90000, "1d 1h"},
        {10 * 86400 + 7300, "10d 2h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(format_age(c.seconds), c.text);
    }
    EXPECT_EQ(session_age(1000, 1061), "1m");
    EXPECT_EQ(session_age(2000, 1000), "0s");  // a clock that went back
}

TEST(SessionLine, ReadsNameTimeAndAttachedCount) {
    // A line with one blank has no second number to take from the end, so it goes through the
    // sscanf fallback, where two fields are enough. "web soon 1" fails both ways, as "soon" is not
    // a number.
    static const struct {
        const char* line;
        bool ok;
        const char* name;
        long long created;
        bool attached;
    } cases[] = {
        {"web 1700000000 0\n", true, "web", 1700000000, false},
        {"web 1700000000 2", true, "web", 1700000000, true},
        {"web 1700000000", true, "web", 1700000000, false},  // no third field: not attached
        {"web", false, "", 0, false},                        // only a name: skipped
        {"", false, "", 0, false},
        {"web soon 1", false, "", 0, false},
        // Blanks in a name: the numbers are taken from the end.
        {"my project  x 1700000000 1", true, "my project  x", 1700000000, true},
        {"a'b $(c) 5 0", true, "a'b $(c)", 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SessionEntry e;
        ASSERT_EQ(parse_session_line(c.line, &e), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.created, c.created);
        EXPECT_EQ(e.attached, c.attached);
    }
    SessionEntry e;
    // Success here depends on taking the numbers from the end: the fallback's %127s would stop
    // inside the name, and %ld would then meet an 'n' and fail.
    ASSERT_TRUE(parse_session_line(std::string(200, 'n') + " 1 0", &e));
    EXPECT_EQ(e.name, std::string(127, 'n'));
}

TEST(SessionNames, MapLikeTmuxAndRefuseControlCharacters) {
    EXPECT_EQ(tmux_session_name("my.app:v2"), "my_app_v2");
    EXPECT_EQ(tmux_session_name("a\\b"), "a\\\\b");
    EXPECT_EQ(new_session_name_arg("#(touch x)#.a\\b"), "##(touch x)##.a\\b");
    SessionList list{{"my_app", 1, false}, {"project", 1, false}};
    // find_session maps the wanted name itself, so callers pass it unmapped.
    EXPECT_NE(find_session(list, "my.app"), nullptr);
    EXPECT_EQ(find_session(list, "proj"), nullptr);  // never a prefix
    EXPECT_EQ(find_session(list, "Project"), nullptr);

    for (const char* bad : {"a\nb", "tab\there", "cr\r", "del\x7f"}) {
        std::string err;
        EXPECT_FALSE(check_name(bad, &err)) << bad;
        EXPECT_NE(err.find("control characters"), std::string::npos);
    }
    // Shell characters pass because names never go through a local shell. The bytes of "ünï" above
    // 0x7f pass because check_name compares them as unsigned char.
    for (const char* good : {"it's", "a \"b\"", "$(x)", "`y`", "a;b && c", "spa ce", "ünï"})
        EXPECT_TRUE(check_name(good, nullptr)) << good;
}

TEST(SendText, JoinsWordsAndKeepsTheEscapedSizeLimit) {
    EXPECT_EQ(join_message({"it's", "a", "\"quoted\"", "line"}), "it's a \"quoted\" line");
    // 2000 + 1 blank + 100 makes 2101 bytes before the cut.
    EXPECT_EQ(join_message({std::string(2000, 'a'), std::string(100, 'b')}).size(), 2047u);

    EXPECT_EQ(limit_message("it's"), "it's");
    EXPECT_EQ(limit_message(std::string(3000, 'x')), std::string(1022, 'x'));
    // 1019 bytes, then a quote: its escape ends exactly at byte 1023 and fits.
    std::string fits = std::string(1019, 'x') + "'" + "yyy";
    EXPECT_EQ(limit_message(fits), std::string(1019, 'x') + "'");
    // 1020 bytes, then a quote: its escape would end at byte 1024, so the
    // quote is left out and copying goes on up to 1022 bytes.
    std::string over = std::string(1020, 'x') + "'" + "yyy";
    EXPECT_EQ(limit_message(over), std::string(1020, 'x') + "yy");
}

TEST(CaptureLines, SplitsLongLinesAndKeepsTheFirstLines) {
    std::string text = "one\n\nthree\n" + std::string(1500, 'L') + "\nlast";
    // The 1500-byte line is read as 1023 bytes and then 477 plus its line feed, so five lines of
    // text give six entries.
    auto lines = capture_lines(text, 128);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "one");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[3], std::string(1023, 'L'));
    EXPECT_EQ(lines[4], std::string(477, 'L'));
    EXPECT_EQ(lines[5], "last");
    EXPECT_EQ(capture_lines(text, 2).size(), 2u);
    EXPECT_TRUE(capture_lines("", 128).empty());
}

TEST(ProjectListing, SkipsDotEntriesCutsLongNamesAndKeeps256) {
    std::string out = ".git\nalpha\n.hidden\nit's a $(name)\n" + std::string(300, 'p') + "\n";
    auto names = parse_project_listing(out);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0], "alpha");
    EXPECT_EQ(names[1], "it's a $(name)");
    EXPECT_EQ(names[2], std::string(255, 'p'));

    std::string many;
    for (int i = 0; i < 300; ++i) many += "p" + std::to_string(i) + "\n";
    names = parse_project_listing(many);
    // Must stop the test on a mismatch, since back() on an empty vector is undefined.
    ASSERT_EQ(names.size(), 256u);
    EXPECT_EQ(names.back(), "p255");
}

}  // namespace
}  // namespace tmux
