// Every example of quelvane-compact's usage text, run by a shell as shown in
// a project that holds the files the examples name.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::Outcome;

// Builds a conversation of plain messages numbered from 0, with user at even numbers and assistant
// at odd ones. The last message gets no comma, which keeps the text valid JSON.
std::string conversation(int messages) {
    std::string text = "{\n  \"messages\": [\n";
    for (int i = 0; i < messages; ++i)
        text += qv::strprintf("    {\"role\": \"%s\", \"content\": \"message %d\"}%s\n",
                              i % 2 ? "assistant" : "user", i, i + 1 < messages ? "," : "");
    return text + "  ]\n}\n";
}

// With 30 messages, -k 12 cuts 18 and keeps 18 to 29, so message 17 is the last one that must be
// gone.
TEST(CompactUsage, TheExamplesRunAsShown) {
    qv::testing::TempProject p;
    const std::string conv = conversation(30);
    p.write("conv.json", conv);
    p.write(".quelvane/sessions/abc/conversation.json", conv);
    p.write(".quelvane/sessions/276d2e25-68e5-4da5-968c-39213bdc554a/conversation.json", conv);
    // TMPDIR lies inside the project, so the temporary copy of standard input is made there.
    qv::testing::Runner compact{
        .program = "quelvane-compact", .env = {{"TMPDIR", p.mkdir("tmp")}}, .cwd = p.path()};

    auto examples = qv::testing::usage_examples(compact.run({"--help"}).err);
    // The files written above and the checks below fit these four examples, so another count stops
    // the test.
    ASSERT_EQ(examples.size(), 4u);
    // The copy keeps the environment and working folder, so the relative paths in the examples
    // resolve inside the project.
    qv::testing::Runner shell = compact;
    shell.program = "/bin/sh";
    for (const auto& example : examples) {
        SCOPED_TRACE(example);
        Outcome o = shell.run({"-c", example});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_TRUE(qv::testing::contains(o.err, "Compacting: 30 messages")) << o.err;
    }
    // What they made: the output file, the session rewritten in place, the
    // snapshots.
    EXPECT_TRUE(qv::testing::contains(p.read("compacted.json"), "\"message 29\""));
    EXPECT_FALSE(qv::testing::contains(p.read("compacted.json"), "\"message 17\""));
    EXPECT_FALSE(qv::testing::contains(
        p.read(".quelvane/sessions/276d2e25-68e5-4da5-968c-39213bdc554a/conversation.json"),
        "\"message 17\""));
    // Only the example with -d writes to this folder, which starts out missing, so its snapshot
    // gets number 1.
    EXPECT_TRUE(p.exists(".quelvane/sessions/abc/compact/001-before.json"));
    EXPECT_TRUE(p.exists(".quelvane/sessions/abc/compact/001-after.json"));
}

}  // namespace
