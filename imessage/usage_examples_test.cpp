// Every example of quelvane-imessage's usage text, run by a shell as shown
// against a real chat.db; send through a recording osascript, listen until
// it is stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "testing/chat_db.hpp"
#include "testing/imessage_fixture.hpp"

namespace imessage {
namespace {

using qv::testing::contains;

TEST(Usage, TheExamplesRunAsShown) {
    testing::ImessageProject p;
    qv::testing::ChatDb db(p / "chat.db");
    std::int64_t h = db.add_handle("+15551234567");
    db.add_chat("+15551234567", "Ada");
    db.add_message({.text = "hello there", .handle = h, .date = qv::testing::apple_time(1700000000)});
    p.configure({{"IMSG_DB_PATH", p / "chat.db"}});

    auto examples = qv::testing::usage_examples(p.run({"--help"}).err);
    // Pins the number of examples, so a usage text that yields none cannot pass with an empty
    // loop. Adding an example means raising it.
    ASSERT_EQ(examples.size(), 5u);
    // From here on run starts a shell, which is why the help text was fetched first. QV_BIN_DIR
    // leads PATH so that a program named in an example is looked for there first.
    p.program = "/bin/sh";
    const char* path = std::getenv("PATH");
    p.env["PATH"] = std::string(QV_BIN_DIR) + ":" + (path ? path : "/usr/bin:/bin");
    for (const auto& example : examples) {
        SCOPED_TRACE(example);
        if (contains(example, " listen ")) {
            // exec puts the listener in the shell's place, so SIGTERM reaches it directly and the
            // exit status is its own.
            auto listener = p.start({"-c", "exec " + example});
            EXPECT_TRUE(listener.read_until("Press Ctrl+C to stop")) << listener.err();
            EXPECT_EQ(listener.stop(SIGTERM), 0) << listener.err();
            continue;
        }
        // This osascript succeeds but stores no message, so send polls chat.db for its 5 s and
        // exits 0 unconfirmed.
        qv::testing::Outcome o = contains(example, " send ")
                                     ? p.run_with_osascript("exit 0\n", {"-c", example})
                                     : p.run({"-c", example});
        EXPECT_EQ(o.status, 0) << o.err;
        if (contains(example, " history ")) {
            EXPECT_TRUE(contains(o.out, "hello there")) << o.out;
        }
    }
}

}  // namespace
}  // namespace imessage
