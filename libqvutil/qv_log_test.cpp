/*
 * Checks the log through its public calls: level filtering, names, located heads, switching
 * between files and standard error, and the level taken from the configuration. The fixture resets
 * log and configuration around each test, because both are process-wide and outlive it. Lines on
 * standard error are caught by a StderrCapture, lines in files are read back from a temporary
 * project, and whole outputs are matched as regular expressions since the time stamp changes from
 * run to run.
 */
#include "libqvutil/qv_log.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "libqvutil/qv_config.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::ScopedCwd;
using qv::testing::ScopedEnv;
using qv::testing::StderrCapture;
using qv::testing::TempProject;

// Every test starts and ends with the state a program starts with.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    void TearDown() override { reset(); }
    static void reset() {
        // A file left open by a failed test would swallow the lines the next test expects on
        // standard error.
        qv_log_close();
        qv_log_set_level(qv_log_level::info);
        qv_config_free();
    }
};

// Checks the shape of the stamp and the blank after it, not the time itself.
const char* const kStamp = R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )";

// regex_match must cover the whole text, so an extra line, such as a message that should have been
// filtered, fails the check too.
void expect_lines(const std::string& text, const std::string& pattern) {
    EXPECT_TRUE(std::regex_match(text, std::regex(pattern))) << "got: " << text;
}

TEST_F(LogTest, PlainLinesPassTheLevelFilter) {
    StderrCapture err;
    qv_log_write(qv_log_level::debug, "hidden %d", 1);
    qv_log_write(qv_log_level::info, "shown %s", "here");
    qv_log_write(qv_log_level::warn, "careful");
    qv_log_write(qv_log_level::error, "broken");
    // The four-letter names are padded to five characters, hence the blank before their colon. The
    // debug line is absent because its level 3 is above the initial 2.
    expect_lines(err.text(), std::string(kStamp) + "INFO : shown here\n" + kStamp + "WARN : careful\n" +
                                 kStamp + "ERROR: broken\n");
}

TEST_F(LogTest, TraceLetsEverythingThroughAndErrorOnlyErrors) {
    StderrCapture err;
    // A new level counts from the next call on: debug passes at trace (3 <= 4), then warn is
    // dropped at error (1 > 0).
    qv_log_set_level(qv_log_level::trace);
    qv_log_write(qv_log_level::trace, "t");
    qv_log_write(qv_log_level::debug, "d");
    qv_log_set_level(qv_log_level::error);
    qv_log_write(qv_log_level::warn, "w");
    qv_log_write(qv_log_level::error, "e");
    expect_lines(err.text(),
                 std::string(kStamp) + "TRACE: t\n" + kStamp + "DEBUG: d\n" + kStamp + "ERROR: e\n");
}

TEST_F(LogTest, LevelsAndNames) {
    qv_log_set_level(3u);
    EXPECT_EQ(qv_log_get_level(), qv_log_level::debug);
    qv_log_set_level(7u);  // out of range: ignored
    EXPECT_EQ(qv_log_get_level(), qv_log_level::debug);
    static const char* const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE", "?????", "?????"};
    for (unsigned i = 0; i < 7; ++i) EXPECT_STREQ(qv_log_level_name(i), names[i]) << i;
}

TEST_F(LogTest, LocatedLinesNameTheFileBaseName) {
    static const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"/src/libqvutil/qv_config.cpp", "qv_config.cpp"},
        {"/src/dir\\win\\name.cpp", "name.cpp"},  // backslash after the slash wins
        {"C:\\src\\dir/last.cpp", "last.cpp"},    // slash after the backslash wins
        {"plain.cpp", "plain.cpp"},
        {nullptr, "?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        StderrCapture err;
        qv_log_write_at(qv_log_level::warn, c.file, 42, "x=%d", 5);
        // The shown name becomes part of a pattern, so its '.' and '?' are escaped first;
        // "plain.cpp" turns into "plain\.cpp".
        expect_lines(err.text(), std::string(kStamp) + "WARN  \\[" +
                                     std::regex_replace(c.shown, std::regex(R"([.?])"), R"(\$&)") +
                                     ":42\\]: x=5\n");
    }
    StderrCapture err;
    QV_LOG_DEBUG("not at info level");
    QV_LOG_INFO("from the macro");
    // The macro passes its own line number, so the pattern asks only for digits and the test
    // survives edits above it.
    expect_lines(err.text(),
                 std::string(kStamp) + R"(INFO  \[qv_log_test\.cpp:\d+\]: from the macro)" + "\n");
}

TEST_F(LogTest, LogFileReceivesLinesAtOnceAndCanBeSwitched) {
    TempProject p;
    std::string first = p / "first.log", second = p / "second.log";
    ASSERT_EQ(qv_log_open(first), 0);
    EXPECT_EQ(qv_log_path(), first);
    qv_log_write(qv_log_level::info, "one");
    // Visible to a reader before anything is closed.
    expect_lines(p.read("first.log"),
                 std::string(R"(\n# Log session started: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d\n)") + kStamp +
                     "INFO : one\n");

    ASSERT_EQ(qv_log_open(second), 0);  // closes the first
    qv_log_write(qv_log_level::info, "two");
    EXPECT_EQ(p.read("first.log").find("two"), std::string::npos);
    EXPECT_NE(p.read("second.log").find("INFO : two\n"), std::string::npos);

    // Appending: a reopened file keeps what it had.
    ASSERT_EQ(qv_log_open(first), 0);
    qv_log_write(qv_log_level::info, "three");
    std::string text = p.read("first.log");
    EXPECT_LT(text.find("one"), text.find("three"));

    StderrCapture err;
    EXPECT_EQ(qv_log_open(std::nullopt), 0);
    EXPECT_EQ(qv_log_path(), std::nullopt);
    qv_log_write(qv_log_level::info, "back");
    EXPECT_NE(err.text().find("INFO : back\n"), std::string::npos);
    EXPECT_EQ(p.read("first.log").find("back"), std::string::npos);
}

TEST_F(LogTest, FailedOpenLeavesStandardError) {
    TempProject p;
    ASSERT_EQ(qv_log_open(p / "a.log"), 0);
    // Append mode creates a missing file but no missing folders, so this open fails after a.log
    // has already been closed.
    EXPECT_EQ(qv_log_open(p / "missing/dir/b.log"), -1);
    EXPECT_EQ(qv_log_path(), std::nullopt);
    StderrCapture err;
    qv_log_write(qv_log_level::error, "after");
    EXPECT_NE(err.text().find("ERROR: after\n"), std::string::npos);
    EXPECT_EQ(p.read("a.log").find("after"), std::string::npos);

    qv_log_close();
    EXPECT_EQ(qv_log_path(), std::nullopt);
}

TEST_F(LogTest, InitTakesTheLevelFromTheConfiguration) {
    TempProject p;
    // With HOME and the working directory on fresh folders, files in the real ones cannot affect
    // the outcome.
    ScopedEnv home("HOME", p.mkdir("home"));
    ScopedCwd cwd(p.mkdir("work"));
    static const struct {
        const char* value;
        qv_log_level level;
    } cases[] = {
        {"ERROR", qv_log_level::error}, {"0", qv_log_level::error},     {"WARN", qv_log_level::warn},
        {"1", qv_log_level::warn},      {"INFO", qv_log_level::info},   {"2", qv_log_level::info},
        {"DEBUG", qv_log_level::debug}, {"3", qv_log_level::debug},     {"TRACE", qv_log_level::trace},
        {"4", qv_log_level::trace},     {"warn", qv_log_level::info},   {"5", qv_log_level::info},
        {"", qv_log_level::info},       {"DEBUG ", qv_log_level::info},
    };
    // The last four rows pin the exact match: lower case, a number past 4, an empty value and a
    // trailing blank all end at info.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Starts from a level other than the expected one, so an init call that left the level
        // alone would fail: rows expecting info start at error, the others at info.
        qv_log_set_level(c.level == qv_log_level::info ? qv_log_level::error : qv_log_level::info);
        p.write("conf/quelvane-env.txt", std::string("LOG_LEVEL=") + c.value + "\n");
        qv_config_set("MODEL", "set in memory");
        qv_log_init(p / "conf");
        EXPECT_EQ(qv_log_get_level(), c.level);
        EXPECT_EQ(qv_config_get("MODEL"), "medium");  // the store was rebuilt
    }
    // Without a LOG_LEVEL line the built-in "INFO" applies.
    p.write("conf/quelvane-env.txt", "MODEL=x\n");
    // Starting at trace proves that the info level found below was set by the init call.
    qv_log_set_level(qv_log_level::trace);
    // Catches whatever is logged while the level is still trace, keeping it out of the test's
    // output.
    StderrCapture quiet;
    qv_log_init(p / "conf");
    EXPECT_EQ(qv_log_get_level(), qv_log_level::info);
}

}  // namespace
