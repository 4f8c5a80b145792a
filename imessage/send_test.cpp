// send with a recording osascript at /usr/bin/osascript (in a private mount
// namespace) against a real chat.db: the program text never changes, the
// recipient and the text arrive as arguments byte for byte (invalid UTF-8
// replaced), and "sent" is said only once chat.db holds the outgoing row.
#include "imessage/send.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "testing/chat_db.hpp"
#include "testing/imessage_fixture.hpp"
#include "testing/wait.hpp"

namespace imessage {
namespace {

using testing::ImessageProject;

constexpr char kFffd[] = "\xef\xbf\xbd";

const std::string kProgram =
    "on run argv\n"
    "    tell application \"Messages\"\n"
    "        set targetService to 1st service whose service type = iMessage\n"
    "        set targetBuddy to buddy (item 1 of argv) of targetService\n"
    "        send (item 2 of argv) to targetBuddy\n"
    "    end tell\n"
    "end run\n";

class Send : public ::testing::Test {
  protected:
    ImessageProject p;
    qv::testing::ChatDb db{p / "chat.db"};
    void SetUp() override { p.configure({{"IMSG_DB_PATH", p / "chat.db"}}); }

    // The recording osascript: the program (its -e lines), what follows it,
    // the recipient and the text, each in a file. When the file "store"
    // exists it stores the outgoing message in chat.db as Messages would (in
    // attributedBody alone when "body.hex" holds one).
    std::string recorder(int exit_code = 0) const {
        std::string d = p.path();
        return "prog=''\n"
               "while [ \"$1\" = -e ]; do prog=\"$prog$2\n\"; shift 2; done\n"
               "printf '%s' \"$prog\" > '" +
               d +
               "/program'\n"
               "printf '%s\\n' \"$#\" \"$1\" > '" +
               d +
               "/args'\n"
               "shift\n"
               "printf '%s' \"$1\" > '" +
               d +
               "/to'\n"
               "printf '%s' \"$2\" > '" +
               d +
               "/text'\n"
               "hex() { printf '%s' \"$1\" | od -An -v -tx1 | tr -d ' \\n'; }\n"
               "if [ -e '" +
               d +
               "/store' ]; then\n"
               "  value=\"CAST(X'$(hex \"$2\")' AS TEXT), NULL\"\n"
               "  [ -e '" +
               d + "/body.hex' ] && value=\"NULL, X'$(cat '" + d +
               "/body.hex')'\"\n"
               "  printf \"INSERT INTO handle (id) VALUES (CAST(X'%s' AS TEXT)); INSERT INTO message (guid, "
               "text, "
               "attributedBody, handle_id, is_from_me) VALUES ('sent-' || random(), %s, last_insert_rowid(), "
               "1);\" "
               "\"$(hex \"$1\")\" \"$value\" | sqlite3 -cmd '.timeout 5000' '" +
               db.path() +
               "' || exit 3\n"
               "fi\n"
               "echo 'osascript says hi'\necho 'osascript complains' >&2\n"
               "exit " +
               std::to_string(exit_code) + "\n";
    }
};

TEST_F(Send, TheProgramIsFixedAndTheTextArrivesWhole) {
    p.project.write("store", "");
    const struct {
        std::string to, message;
        std::string to_arrives, message_arrives;
    } cases[] = {
        {"+15551234567", "Hello!", "+15551234567", "Hello!"},
        {"+15551234567", "it's \"quoted\" and back\\slashed \\\"", "+15551234567",
         "it's \"quoted\" and back\\slashed \\\""},
        {"o'brien@example.com", "first line\nsecond line\n", "o'brien@example.com",
         "first line\nsecond line\n"},
        {"-e", "$(touch /tmp/x) `id` ; rm -rf ~ --", "-e", "$(touch /tmp/x) `id` ; rm -rf ~ --"},
        // A stray lead byte before a quote: replaced, and the quote stays text.
        {"x\xc3\"y", "x\xc3\" & (do shell script \xc3\"id\") & \xc3\"", std::string("x") + kFffd + "\"y",
         std::string("x") + kFffd + "\" & (do shell script " + kFffd + "\"id\") & " + kFffd + "\""},
        {"+15550001111", std::string(65536, 'm'), "+15550001111", std::string(65536, 'm')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 40));
        auto o = p.run_with_osascript(recorder(), {"send", c.to, c.message, "extra", "ignored"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "✓ Message sent to " + c.to + "\n");
        // osascript's error output joins its standard output.
        EXPECT_EQ(o.out, "osascript says hi\nosascript complains\n");
        EXPECT_EQ(p.project.read("program"), kProgram);
        EXPECT_EQ(p.project.read("args"), "3\n--\n");
        EXPECT_EQ(p.project.read("to"), c.to_arrives);
        EXPECT_EQ(p.project.read("text"), c.message_arrives);
    }
    EXPECT_EQ(send_command("+1", "hi"), send_command("+1", "hi"));
}

TEST_F(Send, SentOnlyWhenChatDbHoldsTheOutgoingMessage) {
    // Messages keeps the sent text in attributedBody alone: still confirmed.
    std::string body = qv::testing::typedstream_body("archived \xf0\x9f\x98\x80");
    p.project.write("store", "");
    p.project.write("body.hex", qv::testing::sql_blob(body).substr(2, body.size() * 2));
    auto archived = p.run_with_osascript(recorder(), {"send", "+15551234567", "archived \xf0\x9f\x98\x80"});
    EXPECT_EQ(archived.err, "✓ Message sent to +15551234567\n");
    EXPECT_EQ(archived.status, 0);

    // An older outgoing row with the same text does not count; nor does a
    // new one to someone else.
    std::int64_t other = db.add_handle("+15559999999");
    db.add_message({.text = "again", .handle = other, .from_me = true});
    std::filesystem::remove(p / "store");
    std::filesystem::remove(p / "body.hex");
    auto start = std::chrono::steady_clock::now();
    auto o = p.run_with_osascript(recorder(), {"send", "+15559999999", "again"});
    EXPECT_EQ(o.err, "● Message to +15559999999 handed to Messages, not yet confirmed\n");
    EXPECT_EQ(o.status, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));  // it looked for a while

    // Without a chat.db there is nothing to confirm with.
    p.configure({{"IMSG_DB_PATH", p / "missing.db"}});
    auto no_db = p.run_with_osascript(recorder(), {"send", "+1", "hi"});
    EXPECT_EQ(no_db.err, "● Message to +1 handed to Messages, not yet confirmed\n");
    EXPECT_EQ(no_db.status, 0);
}

TEST_F(Send, AFailedOrHungOsascriptIsReported) {
    auto o = p.run_with_osascript(recorder(3), {"send", "+15551234567", "hi"});
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err,
              "✗ Failed to send to +15551234567 (exit 3)\n"
              "  Make sure Messages.app is open and Automation is allowed.\n");

    // A hung osascript, and what it started, are stopped after 10 s.
    auto hung =
        p.run_with_osascript("sleep 600 & echo $! > '" + p / "child" + "'\nwait\n", {"send", "+1", "hi"});
    EXPECT_EQ(hung.status, 1);
    EXPECT_EQ(hung.err,
              "✗ Failed to send to +1 (osascript gave no answer within 10 s and was stopped)\n"
              "  Make sure Messages.app is open and Automation is allowed.\n");
    int child = std::stoi(p.project.read("child"));
    EXPECT_TRUE(qv::testing::wait_until([&] { return qv::testing::process_gone(child); }));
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
