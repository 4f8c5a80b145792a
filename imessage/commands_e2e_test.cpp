// The built program against a real chat.db read by the real sqlite3.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "testing/chat_db.hpp"
#include "testing/imessage_fixture.hpp"
#include "testing/wait.hpp"

namespace imessage {
namespace {

using qv::testing::apple_time;
using qv::testing::ChatDb;
using testing::ImessageProject;

// The version tests, the help head and the status output all compare with this string, so it has
// to equal what the program prints for itself, byte for byte.
const std::string kVersion = "2026-02-14-0656";

// Counts bytes, not display cells, so it serves only for ASCII cells; text already at the width
// comes back whole, as the table does not cut long cells. pad("SMS", 10) adds seven spaces.
std::string pad(const std::string& text, std::size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// Help goes to standard error even when asked for, and standard output stays empty. The same text
// follows a missing or unknown command, where only the exit status changes, from 0 to 1.
TEST(Dispatch, VersionHelpUsageAndUnknownCommands) {
    ImessageProject p;
    auto version = p.run({"--version"});
    EXPECT_EQ(version.out, "quelvane-imessage " + kVersion + "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(p.run({"-v"}).out, version.out);

    auto help = p.run({"--help"});
    EXPECT_EQ(help.out, "");
    EXPECT_EQ(help.status, 0);
    // Later checks compare whole outputs with help.err, so a wrong head ends the test here instead
    // of letting two equally wrong texts agree.
    ASSERT_TRUE(
        help.err.starts_with("quelvane-imessage v" + kVersion + " — iMessage CLI for macOS\n\nUsage:\n"));
    EXPECT_TRUE(help.err.ends_with("  Automation permission for Messages.app (for sending)\n"));
    EXPECT_EQ(p.run({"-h"}).err, help.err);

    auto none = p.run({});
    EXPECT_EQ(none.err, help.err);
    EXPECT_EQ(none.status, 1);

    auto unknown = p.run({"frobnicate"});
    EXPECT_EQ(unknown.err, "Unknown command: frobnicate\n\n" + help.err);
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(p.run({"Status"}).status, 1);  // commands compare exactly
}

// The report goes to standard error alone. A missing osascript does not make the command fail,
// since only sending depends on it; compare the next test, where uncounted messages give status 1.
TEST(Status, ReportsTheDatabaseItsCountsAndTheTools) {
    ImessageProject p;
    ChatDb db(p / "Library/Messages/chat.db");  // the default place under HOME
    std::int64_t h1 = db.add_handle("+15551234567");
    db.add_handle("jane@example.com");
    db.add_chat("chat1", "One");
    db.add_message({.text = "a", .handle = h1});
    // An outgoing message on purpose: the count of 2 shows that status counts both directions, and
    // its row id is the one expected as the maximum.
    std::int64_t last = db.add_message({.text = "b", .handle = h1, .from_me = true});

    auto o = p.run({"status"});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err,
              "quelvane-imessage v" + kVersion + "\n\n" + "  chat.db:     ✓ " + p.path() +
                  "/Library/Messages/chat.db\n" + "  Messages:    2 (max ROWID: " + std::to_string(last) +
                  ")\n" + "  Chats:       1\n" + "  Contacts:    2\n" +
                  "  osascript:   ✗ Not found (sending disabled)\n" + "  sqlite3:     ✓ Available\n\n");
    EXPECT_EQ(o.status, 0);
}

TEST(Status, MissingDatabaseNotADatabaseAndMissingTools) {
    ImessageProject p;
    // The expected error names the path under p.path(), so this also shows that the program's HOME
    // is the project folder and that "~/" is expanded before the path is reported.
    p.configure({{"IMSG_DB_PATH", "~/nowhere/chat.db"}});
    auto missing = p.run({"status"});
    EXPECT_EQ(missing.err, "quelvane-imessage v" + kVersion + "\n\n" + "  chat.db:     ✗ Not found (" +
                               p.path() + "/nowhere/chat.db)\n" +
                               "\n  Ensure Messages.app is set up and grant Full Disk Access\n" +
                               "  to your terminal app in System Preferences → Privacy & Security.\n");
    EXPECT_EQ(missing.status, 1);
    EXPECT_FALSE(p.project.exists("nowhere"));  // nothing was created in its place

    // sqlite3's own reason, and a failure.
    p.project.write("garbage.db", "SQLite format 2? no, just text\n");
    p.configure({{"IMSG_DB_PATH", p / "garbage.db"}});
    auto garbage = p.run({"status"});
    // The file exists, so the chat.db line still has its tick; the failure appears only when the
    // first count is tried, and the Chats and Contacts lines are then left out.
    EXPECT_TRUE(garbage.err.ends_with("  chat.db:     ✓ " + p / "garbage.db" +
                                      "\n"
                                      "  Messages:    ✗ file is not a database (26)\n"
                                      "  osascript:   ✗ Not found (sending disabled)\n"
                                      "  sqlite3:     ✓ Available\n\n"))
        << garbage.err;
    EXPECT_EQ(garbage.status, 1);

    // With osascript present and sqlite3 gone, nothing can be counted.
    ChatDb db(p / "chat.db");
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}});
    // Turns both tools round from the cases above: osascript is there and sqlite3 is not. Status 1
    // comes from the counts that cannot be read, although the database itself is a good one.
    auto tools = p.run_with_osascript("exit 0\n", {"status"}, /*hide_sqlite=*/true);
    EXPECT_TRUE(
        tools.err.ends_with("  Messages:    ✗ sqlite3 not found\n"
                            "  osascript:   ✓ Available (sending enabled)\n"
                            "  sqlite3:     ✗ Not found\n"))
        << tools.err;
    EXPECT_EQ(tools.status, 1);
}

// What keeps a command from reading chat.db reaches the user in sqlite3's
// words, and the command fails: a database it may not open (as on a Mac
// without Full Disk Access, with the hint), one that another process holds
// locked, and a sqlite3 that never answers (stopped after 10 s).
TEST(ReadErrors, ReachTheUserAndFailTheCommand) {
    ImessageProject p;
    ChatDb db(p / "db/chat.db");
    // In WAL mode a writer does not keep readers out. With a rollback journal an exclusive lock
    // does, and the "locked" case below needs that.
    db.use_rollback_journal();
    db.add_chat("chat1", "One");
    p.configure({{"IMSG_DB_PATH", p / "db/chat.db"}});
    const std::string hint =
        "  Grant Full Disk Access to your terminal app in System Preferences → Privacy & Security.\n";
    // Runs the three reading commands against one fault. chats and history must print exactly the
    // reason and nothing on standard output, while status puts the same reason in its Messages
    // line. extra is what follows the reason, such as a hint, or empty.
    auto check = [&](const std::string& why, const std::string& extra) {
        for (const auto& args : {std::vector<std::string>{"chats"}, {"history", "chat1"}}) {
            SCOPED_TRACE(args[0]);
            auto o = p.run(args);
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "✗ Cannot read chat.db: " + why + "\n" + extra);
            EXPECT_EQ(o.status, 1);
        }
        auto status = p.run({"status"});
        // The expected text runs from the Messages line straight into osascript, so it also proves
        // that no Chats or Contacts line comes between them after a failed count.
        EXPECT_NE(status.err.find("  Messages:    ✗ " + why + "\n" + extra + "  osascript:"),
                  std::string::npos)
            << status.err;
        EXPECT_EQ(status.status, 1);
    };
    {
        SCOPED_TRACE("locked");
        // The lock lasts as long as this object, so check has to run inside the same block. p is
        // free to be read again once the block ends.
        qv::testing::DbLock lock(db.path(), "UPDATE chat SET display_name = 'Two';");
        check("database is locked (5)", "");
    }
    {
        SCOPED_TRACE("no access");
        // A project of its own, because the ownership and mode changes below would spoil p for the
        // case that follows.
        ImessageProject q;
        ChatDb closed(q / "chat.db");
        q.configure({{"IMSG_DB_PATH", q / "chat.db"}});
        qv::testing::give_to_unprivileged(q.path());
        // File modes do not stop root. When the tests run as root, the program has to run as
        // another user, or mode 0 would not keep it out and the case would show nothing.
        q.unprivileged = ::geteuid() == 0;
        // Mode 0 forbids opening the file but not stat(), which needs permission on the folders
        // only. The file is therefore still found, and the expected error is sqlite3's and not
        // "chat.db not found".
        ASSERT_EQ(::chmod(closed.path().c_str(), 0), 0);
        auto o = q.run({"chats"});
        EXPECT_EQ(o.err, "✗ Cannot read chat.db: unable to open database \"" + closed.path() +
                             "\": unable to open database file\n" + hint);
        EXPECT_EQ(o.status, 1);
    }
    {
        SCOPED_TRACE("hung sqlite3");
        p.project.write("hung/sqlite3", "#!/bin/sh\nsleep 600 & echo $! > '" + p / "child" + "'\nwait\n",
                        0755);
        // The folder goes in front of the present PATH, so the lookup meets the hung sqlite3 first
        // while sh and sleep are still found. The fixed list covers a test run without any PATH.
        const char* path = std::getenv("PATH");
        p.env["PATH"] = p / "hung" + ":" + (path ? path : "/usr/bin:/bin");
        auto o = p.run({"chats"});
        EXPECT_EQ(o.err, "✗ Cannot read chat.db: sqlite3 gave no answer within 10 s and was stopped\n");
        EXPECT_EQ(o.status, 1);
        int child = std::stoi(p.project.read("child"));
        // Polls instead of looking once, since the sleep may take a moment to disappear after the
        // program has returned.
        EXPECT_TRUE(qv::testing::wait_until([&] { return qv::testing::process_gone(child); }));
    }
}

class Chats : public ::testing::Test {
  protected:
    // Members are built in the order they are declared, so p must stay above db, whose path is
    // made from it.
    ImessageProject p;
    ChatDb db{p / "db/chat.db"};
    // The path is given with "~/", so each test on this fixture also depends on the expansion with
    // HOME.
    void SetUp() override { p.configure({{"IMSG_DB_PATH", "~/db/chat.db"}}); }
};

// Checks the whole table at once: newest activity first, columns 24, 20 and 10 cells wide with two
// spaces between, and times in UTC. The 28-character identifier and the long name are printed
// whole and push the rest of their row to the right.
TEST_F(Chats, PrintsTheMostRecentChatsAsATable) {
    db.add_chat("+15551234567", std::nullopt, "iMessage", apple_time(1700000000));
    db.add_chat("chat123456789012345678901234", "Family \"Group\" with a long name", "SMS",
                apple_time(1600000000));
    // Columns count display cells: é takes one, 界 and 😀 two.
    db.add_chat("caf\xc3\xa9", "\xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80", "SMS", apple_time(1500000000));
    // Everything that can be absent in one row: it shows as "unknown", "(no name)", ten blanks for
    // the service, and no time at all for a zero date. With that date it also sorts last.
    db.add_chat(std::nullopt, "", std::nullopt, 0);

    auto o = p.run({"chats"});
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 0);
    // The row with é and 界 is padded by hand because pad counts bytes. The identifier fills 4
    // cells with 5 bytes and gets 20 spaces; the name fills 2 + 2 + 1 + 2 = 7 cells with 11 bytes
    // and gets 13.
    EXPECT_EQ(o.out, pad("IDENTIFIER", 24) + "  " + pad("NAME", 20) + "  " + pad("SERVICE", 10) +
                         "  LAST ACTIVITY\n" + "──────────" + std::string(14, ' ') + "  ────" +
                         std::string(16, ' ') + "  ───────" + std::string(3, ' ') + "  ─────────────\n" +
                         pad("+15551234567", 24) + "  " + pad("(no name)", 20) + "  " + pad("iMessage", 10) +
                         "  2023-11-14 22:13\n" +
                         "chat123456789012345678901234  Family \"Group\" with a long name  " +
                         pad("SMS", 10) + "  2020-09-13 12:26\n" + "caf\xc3\xa9" + std::string(20, ' ') +
                         "  " + "\xe4\xb8\x96\xe7\x95\x8c \xf0\x9f\x98\x80" + std::string(13, ' ') + "  " +
                         pad("SMS", 10) + "  2017-07-14 02:40\n" + pad("unknown", 24) + "  " +
                         pad("(no name)", 20) + "  " + pad("", 10) + "\n");

    auto limited = p.run({"chats", "--limit", "5", "ignored", "--limit", "1"});  // the last --limit wins
    EXPECT_EQ(limited.status, 0);
    // Three lines are the heading, the rule and one chat. Had the first --limit of 5 held, all
    // four chats would make six lines.
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 3);
    EXPECT_NE(limited.out.find("+15551234567"), std::string::npos);
}

TEST_F(Chats, NamesAreShownTerminalSafe) {
    db.add_chat("chat\x1b]0;x\x07", "Evil\x1b[2J\rName", "SMS\x07", 0);
    auto o = p.run({"chats"});
    EXPECT_EQ(o.status, 0);
    // Widths are counted after escaping. The identifier becomes 16 characters and gets 8 spaces,
    // the name 17 and gets 3, the service 7 and gets 3; padding the raw text would put the columns
    // out of line.
    EXPECT_NE(o.out.find("chat\\x1b]0;x\\x07" + std::string(8, ' ') + "  Evil\\x1b[2J\\rName" +
                         std::string(3, ' ') + "  SMS\\x07   \n"),
              std::string::npos)
        << o.out;
}

// An empty chat table counts as a failure with status 1, so a script can tell it from a table that
// was printed. A missing file and an unreadable one each have their own message.
TEST_F(Chats, NothingToShowAndLimitsThatAreNoNumber) {
    auto empty = p.run({"chats"});
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, "✗ No chats found\n");
    EXPECT_EQ(empty.status, 1);

    db.add_chat("chat1", "One");
    // The whole value must be a number above zero: "5x" is refused and not read as 5, and nothing
    // is printed on standard output before the refusal.
    for (const char* limit : {"none", "0", "-1", "5x"}) {
        SCOPED_TRACE(limit);
        auto bad = p.run({"chats", "--limit", limit});
        EXPECT_EQ(bad.err, std::string("✗ --limit takes a positive whole number, not: ") + limit + "\n");
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.status, 1);
    }
    EXPECT_EQ(p.run({"history", "chat1", "--limit", "abc"}).err,
              "✗ --limit takes a positive whole number, not: abc\n");

    p.configure({{"IMSG_DB_PATH", p / "missing.db"}});
    auto missing = p.run({"chats"});
    EXPECT_EQ(missing.err, "✗ chat.db not found: " + p / "missing.db" + "\n");
    EXPECT_EQ(missing.status, 1);

    p.project.write("text.db", "not a database");
    p.configure({{"IMSG_DB_PATH", p / "text.db"}});
    auto garbage = p.run({"chats"});
    EXPECT_EQ(garbage.err, "✗ Cannot read chat.db: file is not a database (26)\n");
    EXPECT_EQ(garbage.status, 1);
}

class History : public ::testing::Test {
  protected:
    ImessageProject p;
    ChatDb db{p / "chat.db"};
    std::int64_t handle = 0;
    void SetUp() override {
        p.configure({{"IMSG_DB_PATH", p / "chat.db"}});
        // The quote in the address makes every history query of this fixture pass through the
        // doubling of quotes; a plain address would hide a mistake there.
        handle = db.add_handle("o'brien@example.com");
    }
};

TEST_F(History, PrintsTheNewestMessagesFirstOneLineEach) {
    // The two texts sit on either side of the limit of 120 bytes. A longer text keeps at most 117
    // bytes before "...", and in t121 byte 117 is the first half of é, so the cut falls back to
    // 116.
    std::string t120 = std::string(118, 'x') + "\xc3\xa9";          // 120 bytes: shown whole
    std::string t121 = std::string(116, 'y') + "\xc3\xa9" + "zzz";  // 121 bytes: cut before the é
    db.add_message({.text = "hello there", .handle = handle, .date = apple_time(1700000000)});
    // Each line break character becomes one space, so "\n" gives one and "\r\n" two; quotes and
    // the backslash come through as they are.
    db.add_message({.text = "it's \"me\"\\\nsecond\r\nline",
                    .handle = handle,
                    .date = apple_time(1700000060),
                    .from_me = true,
                    .service = "SMS"});
    db.add_message({.text = t120, .handle = handle, .date = 0, .service = std::nullopt});
    db.add_message({.text = t121,
                    .handle = handle,
                    .date = apple_time(1700000120),
                    .service = "AVeryLongServiceNameIndeed"});
    db.add_message({.text = "to someone else", .handle = db.add_handle("+15550000000")});

    auto o = p.run({"history", "o'brien@example.com"});
    EXPECT_EQ(o.err, "Messages with o'brien@example.com (newest first):\n\n");
    EXPECT_EQ(o.status, 0);
    // The order follows the row id, not the date: the undated message stands second because it was
    // added third. Its empty date and service leave "[ ]", and the long service name is cut to 15
    // characters.
    EXPECT_EQ(o.out, "\x1b[36m← " + std::string(116, 'y') +
                         "...\x1b[0m  \x1b[90m[11-14 22:15 AVeryLongServic]\x1b[0m\n" + "\x1b[36m← " + t120 +
                         "\x1b[0m  \x1b[90m[ ]\x1b[0m\n" +
                         "\x1b[32m→ it's \"me\"\\ second  line\x1b[0m  \x1b[90m[11-14 22:14 SMS]\x1b[0m\n" +
                         "\x1b[36m← hello there\x1b[0m  \x1b[90m[11-14 22:13 iMessage]\x1b[0m\n");

    auto limited = p.run({"history", "o'brien@example.com", "--limit", "2"});
    // The heading line goes to standard error, so standard output holds message lines alone and
    // can be counted directly.
    EXPECT_EQ(std::count(limited.out.begin(), limited.out.end(), '\n'), 2);
}

// Texts kept only in attributedBody are shown; one that does not decode
// shows as "(no text)" (and a debug line); a message in two chats once.
TEST_F(History, TextsFromAttributedBodyAndEachMessageOnce) {
    using qv::testing::typedstream_body;
    std::string archived = typedstream_body("archived \xe7\x95\x8c \xf0\x9f\x98\x80 \xef\xbf\xbc");
    std::string long_text = std::string(200, 'w');
    std::int64_t c1 = db.add_chat("o'brien@example.com", std::nullopt);
    std::int64_t c2 = db.add_chat("group", std::nullopt);
    std::int64_t both = db.add_message({.text = "in two chats", .handle = handle, .chat = c1, .date = 0});
    // add_message takes one chat, so the second membership is inserted by hand. The message now
    // matches by its handle and by the chat of the same name, and must still be printed once.
    db.exec("INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(c2) + ", " +
            std::to_string(both) + ");");
    // The body ends after "arch", in the middle of its text, which must be reported as cut short
    // and not shown as a shorter message.
    std::int64_t broken = db.add_message(
        {.text = std::nullopt, .body = archived.substr(0, archived.find("archived") + 4), .handle = handle});
    db.add_message({.text = std::nullopt, .body = "not a typedstream", .handle = handle});
    db.add_message({.text = std::nullopt, .body = typedstream_body(long_text), .handle = handle});
    db.add_message({.text = "", .body = archived, .handle = handle});

    // The debug level is set here because the reasons checked at the end of the test are debug
    // lines.
    p.project.write(".quelvane/quelvane-env.txt", "IMSG_DB_PATH=" + p / "chat.db" + "\nLOG_LEVEL=DEBUG\n");
    auto o = p.run({"history", "o'brien@example.com"});
    EXPECT_EQ(o.status, 0);
    const std::string tail = "\x1b[0m  \x1b[90m[ iMessage]\x1b[0m\n";
    // Newest first, so the list is the reverse of the order of insertion: the body beside an empty
    // text, the 200 letters cut to 117, the two that give no text, then the message in two chats.
    EXPECT_EQ(o.out, "\x1b[36m← archived \xe7\x95\x8c \xf0\x9f\x98\x80 \xef\xbf\xbc" + tail + "\x1b[36m← " +
                         std::string(117, 'w') + "..." + tail + "\x1b[36m← (no text)" + tail +
                         "\x1b[36m← (no text)" + tail + "\x1b[36m← in two chats" + tail);
    EXPECT_NE(o.err.find("attributedBody of message " + std::to_string(broken) + " gives no text: cut short"),
              std::string::npos)
        << o.err;
    EXPECT_NE(o.err.find("gives no text: not a typedstream"), std::string::npos) << o.err;
}

// A sender's text cannot clear the screen, set the title, ring the bell or
// move the cursor: control characters show escaped, invalid bytes as U+FFFD.
TEST_F(History, OutsideTextIsShownTerminalSafe) {
    // The literal is split before "1m" because a hexadecimal escape takes every hex digit after it
    // and would read \x9b1. The bytes c2 9b are U+009B, a control character that some terminals
    // treat like ESC [.
    db.add_message({.text = "hi\x1b[2J\x1b[H\x1b]0;owned\x07 back\rbell\x07 \xff end \xc2\x9b"
                            "1m",
                    .handle = handle,
                    .date = apple_time(1700000000),
                    .service = "i\x1b[31mMessage"});
    auto o = p.run({"history", "o'brien@example.com"});
    EXPECT_EQ(o.status, 0);
    // The only raw escapes left are the program's own colours. A carriage return becomes a space
    // here, while the chats table shows it as \r.
    EXPECT_EQ(
        o.out,
        "\x1b[36m← hi\\x1b[2J\\x1b[H\\x1b]0;owned\\x07 back bell\\x07 \xef\xbf\xbd end \\u009b1m\x1b[0m  "
        "\x1b[90m[11-14 22:13 i\\x1b[31mMessage]\x1b[0m\n");
}

TEST_F(History, MissingHandleUnknownHandleAndMissingDatabase) {
    auto usage = p.run({"history"});
    EXPECT_EQ(usage.err, "Usage: quelvane-imessage history <handle> [--limit N]\n");
    EXPECT_EQ(usage.status, 1);

    // Gives the statements something to find: if one of the quoted handles below widened the
    // condition, "secret" would turn up on standard output.
    db.add_message({.text = "secret", .handle = handle});
    for (const char* h : {"nobody", "x' OR '1'='1", "') OR 1=1 --"}) {
        SCOPED_TRACE(h);
        auto o = p.run({"history", h});
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string("✗ No messages found for: ") + h + "\n");
        EXPECT_EQ(o.status, 1);
    }

    p.configure({{"IMSG_DB_PATH", p / "gone.db"}});
    auto missing = p.run({"history", "o'brien@example.com"});
    EXPECT_EQ(missing.err, "✗ chat.db not found: " + p / "gone.db" + "\n");
    EXPECT_EQ(missing.status, 1);
}

}  // namespace
}  // namespace imessage
