// The listener against a real chat.db that the test writes while it runs, a
// real private tmux server and the real quelvane-tmux: the pane of the
// session runs `cat` into a file, so the file holds exactly what was typed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "testing/chat_db.hpp"
#include "testing/imessage_fixture.hpp"
#include "testing/tmux_server.hpp"
#include "testing/wait.hpp"

namespace imessage {
namespace {

using namespace std::chrono_literals;
using qv::testing::apple_time;
using qv::testing::ChatDb;
using qv::testing::wait_until;
using testing::ImessageProject;

// The first test compares the whole banner, so this has to change together with the version the
// program prints.
const std::string kVersion = "2026-02-14-0656";

// Asks for the name the same way the listener does, so that the expected notifications carry the
// same host. The call may fill at most 255 of the 256 zeroed bytes, which leaves a terminating
// zero even for a name that is cut.
std::string host_name() {
    char buf[256] = {};
    ::gethostname(buf, sizeof buf - 1);
    return buf;
}

// Names only, without paths, and hidden ones such as .last-rowid included. As a set the result
// does not depend on directory order. A folder that cannot be opened gives an empty set instead of
// an exception, so the comparison in the test fails with a readable message.
std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        out.insert(e.path().filename().string());
    return out;
}

// Sets up a project folder, a message database and a tmux server for each test. p has to stay the
// first member: the others build their paths from it, and destruction in reverse order means they
// go while p still exists.
class Listen : public ::testing::Test {
  protected:
    ImessageProject p;
    ChatDb db{p / "chat.db"};
    std::string record = p / "typed.txt";
    qv::testing::TmuxServer tmux{p / ".tmux"};

    // The programs reach the private tmux server (and never an outer one)
    // and find the quelvane-tmux of this build first.
    std::map<std::string, std::optional<std::string>> env() const {
        auto env = tmux.env();
        // The build's programs come before whatever PATH holds. Tests that wrap a tool put their
        // own folder in front of this value in turn, so the wrapper is found before the build's
        // program.
        env["PATH"] =
            QV_BIN_DIR + std::string(":") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        return env;
    }

    void SetUp() override {
        // Creates the session "agent" that the listeners are pointed at. An empty configuration
        // (/dev/null) keeps the user's tmux settings out of the result. If this fails, the ASSERT
        // in SetUp keeps the test body from running.
        ASSERT_EQ(tmux.run({"-f", "/dev/null", "new-session", "-d", "-s", "agent", "-x", "250", "-y", "20",
                            "cat > '" + record + "'"}),
                  0);
    }

    // quelvane-imessage listen with args, running until the test stops it.
    std::unique_ptr<qv::testing::BackgroundRun> listen(
        std::vector<std::string> args = {"--session", "agent"},
        std::optional<qv::testing::EnvOverrides> with_env = {}) {
        // The subcommand goes in front, so callers pass options only. with_env replaces the
        // default environment rather than adding to it; a test that changes PATH therefore starts
        // from a copy of env().
        args.insert(args.begin(), "listen");
        return std::make_unique<qv::testing::BackgroundRun>(p.start(args, with_env.value_or(env())));
    }

    // Has to match the listener's notification text exactly. It has no newline at the end: callers
    // add one for each notification, as it stands in typed.txt.
    std::string notification(const std::string& folder) const {
        return "User sent a message through iMessage. Read the message at: " + folder +
               " (host: " + host_name() + ")";
    }

    // Waits until the pane's program has received n lines.
    bool typed_lines(std::size_t n) const {
        // Reads the file again on each try and accepts more than n lines, so it only shows that
        // enough has arrived. The tests compare the whole content, a folder or the log afterwards.
        return wait_until(
            [&] {
                std::string t = p.project.read("typed.txt");
                return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')) >= n;
            },
            20s);
    }
};

TEST_F(Listen, NewIncomingMessagesBecomeFoldersAndNoticesInThePane) {
    p.configure(
        {{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_INBOX_DIR", "deep/inbox"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t jane = db.add_handle("+15551234567");
    // Used as a path as it stands, this sender would climb out of the inbox.
    std::int64_t odd = db.add_handle("../../.evil/dir\\x:y@z");
    std::int64_t chat = db.add_chat("chat777", "Jane \"JD\" Doe");
    // Stored before the listener starts, so its row id becomes the baseline shown in the banner
    // and it must get no folder.
    std::int64_t old = db.add_message({.text = "before the listener", .handle = jane, .chat = chat});

    auto l = listen();
    std::string inbox = p / "deep/inbox";
    // The banner is printed after the baseline has been read. A message stored before this wait is
    // over could still count as old and would then not be delivered.
    ASSERT_TRUE(l->read_until("  Press Ctrl+C to stop\n\n")) << l->err();
    EXPECT_EQ(l->err(), "quelvane-imessage v" + kVersion + " — Listening\n\n" +
                            "  chat.db:   " + p / "chat.db" + "\n" + "  Inbox:     " + inbox + "\n" +
                            "  Session:   agent\n" + "  Baseline:  ROWID > " + std::to_string(old) + "\n" +
                            "  Interval:  1s\n" + "  Press Ctrl+C to stop\n\n");

    // Unix seconds. The database wants another form, which apple_time produces; the listener has
    // to turn it back, since folder names and meta.json show 1700000000 again.
    const std::int64_t t = 1700000000;
    std::string text1 = "Hi! It's \"me\" \\ caf\xc3\xa9\nsecond line";
    std::int64_t r1 = db.add_message(
        {.text = text1, .handle = jane, .chat = chat, .date = apple_time(t), .guid = "GUID-1"});
    // Of the five messages stored here three are expected to arrive. This one and the empty one
    // leave no trace in the inbox or in the pane.
    db.add_message({.text = "from me", .handle = jane, .chat = chat, .date = apple_time(t), .from_me = true});
    db.add_message({.text = "", .handle = jane, .date = apple_time(t)});  // nothing to deliver
    // Same sender and same second as the first message, so both ask for the same folder name and
    // this one has to get the suffix _2.
    std::int64_t r2 =
        db.add_message({.text = "same second", .handle = jane, .chat = chat, .date = apple_time(t)});
    // Longer than the 80 characters a notice shows: the notice ends in "..." while message.txt
    // keeps all 100. The message is in no chat, so the notice names the handle instead of a
    // display name.
    std::string long_text(100, 'L');
    db.add_message({.text = long_text, .handle = odd, .date = apple_time(t + 5), .service = "SMS"});

    ASSERT_TRUE(typed_lines(3)) << l->err();
    const std::string f1 = inbox + "/1700000000_15551234567";
    const std::string f2 = f1 + "_2";
    // The seven characters "../../." before "evil" each become an underscore, and one more
    // separates the time from the name, which makes eight. The slash, backslash, colon and @
    // further on are replaced in the same way.
    const std::string f3 = inbox + "/1700000005________evil_dir_x_y_z";
    EXPECT_EQ(p.project.read("typed.txt"),
              notification(f1) + "\n" + notification(f2) + "\n" + notification(f3) + "\n");
    EXPECT_EQ(entries(inbox),
              (std::set<std::string>{".last-rowid", "1700000000_15551234567", "1700000000_15551234567_2",
                                     "1700000005________evil_dir_x_y_z"}));
    EXPECT_EQ(entries(f1), (std::set<std::string>{"message.txt", "meta.json"}));
    EXPECT_EQ(p.project.read("deep/inbox/1700000000_15551234567/message.txt"), text1);
    EXPECT_EQ(p.project.read("deep/inbox/1700000000_15551234567/meta.json"),
              "{\n"
              "  \"from\": \"+15551234567\",\n"
              "  \"chatIdentifier\": \"chat777\",\n"
              "  \"displayName\": \"Jane \\\"JD\\\" Doe\",\n"
              "  \"service\": \"iMessage\",\n"
              "  \"timestamp\": 1700000000,\n"
              "  \"rowid\": " +
                  std::to_string(r1) +
                  ",\n"
                  "  \"guid\": \"GUID-1\",\n"
                  "  \"hasAttachments\": false\n"
                  "}\n");
    EXPECT_EQ(p.project.read("deep/inbox/1700000000_15551234567_2/message.txt"), "same second");
    EXPECT_NE(p.project.read("deep/inbox/1700000000_15551234567_2/meta.json")
                  .find("\"rowid\": " + std::to_string(r2) + ",\n"),
              std::string::npos);
    EXPECT_EQ(p.project.read("deep/inbox/1700000005________evil_dir_x_y_z/message.txt"), long_text);
    EXPECT_NE(p.project.read("deep/inbox/1700000005________evil_dir_x_y_z/meta.json")
                  .find("  \"from\": \"../../.evil/dir\\\\x:y@z\",\n  \"chatIdentifier\": \"\",\n  "
                        "\"service\": \"SMS\",\n"),
              std::string::npos);
    // The odd handle made nothing anywhere but its own folder inside the inbox.
    for (const auto& e : std::filesystem::recursive_directory_iterator(p.path())) {
        std::string path = e.path().string();
        if (path.find("evil") != std::string::npos) {
            EXPECT_TRUE(path.starts_with(f3)) << path;
        }
    }

    // The listener writes a notice before it sends the notification, so with three lines typed
    // this one has already been written.
    ASSERT_TRUE(l->read_until("[SMS]")) << l->err();
    EXPECT_EQ(l->stop(SIGTERM), 0);
    // 24 is the length of the marker, 22 characters and two newlines, so notices starts right
    // behind the banner.
    std::string notices = l->err().substr(l->err().find("  Press Ctrl+C to stop\n\n") + 24);
    // The line break inside the first message shows as a space, which keeps each notice on one
    // line. The "Sent to" lines are printed by quelvane-tmux, not by the listener.
    EXPECT_EQ(notices,
              "💬 Jane \"JD\" Doe [iMessage]: Hi! It's \"me\" \\ caf\xc3\xa9 second line\n"
              "✓ Sent to 'agent'\n"
              "💬 Jane \"JD\" Doe [iMessage]: same second\n"
              "✓ Sent to 'agent'\n"
              "💬 ../../.evil/dir\\x:y@z [SMS]: " +
                  std::string(80, 'L') +
                  "...\n"
                  "✓ Sent to 'agent'\n"
                  "\n✓ Stopped listening.\n");
    // notify gives quelvane-tmux descriptor 2 as its output, so its confirmations end up in err()
    // and standard output stays empty.
    EXPECT_EQ(l->out(), "");
}

TEST_F(Listen, AttachmentsAreCopiedPrivatelyFromTheMessagesFolderOnly) {
    // No inbox is configured here, so the listener uses its default, .quelvane/imessage/inbox
    // below the project folder.
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    p.project.write("Library/Messages/Attachments/0a/My Photo 1.jpg", "jpeg bytes");
    p.project.write("elsewhere/notes.txt", "notes");
    std::int64_t h = db.add_handle("jane@example.com");
    auto l = listen();
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));

    std::int64_t m =
        db.add_message({.text = "", .handle = h, .date = apple_time(1700000100), .has_attachments = true});
    // Four cases: a file that can be copied, one in the right folder that does not exist, and two
    // outside it. The leading ~ has to resolve to the project folder, because the photo was
    // written there.
    db.add_attachment(m, "~/Library/Messages/Attachments/0a/My Photo 1.jpg", "image/jpeg", "My Photo 1.jpg");
    db.add_attachment(m, "~/Library/Messages/Attachments/gone/deleted.mov");
    db.add_attachment(m, p / "elsewhere/notes.txt");
    db.add_attachment(m, "/etc/shadow");
    // Flag the message only now that its attachments are in place.
    db.exec("UPDATE message SET cache_has_attachments = 1 WHERE ROWID = " + std::to_string(m));
    ASSERT_TRUE(typed_lines(1)) << l->err();

    std::string folder = ".quelvane/imessage/inbox/1700000100_jane_example_com";
    EXPECT_EQ(p.project.read("typed.txt"), notification(p / folder) + "\n");
    // The missing deleted.mov neither leaves a file here nor stops the photo from being copied.
    EXPECT_EQ(entries(p / folder), (std::set<std::string>{"message.txt", "meta.json", "My Photo 1.jpg"}));
    EXPECT_EQ(p.project.read(folder + "/message.txt"), "");
    EXPECT_EQ(p.project.read(folder + "/My Photo 1.jpg"), "jpeg bytes");
    struct stat st{};
    ASSERT_EQ(::stat((p / folder + "/My Photo 1.jpg").c_str(), &st), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-id,
    // set-group-id and sticky, so none of these may be set on the copy either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // The refused paths stand in the order of the attachment rows; the missing file is not among
    // them. They can appear here because handle_message copies the attachments before it writes
    // meta.json.
    EXPECT_TRUE(p.project.read(folder + "/meta.json")
                    .ends_with("  \"hasAttachments\": true,\n  \"refusedAttachments\": [\"" +
                               p / "elsewhere/notes.txt" + "\", \"/etc/shadow\"]\n}\n"))
        << p.project.read(folder + "/meta.json");
    ASSERT_TRUE(l->read_until("📎 jane@example.com [iMessage]: (attachment)\n")) << l->err();
    EXPECT_NE(l->err().find("⚠ Not copied (outside the Messages attachments folder): /etc/shadow\n"),
              std::string::npos)
        << l->err();
    EXPECT_EQ(l->stop(SIGINT), 0);
}

// Texts kept only in attributedBody arrive in message.txt and the notice; a
// body that does not decode leaves the message without text (so, without
// attachments, without a folder); a message in two chats arrives once.
TEST_F(Listen, TextsFromAttributedBodyAndEachMessageOnce) {
    using qv::testing::typedstream_body;
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15551234567");
    std::int64_t c1 = db.add_chat("+15551234567", "Ada");
    std::int64_t c2 = db.add_chat("group", "Team");
    auto l = listen();
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));

    const std::int64_t t = 1700000500;
    // Characters of two, three and four bytes, then U+FFFC, the object replacement character. All
    // have to come through the hexadecimal column and the decoder unchanged.
    std::string multi = "caf\xc3\xa9 \xe7\x95\x8c \xf0\x9f\x98\x80 \xef\xbf\xbc";
    std::string long_text = std::string(300, 'x');
    std::string full = typedstream_body("cut short");
    db.add_message({.text = std::nullopt,
                    .body = typedstream_body(multi),
                    .handle = h,
                    .chat = c1,
                    .date = apple_time(t)});
    // Keeps the archive up to "cut", three of the nine bytes of its text. The decoder must reject
    // it rather than deliver the part that is there.
    db.add_message({.text = std::nullopt,
                    .body = full.substr(0, full.find("cut short") + 3),
                    .handle = h,
                    .date = apple_time(t + 1)});
    db.add_message({.text = std::nullopt,
                    .body = "\x04\x0bstreamtyped garbage",
                    .handle = h,
                    .date = apple_time(t + 2)});
    // An empty text column has to lead to the body just as a null one does. With 300 characters
    // the text also shows that only the notice is shortened, not message.txt.
    db.add_message({.text = "", .body = typedstream_body(long_text), .handle = h, .date = apple_time(t + 3)});
    std::int64_t both =
        db.add_message({.text = "in two chats", .handle = h, .chat = c1, .date = apple_time(t + 4)});
    // The second link can make the query return this message twice; poll_once drops a row whose id
    // is not above the baseline. Should a poll fall between the two inserts, the baseline has
    // already passed the message, so it still arrives once.
    db.exec("INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(c2) + ", " +
            std::to_string(both) + ");");

    ASSERT_TRUE(typed_lines(3)) << l->err();
    ASSERT_TRUE(l->read_until("💬 Ada [iMessage]: in two chats\n")) << l->err();
    std::string inbox = p / ".quelvane/imessage/inbox";
    // 1700000501 and 1700000502 are absent: their bodies did not decode and there was no other
    // content to deliver.
    EXPECT_EQ(entries(inbox), (std::set<std::string>{".last-rowid", "1700000500_15551234567",
                                                     "1700000503_15551234567", "1700000504_15551234567"}));
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000500_15551234567/message.txt"), multi);
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000503_15551234567/message.txt"), long_text);
    EXPECT_NE(p.project.read(".quelvane/imessage/inbox/1700000504_15551234567/meta.json")
                  .find("\"chatIdentifier\": \"+15551234567\""),
              std::string::npos);
    EXPECT_EQ(l->stop(SIGTERM), 0);
    std::string notices = l->err().substr(l->err().find("  Press Ctrl+C to stop\n\n") + 24);
    EXPECT_EQ(notices, "💬 Ada [iMessage]: " + multi + "\n✓ Sent to 'agent'\n" +
                           "💬 +15551234567 [iMessage]: " + std::string(80, 'x') + "...\n✓ Sent to 'agent'\n" +
                           "💬 Ada [iMessage]: in two chats\n✓ Sent to 'agent'\n" +
                           "\n✓ Stopped listening.\n");
    EXPECT_EQ(p.project.read("typed.txt"), notification(inbox + "/1700000500_15551234567") + "\n" +
                                               notification(inbox + "/1700000503_15551234567") + "\n" +
                                               notification(inbox + "/1700000504_15551234567") + "\n");
}

// --resume continues after the last message an earlier run handled, so what
// arrived in between is delivered; without it a run starts from the newest.
TEST_F(Listen, ResumeDeliversWhatArrivedWhileStopped) {
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15557654321");
    db.add_message({.text = "long before", .handle = h, .date = apple_time(1700000600)});
    std::string inbox = p / ".quelvane/imessage/inbox";

    // With no saved row id, --resume falls back to the newest message, so "long before" is not
    // delivered. The warning is printed before the banner and is therefore in err() once the wait
    // is over.
    auto resumed_without_state = listen({"--session", "agent", "--resume"});
    ASSERT_TRUE(resumed_without_state->read_until("Press Ctrl+C to stop")) << resumed_without_state->err();
    EXPECT_NE(resumed_without_state->err().find("⚠ Nothing to resume in " + inbox +
                                                "/.last-rowid; starting from the newest message\n"),
              std::string::npos);
    std::int64_t first =
        db.add_message({.text = "while listening", .handle = h, .date = apple_time(1700000601)});
    ASSERT_TRUE(typed_lines(1)) << resumed_without_state->err();
    // Stopping comes before the look at .last-rowid: the listener saves the row id only after the
    // notification, so the typed line can be seen while the file still holds the older value.
    EXPECT_EQ(resumed_without_state->stop(SIGTERM), 0);
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/.last-rowid"), std::to_string(first) + "\n");

    std::int64_t missed =
        db.add_message({.text = "while stopped", .handle = h, .date = apple_time(1700000602)});
    // Started without --resume, this run takes "while stopped" as its baseline and skips it.
    auto fresh = listen();  // the default: from the newest, nothing old
    ASSERT_TRUE(fresh->read_until("  Baseline:  ROWID > " + std::to_string(missed) + "\n")) << fresh->err();
    EXPECT_EQ(fresh->stop(SIGTERM), 0);
    // That run moved the saved row id on: it started past "while stopped".
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/.last-rowid"), std::to_string(missed) + "\n");

    // Puts the saved row id back to where the first run stopped, since the run in between has
    // overwritten it. The resumed run then has two messages above its baseline.
    p.project.write(".quelvane/imessage/inbox/.last-rowid", std::to_string(first) + "\n");
    db.add_message({.text = "also while stopped", .handle = h, .date = apple_time(1700000603)});
    auto resumed = listen({"--resume", "--session", "agent"});
    ASSERT_TRUE(resumed->read_until("  Baseline:  ROWID > " + std::to_string(first) + "\n"))
        << resumed->err();
    // typed.txt keeps growing over all listeners of the test: one line from the first run and two
    // from this one.
    ASSERT_TRUE(typed_lines(3)) << resumed->err();
    EXPECT_EQ(resumed->stop(SIGTERM), 0);
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000602_15557654321/message.txt"), "while stopped");
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000603_15557654321/message.txt"),
              "also while stopped");
    EXPECT_FALSE(p.project.exists(".quelvane/imessage/inbox/1700000600_15557654321"));
}

// A database another process holds locked: the listener says why it cannot
// read, keeps running, and delivers once the lock is gone.
TEST_F(Listen, ALockedDatabaseIsReportedAndDeliveredFromOnceFree) {
    // In write-ahead mode readers can go on while another process writes, so the listener would
    // not run into the lock. With a rollback journal an exclusive lock keeps readers out.
    db.use_rollback_journal();
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15550002222");
    auto l = listen();
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));
    {
        qv::testing::DbLock lock(db.path(),
                                 "INSERT INTO message (guid, text, handle_id, date) VALUES ('locked-in', "
                                 "'stored under the lock', " +
                                     std::to_string(h) + ", " + std::to_string(apple_time(1700000700)) +
                                     ");");
        // 5 is SQLite's code for a busy database. The failed poll leaves the baseline alone and
        // remembers the error text, so later polls with the same error print nothing and the
        // message is still new when the lock ends.
        ASSERT_TRUE(l->read_until("⚠ Cannot read chat.db: database is locked (5) (trying again)\n"))
            << l->err();
    }
    ASSERT_TRUE(typed_lines(1)) << l->err();
    ASSERT_TRUE(l->read_until("✓ chat.db is readable again\n")) << l->err();
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000700_15550002222/message.txt"),
              "stored under the lock");
    EXPECT_EQ(l->stop(SIGTERM), 0);
    // Shown once, however many polls it lasted.
    EXPECT_EQ(l->err().find("database is locked"), l->err().rfind("database is locked"));
}

// A sqlite3 or quelvane-tmux that never answers is stopped after 10 s, with
// what it started, and the listener goes on.
TEST_F(Listen, HungToolsAreStoppedAndTheListenerGoesOn) {
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15550003333");
    std::string dir = p.project.mkdir("hang");
    auto hang_while = [&](const std::string& tool, const std::string& flag, const std::string& real) {
        p.project.write("hang/" + tool,
                        "#!/bin/sh\n"
                        "if [ -e '" +
                            p / flag +
                            "' ]; then\n"
                            "  sleep 600 & echo $! > '" +
                            p / (flag + ".child") +
                            "'\n  wait\nfi\n"
                            "exec '" +
                            real + "' \"$@\"\n",
                        0755);
    };
    // The wrappers start the real programs by path. By bare name they would find themselves again,
    // because their folder comes first in PATH.
    hang_while("sqlite3", "sqlite-hangs", *qv::find_program("sqlite3"));
    hang_while("quelvane-tmux", "tmux-hangs", qv::testing::bin_path("quelvane-tmux"));
    auto hanging = env();
    hanging["PATH"] = dir + ":" + *hanging["PATH"];
    auto l = listen({"--session", "agent"}, hanging);
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));

    p.project.write("tmux-hangs", "");
    db.add_message({.text = "first", .handle = h, .date = apple_time(1700000800)});
    // The 40 s replace the default wait and leave room for a poll, the 10 s limit and the stopping
    // of the tool.
    ASSERT_TRUE(
        l->read_until("⚠ Failed to notify tmux session 'agent' (no answer within 10 s; stopped)\n", 1, 40s))
        << l->err();
    std::filesystem::remove(p / "tmux-hangs");

    p.project.write("sqlite-hangs", "");
    // No new message is needed for this hang, since each poll runs sqlite3.
    ASSERT_TRUE(
        l->read_until("⚠ Cannot read chat.db: sqlite3 gave no answer within 10 s and was stopped "
                      "(trying again)\n",
                      1, 40s))
        << l->err();
    // Stored while reading is still blocked. The failed polls did not move the baseline, so the
    // first one that works picks it up.
    db.add_message({.text = "second", .handle = h, .date = apple_time(1700000801)});
    std::filesystem::remove(p / "sqlite-hangs");
    // A poll that began before the flag was removed may still use up its 10 s, which the 20 s of
    // typed_lines cover. One line is expected: the notification for "first" is not sent again,
    // although its folder and text are in place.
    ASSERT_TRUE(typed_lines(1)) << l->err();
    EXPECT_EQ(p.project.read("typed.txt"),
              notification(p / ".quelvane/imessage/inbox/1700000801_15550003333") + "\n");
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000800_15550003333/message.txt"), "first");
    EXPECT_EQ(l->stop(SIGTERM), 0);
    // Each hung run overwrites the file, so it names the child of the last one. The process may
    // take a moment to disappear, hence the wait.
    for (const char* child : {"tmux-hangs.child", "sqlite-hangs.child"}) {
        SCOPED_TRACE(child);
        int pid = std::stoi(p.project.read(child));
        EXPECT_TRUE(wait_until([&] { return qv::testing::process_gone(pid); }));
    }
}

TEST_F(Listen, AFailedNotificationIsReportedAndTheLoopGoesOn) {
    p.configure(
        {{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}, {"IMSG_LISTEN_SESSION", "agent"}});
    std::int64_t h = db.add_handle("+15550001111");
    auto l = listen({"--session", "no-such-session"});  // the option wins over the file
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));
    db.add_message({.text = "first", .handle = h, .date = apple_time(1700000200)});
    // rc is the raw wait status, which holds the exit code in its high byte: exit code 1 gives 1
    // << 8 = 256.
    ASSERT_TRUE(l->read_until("(rc=256)\n")) << l->err();
    db.add_message({.text = "second", .handle = h, .date = apple_time(1700000201)});
    ASSERT_TRUE(l->read_until("💬 +15550001111 [iMessage]: second\n")) << l->err();
    // The 2 asks for the second occurrence; the first one belongs to the message before.
    ASSERT_TRUE(l->read_until("⚠ Failed to notify tmux session 'no-such-session' (rc=256)\n", 2)) << l->err();
    EXPECT_EQ(l->stop(SIGTERM), 0);
    EXPECT_NE(l->err().find("💬 +15550001111 [iMessage]: first\n"), std::string::npos);
    // A failed notification does not undo the delivery: both folders remain.
    EXPECT_EQ(entries(p / ".quelvane/imessage/inbox"),
              (std::set<std::string>{".last-rowid", "1700000200_15550001111", "1700000201_15550001111"}));
}

TEST_F(Listen, AFolderThatCannotBeCreatedDropsOnlyThatMessage) {
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15554445555");
    auto l = listen();
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));
    // The inbox turns into a file under the running listener.
    std::filesystem::remove_all(p / ".quelvane/imessage/inbox");
    // With a file of that name in the way, no folder can be created below it.
    p.project.write(".quelvane/imessage/inbox", "in the way");
    db.add_message({.text = "lost", .handle = h, .date = apple_time(1700000400)});
    // The baseline moves past a message before it is handled, so this one is not tried again after
    // the inbox is back. handle_message returns at this error, before the notice and the
    // notification.
    ASSERT_TRUE(l->read_until("✗ Failed to create folder: " +
                              p / ".quelvane/imessage/inbox/1700000400_15554445555\n"))
        << l->err();
    std::filesystem::remove(p / ".quelvane/imessage/inbox");
    p.project.mkdir(".quelvane/imessage/inbox");
    db.add_message({.text = "kept", .handle = h, .date = apple_time(1700000401)});
    ASSERT_TRUE(typed_lines(1)) << l->err();
    EXPECT_EQ(p.project.read("typed.txt"),
              notification(p / ".quelvane/imessage/inbox/1700000401_15554445555") + "\n");
    EXPECT_EQ(l->stop(SIGTERM), 0);
    EXPECT_EQ(l->err().find("lost"), std::string::npos);  // no notice for the dropped message
}

TEST_F(Listen, AMessageStoredWhileABatchIsHandledIsNotSkipped) {
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "1"}});
    std::int64_t h = db.add_handle("+15552223333");
    // The first notification stores another message before it reaches the
    // real quelvane-tmux, as Messages would while a batch is handled.
    std::string wrapper_dir = p.project.mkdir("wrap");
    // The marker file is created before the insert, so only the first call stores a message. The
    // timeout lets sqlite3 wait up to 5 s for a lock. If the insert fails, the script exits with 3
    // without typing anything, and the test fails at the wait for two lines.
    p.project.write("wrap/quelvane-tmux",
                    "#!/bin/sh\n"
                    "if [ ! -e '" +
                        p / "inserted" +
                        "' ]; then\n"
                        "  touch '" +
                        p / "inserted" +
                        "'\n"
                        "  sqlite3 -cmd '.timeout 5000' '" +
                        db.path() +
                        "' \"INSERT INTO message (guid, text, handle_id, "
                        "service, date) VALUES ('late', 'stored meanwhile', " +
                        std::to_string(h) + ", 'iMessage', " + std::to_string(apple_time(1700000301)) +
                        ")\" || exit 3\n"
                        "fi\n"
                        "exec '" +
                        qv::testing::bin_path("quelvane-tmux") + "' \"$@\"\n",
                    0755);
    auto wrapped = env();
    wrapped["PATH"] = wrapper_dir + ":" + *wrapped["PATH"];
    auto l = listen({"--session", "agent"}, wrapped);
    ASSERT_TRUE(l->read_until("Press Ctrl+C to stop"));
    // Its notification stores the second message, whose row was not in the result of the query
    // being handled. The baseline then stands at this message's row id and not at the newest one,
    // so the next poll finds the other.
    db.add_message({.text = "first", .handle = h, .date = apple_time(1700000300)});
    ASSERT_TRUE(typed_lines(2)) << l->err();
    std::string inbox = p / ".quelvane/imessage/inbox";
    EXPECT_EQ(p.project.read("typed.txt"), notification(inbox + "/1700000300_15552223333") + "\n" +
                                               notification(inbox + "/1700000301_15552223333") + "\n");
    EXPECT_EQ(p.project.read(".quelvane/imessage/inbox/1700000301_15552223333/message.txt"),
              "stored meanwhile");
    EXPECT_EQ(l->stop(SIGTERM), 0);
}

TEST_F(Listen, SignalsEndTheSleepAtOnce) {
    // With an hour between polls, a run that ends within the 5 s allowed below cannot have slept
    // to the end.
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}, {"IMSG_POLL_INTERVAL", "3600"}});
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        auto l = listen();
        ASSERT_TRUE(l->read_until("  Interval:  3600s\n  Press Ctrl+C to stop\n\n"));
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(l->stop(sig), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(l->err().ends_with("  Press Ctrl+C to stop\n\n\n✓ Stopped listening.\n")) << l->err();
    }
}

// Below one second is one second; a value that is no whole number is
// reported and the default used.
TEST_F(Listen, PollIntervalBelowOneIsOneSecondAndNoNumberTheDefault) {
    // Each case gives the configured value, the interval the banner must show and whether a
    // warning is due. "5x" shows that a leading number is not enough, and an empty value gives the
    // default without a warning, like an unset one.
    const struct {
        std::optional<std::string> value;
        std::string shown;
        bool warned;
    } cases[] = {{"0", "1s", false},          {"-4", "1s", false}, {"7", "7s", false}, {"soon", "2s", true},
                 {std::nullopt, "2s", false}, {"", "2s", false},   {"5x", "2s", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        std::map<std::string, std::string> keys = {{"IMSG_DB_PATH", p / "chat.db"}};
        if (c.value) keys["IMSG_POLL_INTERVAL"] = *c.value;
        p.configure(keys);
        auto l = listen();
        EXPECT_TRUE(l->read_until("  Interval:  " + c.shown + "\n")) << l->err();
        // Compared with c.warned rather than just expected, so a warning that should not be there
        // fails the test as well. It is printed before the banner, so it has to be the very start
        // of the output.
        EXPECT_EQ(l->err().starts_with("⚠ IMSG_POLL_INTERVAL=" + c.value.value_or("") +
                                       " is not a whole number of seconds; polling every 2s\n"),
                  c.warned)
            << l->err();
        EXPECT_EQ(l->stop(SIGTERM), 0);
    }
}

// Follows the order of the checks in run_listen: session, database file, inbox folder, newest row
// id. Each step supplies what the one before lacked, so that the next check is the one that fails.
TEST_F(Listen, RefusesToStartWithoutSessionDatabaseOrInbox) {
    auto run = [&](std::vector<std::string> args) { return p.run(args, {.env = env()}); };
    const std::string usage =
        "Usage: quelvane-imessage listen --session <tmux-session>\n"
        "  Or set IMSG_LISTEN_SESSION in quelvane-env.txt\n";
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}});
    // No option, an option without its value and an empty value all have to end in the usage text.
    for (const auto& args :
         {std::vector<std::string>{"listen"}, {"listen", "--session"}, {"listen", "--session", ""}}) {
        auto o = run(args);
        EXPECT_EQ(o.err, usage);
        EXPECT_EQ(o.status, 1);
    }

    p.configure({{"IMSG_DB_PATH", p / "nope.db"}, {"IMSG_LISTEN_SESSION", "agent"}});
    auto missing = run({"listen"});
    EXPECT_EQ(missing.err,
              "✗ chat.db not found: " + p / "nope.db" + "\n  Grant Full Disk Access to your terminal app.\n");
    EXPECT_EQ(missing.status, 1);

    p.project.write("blocker", "a file where a folder should be");
    p.configure({{"IMSG_DB_PATH", p / "chat.db"},
                 {"IMSG_LISTEN_SESSION", "agent"},
                 {"IMSG_INBOX_DIR", "blocker/inbox"}});
    auto blocked = run({"listen"});
    // The path appears as configured, because it is resolved to an absolute one only after the
    // folder has been created.
    EXPECT_EQ(blocked.err, "✗ Failed to create inbox dir: blocker/inbox (Not a directory)\n");
    EXPECT_EQ(blocked.status, 1);

    // Without the newest row id there is no telling which messages are new.
    p.project.write("text.db", "not a database");
    // The file exists, so it passes the check that stopped nope.db, and the first query is what
    // fails. 26 is SQLite's code for a file that is not a database.
    p.configure({{"IMSG_DB_PATH", p / "text.db"}, {"IMSG_LISTEN_SESSION", "agent"}});
    auto unreadable = run({"listen"});
    EXPECT_EQ(unreadable.err, "✗ Cannot read chat.db: file is not a database (26)\n");
    EXPECT_EQ(unreadable.status, 1);
}

}  // namespace
}  // namespace imessage
