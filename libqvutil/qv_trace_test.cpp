/*
 * Exercises the trace through its public functions and checks what reaches the file, the ring and
 * standard error. Most tests open a trace in a temporary project, write records, then compare the
 * raw file text or pass it through jq, which has to be installed, to prove that it parses. The
 * trace state is shared by the whole process, so the fixture closes it after each test; the
 * session id outlives that close.
 */
#include "libqvutil/qv_trace.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::ScopedCwd;
using qv::testing::StderrCapture;
using qv::testing::TempProject;

class TraceTest : public ::testing::Test {
protected:
    // Runs even after a failed ASSERT, so the next test doesn't inherit an open file or old ring
    // lines.
    void TearDown() override { qv_trace_close(); }

    std::string dump(int n) {
        StderrCapture err;
        qv_trace_dump(n);
        return err.text();
    }
    // Every line of a trace file read by a real JSON parser: one compact
    // object per line.
    static std::string parsed_lines(const std::string& path) {
        qv::ExitStatus status;
        auto out = qv::command_output({"jq", "-c", ".", path}, &status);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(out && status.code() == 0) << "jq rejected " << path;
        return out.value_or("");
    }

    TempProject project_;
};

TEST_F(TraceTest, SilentWhileNoTraceIsOpen) {
    qv_trace_close();
    qv_trace_checkpoint(qv_checkpoint::api_request, "k", "v");
    qv_trace_tool(qv_checkpoint::tool_use_add, "t", "Bash", "{}");
    qv_trace_api_error("e", "c");
    // Bare markers show that the three calls left nothing in the ring either.
    EXPECT_EQ(dump(20), "\n=== RECENT TRACE ENTRIES ===\n=== END TRACE ===\n\n");
}

TEST_F(TraceTest, OpensBySessionIdUnderTheProjectAndSwitchesFiles) {
    // qv_trace_open builds its path from the working directory, so this must come before it for
    // the files to land in the temporary project.
    ScopedCwd cwd(project_.path());
    ASSERT_EQ(qv_trace_open("s1"), 0);
    EXPECT_EQ(qv_trace_session(), "s1");
    qv_trace_checkpoint(qv_checkpoint::api_request, "model", "m1");
    // Opened while s1 is still open: each file must end up with just the record written after its
    // own open.
    ASSERT_EQ(qv_trace_open("s2"), 0);
    qv_trace_checkpoint(qv_checkpoint::api_response, "status", "200");
    qv_trace_close();
    EXPECT_EQ(qv_trace_session(), "s2");  // closing keeps the id

    std::string first = project_.read(".quelvane/traces/s1.jsonl");
    std::string second = project_.read(".quelvane/traces/s2.jsonl");
    // regex_match has to cover the whole text, so a second record in the file would fail the test.
    EXPECT_TRUE(std::regex_match(first, std::regex(R"re(\{"ts":"\d\d:\d\d:\d\d\.\d{3}","cp":"API_REQUEST","model":"m1"\}\n)re")));
    EXPECT_TRUE(std::regex_match(second, std::regex(R"re(\{"ts":"[0-9:.]{12}","cp":"API_RESPONSE","status":"200"\}\n)re")));

    StderrCapture err;
    EXPECT_EQ(qv_trace_open_path(project_ / "missing/dir/t.jsonl"), -1);
    EXPECT_NE(err.text().find("WARN : trace: failed to open " + (project_ / "missing/dir/t.jsonl")), std::string::npos);
    qv_trace_checkpoint(qv_checkpoint::api_request, "k", "v");  // tracing is off again
    EXPECT_EQ(qv_trace_open(""), -1);
}

TEST_F(TraceTest, RecordsAreEscapedOneLineJson) {
    std::string path = project_ / "t.jsonl";
    ASSERT_EQ(qv_trace_open_path(path), 0);
    qv_trace_checkpoint(qv_checkpoint::netstring_parse, "we\"ird", "a\\b\nc");
    // Without a key no line is written, so the expected text goes straight on to the record named
    // "empty".
    qv_trace_checkpoint(qv_checkpoint::netstring_build, std::nullopt, "skipped");
    qv_trace_checkpoint(qv_checkpoint::netstring_build, "empty", std::nullopt);
    // The lengths count raw bytes: the name is 5 although its line feed is escaped to two
    // characters, and the input is 7 although its quotes grow.
    qv_trace_tool(qv_checkpoint::tool_use_add, "id\"1", "Ba\nsh", "{\"a\":1}");
    qv_trace_tool(qv_checkpoint::tool_use_add, std::nullopt, std::nullopt, std::nullopt);
    qv_trace_api_error("bad \"gateway\"", std::nullopt);
    // The stamps change from run to run; with them removed the rest can be compared exactly.
    std::string lines = std::regex_replace(parsed_lines(path), std::regex(R"re("ts":"[^"]*",)re"), "");
    EXPECT_EQ(lines,
              "{\"cp\":\"NETSTRING_PARSE\",\"we\\\"ird\":\"a\\\\b\\nc\"}\n"
              "{\"cp\":\"NETSTRING_BUILD\",\"empty\":\"\"}\n"
              "{\"cp\":\"TOOL_USE_ADD\",\"tool_id\":\"id\\\"1\",\"tool_name\":\"Ba\\nsh\",\"name_len\":5,"
              "\"input_len\":7,\"input_preview\":\"{\\\"a\\\":1}\"}\n"
              "{\"cp\":\"TOOL_USE_ADD\",\"tool_id\":\"\",\"tool_name\":\"\",\"name_len\":0,\"input_len\":0,"
              "\"input_preview\":\"\"}\n"
              "{\"cp\":\"API_ERROR\",\"error\":\"bad \\\"gateway\\\"\",\"context\":\"\"}\n");
}

TEST_F(TraceTest, PreviewIsCutAtWholeEscapesAndCharacters) {
    std::string path = project_ / "t.jsonl";
    ASSERT_EQ(qv_trace_open_path(path), 0);
    const struct {
        std::string input;
        std::string preview;
    } cases[] = {
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(300, 'a'), std::string(200, 'a') + "..."},
        {std::string(199, 'a') + "\"b", std::string(199, 'a') + "..."},        // \" would straddle byte 200
        {std::string(198, 'a') + "\x01" + "b", std::string(198, 'a')},         // \u0001 would too
        {std::string(199, 'a') + "\xe2\x82\xac" + "b", std::string(199, 'a') + "..."},  // so would the euro sign
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.size());
        qv_trace_tool(qv_checkpoint::api_response, "t", "Write", c.input);
    }
    std::string text = project_.read("t.jsonl");
    auto lines = qv::split(text, '\n');
    // The last record ends in a line feed, so the split yields one empty piece after it.
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        // The closing quote and brace are part of the search, so a preview that ran on too long
        // would not match.
        EXPECT_NE(lines[i].find(qv::strprintf("\"input_len\":%zu,\"input_preview\":\"%s\"}", cases[i].input.size(),
                                              cases[i].preview.c_str())),
                  std::string::npos);
    }
    // Called for the check inside it; the returned text isn't needed.
    parsed_lines(path);
}

TEST_F(TraceTest, OverlongRecordsStayWithinTheLineAndValid) {
    std::string path = project_ / "t.jsonl";
    ASSERT_EQ(qv_trace_open_path(path), 0);
    // Each quote doubles when escaped, so 9000 become 18000 bytes; a cut between a backslash and
    // its quote would break the JSON, which jq would reject.
    qv_trace_checkpoint(qv_checkpoint::api_request, std::string(5000, 'k'), std::string(9000, '"'));
    qv_trace_api_error(std::string(5000, '\n'), std::string(5000, 'c'));
    qv_trace_tool(qv_checkpoint::api_request, std::string(5000, 'i'), std::string(5000, 'n'), "x");
    for (const std::string& line : qv::split(project_.read("t.jsonl"), '\n')) {
        EXPECT_LE(line.size(), QV_TRACE_LINE_MAX);
    }
    std::string parsed = parsed_lines(path);
    EXPECT_EQ(std::count(parsed.begin(), parsed.end(), '\n'), 3);
}

TEST_F(TraceTest, OneCharacterToolNameIsWrittenThenWarned) {
    ASSERT_EQ(qv_trace_open_path(project_ / "t.jsonl"), 0);
    StderrCapture err;
    qv_trace_tool(qv_checkpoint::conv_load, "t", "B", "{}");
    // Readable while the trace is still open because emit flushes each record.
    EXPECT_NE(project_.read("t.jsonl").find("\"tool_name\":\"B\",\"name_len\":1"), std::string::npos);
    EXPECT_TRUE(std::regex_search(
        err.text(), std::regex(R"re(\] WARN : trace: tool_name suspiciously short at CONV_LOAD: 'B' \(len=1\)\n)re")));
}

TEST_F(TraceTest, RingKeepsTheLastHundredOldestFirst) {
    ASSERT_EQ(qv_trace_open_path(project_ / "t.jsonl"), 0);
    // Records 101 to 150 overwrite 1 to 50, which leaves 51 to 150 in the ring.
    for (int i = 1; i <= 150; ++i) qv_trace_checkpoint(qv_checkpoint::api_request, "n", std::to_string(i));
    auto numbers = [&](int n) {
        std::vector<int> seen;
        std::string text = dump(n);
        // The pattern contains a parenthesis followed by a quote, which would end a raw string
        // that had no delimiter of its own.
        std::regex re(R"re("n":"(\d+)")re");
        // The iterator refers to text and re instead of copying them, so both must be named
        // variables that outlive the loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
            seen.push_back(std::stoi((*it)[1]));
        }
        return seen;
    };
    auto range = [](int from, int to) {
        std::vector<int> v;
        for (int i = from; i <= to; ++i) v.push_back(i);
        return v;
    };
    EXPECT_EQ(numbers(100), range(51, 150));
    // 0 and 101 both lie outside the range and fall back to 20 lines, 131 to 150.
    EXPECT_EQ(numbers(0), range(131, 150));
    EXPECT_EQ(numbers(101), range(131, 150));
    EXPECT_EQ(numbers(3), range(148, 150));
    qv_trace_close();
    EXPECT_EQ(dump(100), "\n=== RECENT TRACE ENTRIES ===\n=== END TRACE ===\n\n");
}

}  // namespace
