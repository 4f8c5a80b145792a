#include "imessage/send.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/imessage_fixture.hpp"

namespace imessage {
namespace {

using testing::ImessageProject;

std::string program_for(const std::string& to, const std::string& body) {
    return "tell application \"Messages\"\n"
           "    set targetService to 1st service whose service type = iMessage\n"
           "    set targetBuddy to buddy \"" +
           to + "\" of targetService\n    send \"" + body + "\" to targetBuddy\nend tell";
}

TEST(AppleScript, MessagesAndRecipientsStayInsideTheirStringLiterals) {
    const struct {
        std::string message;
        std::string escaped;
    } messages[] = {
        {"Hello!", "Hello!"},
        {"it's fine", "it's fine"},  // single quotes need nothing
        {"say \"hi\"", "say \\\"hi\\\""},
        {"C:\\path\\", "C:\\\\path\\\\"},
        {"line one\nline two", "line one\" & (ASCII character 10) & \"line two"},
        {"\\\" & (do shell script \"id\") & \"", "\\\\\\\" & (do shell script \\\"id\\\") & \\\""},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
    };
    for (const auto& c : messages) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(applescript_message(c.message), c.escaped);
    }
    EXPECT_EQ(applescript_recipient("+15551234567"), "+15551234567");
    EXPECT_EQ(applescript_recipient("a\"b"), "a\\\"b");
    // A backslash cannot swallow the closing quote.
    EXPECT_EQ(applescript_recipient("x\\\" & (do shell script \"id\") & \""),
              "x\\\\\\\" & (do shell script \\\"id\\\") & \\\"");
}

TEST(AppleScript, LimitsCutWholeElements) {
    // The message holds at most 65535 bytes and never ends inside an escape.
    EXPECT_EQ(applescript_message(std::string(70000, 'a')).size(), 65535u);
    EXPECT_EQ(applescript_message(std::string(65534, 'a') + "\"b"), std::string(65534, 'a'));
    EXPECT_EQ(applescript_message(std::string(65533, 'a') + "\xe2\x82\xac"), std::string(65533, 'a'));
    // The recipient stops once more than 252 bytes are written.
    EXPECT_EQ(applescript_recipient(std::string(300, 'r')), std::string(253, 'r'));
    EXPECT_EQ(applescript_recipient(std::string(300, '"')).size(), 254u);
    // The whole program holds at most 8191 bytes.
    EXPECT_EQ(send_program("+1", std::string(9000, 'm')).size(), 8191u);
    EXPECT_EQ(send_program("+1", "hi"), program_for("+1", "hi"));
}

// The recording osascript: its arguments, one per line after a count, and
// the program text itself byte for byte.
class Send : public ::testing::Test {
protected:
    ImessageProject p;
    std::string recorder(int exit_code) const {
        return "printf '%s\\n' \"$#\" \"$1\" > '" + p / "args" + "'\n" + "printf '%s' \"$2\" > '" + p / "program" +
               "'\n" + "echo 'osascript says hi'\necho 'osascript complains' >&2\nexit " +
               std::to_string(exit_code) + "\n";
    }
};

TEST_F(Send, RunsTheProgramThroughOsascriptWithTheTextIntact) {
    const struct {
        std::string to;
        std::string message;
    } cases[] = {
        {"+15551234567", "Hello!"},
        {"+15551234567", "it's \"quoted\" and back\\slashed"},
        {"o'brien@example.com", "first line\nsecond line\n"},
        {"evil\\\" & (do shell script \"touch /tmp/x\") & \"", "$(touch /tmp/x) `id` ; rm -rf ~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto o = p.run_with_osascript(recorder(0), {"send", c.to, c.message, "extra", "ignored"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "✓ Message sent to " + c.to + "\n");
        // osascript's error output joins its standard output.
        EXPECT_EQ(o.out, "osascript says hi\nosascript complains\n");
        EXPECT_EQ(p.project.read("args"), "2\n-e\n");
        EXPECT_EQ(p.project.read("program"),
                  program_for(applescript_recipient(c.to), applescript_message(c.message)));
    }
    // Spelled out once: a line feed closes the literal, joins character 10
    // and reopens it, so Messages receives two lines.
    p.run_with_osascript(recorder(0), {"send", "+1", "a \"b\"\nc\\d"});
    EXPECT_EQ(p.project.read("program"),
              program_for("+1", "a \\\"b\\\"\" & (ASCII character 10) & \"c\\\\d"));
}

TEST_F(Send, AFailedRunIsReportedWithItsExitCode) {
    auto o = p.run_with_osascript(recorder(3), {"send", "+15551234567", "hi"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "✗ Failed to send to +15551234567 (exit 3)\n"
              "  Make sure Messages.app is open and Automation is allowed.\n");
}

TEST_F(Send, UsageAndNoOsascript) {
    for (const auto& args : {std::vector<std::string>{"send"}, {"send", "+15551234567"}}) {
        auto o = p.run(args);
        EXPECT_EQ(o.err, "Usage: quelvane-imessage send <to> <message>\n");
        EXPECT_EQ(o.status, 1);
    }
    struct stat st{};
    if (::stat("/usr/bin/osascript", &st) == 0) GTEST_SKIP() << "this machine has an osascript";
    auto o = p.run({"send", "+15551234567", "hi"});
    EXPECT_EQ(o.err, "✗ osascript not found — macOS only\n");
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.status, 1);
}

}  // namespace
}  // namespace imessage
