/*
 * Exercises the message file functions directly, without an agent or a runner. Names and rendering
 * are checked against tables of exact results, while listing and reading work on real files in a
 * temporary directory that each test creates for itself.
 */
#include "sdk/message_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/text.hpp"
#include "testing/temp_project.hpp"

namespace sdk {
namespace {

// The table walks the edges of the number and the kind: 2147483647 is the last number accepted,
// the twenty-digit one does not fit 64 bits either, and forty letters come back as kKindMax of
// them.
TEST(MessageName, NumberKindAndExtension) {
    const struct {
        std::string name;
        bool ok;
        std::int32_t number;
        std::string kind;
    } cases[] = {
        {"msg_12_tool_call.txt", true, 12, "tool_call"},
        {"msg_1_assistant", true, 1, "assistant"},
        {"msg_3_notes.md", true, 3, "notes"},
        {"msg_4_tool_result.log.txt", true, 4, "tool_result.log"},
        {"msg_007_error.txt", true, 7, "error"},
        {"msg_5_.txt", true, 5, ""},
        {"msg_2147483647_assistant", true, 2147483647, "assistant"},
        {"msg_8_" + std::string(40, 'k') + ".txt", true, 8, std::string(kKindMax, 'k')},
        {"msg_0_assistant.txt", false, 0, ""},
        {"msg_x_assistant.txt", false, 0, ""},
        {"msg_-1_assistant.txt", false, 0, ""},
        {"msg_+1_assistant.txt", false, 0, ""},
        {"msg_5x_assistant.txt", false, 0, ""},
        {"msg_2147483648_assistant", false, 0, ""},
        {"msg_99999999999999999999_assistant", false, 0, ""},
        {"msg__assistant.txt", false, 0, ""},
        {"msg_5", false, 0, ""},
        {"msg_", false, 0, ""},
        {"Msg_1_assistant", false, 0, ""},
        {".tmp-msg_1_assistant", false, 0, ""},
        {"done", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int32_t n = 0;
        std::string kind;
        EXPECT_EQ(parse_message_name(c.name, &n, &kind), c.ok);
        // For a refused name only the return value counts; the two outputs are not compared.
        if (!c.ok) continue;
        EXPECT_EQ(n, c.number);
        EXPECT_EQ(kind, c.kind);
    }
}

TEST(CollectMessages, AllNewFilesInNumberOrder) {
    qv::testing::TempProject p;
    // More files than a directory listing hands out in one go, in an order
    // unrelated to their numbers.
    // (Plain writes: the project's atomic writer syncs every file.)
    p.mkdir("s");
    // 7919 shares no factor with 600, so the formula yields each number from 1 to 600 exactly
    // once, in scattered order: i = 600 gives 1, i = 599 gives 482. Each temporary stream closes
    // its file at the end of the statement.
    for (int i = 600; i >= 1; --i)
        std::ofstream(p / qv::strprintf("s/msg_%d_assistant.txt", (i * 7919) % 600 + 1)) << "x";
    p.write("s/msg_2_tool_call.txt", "second of two");
    p.write("s/msg_0_assistant.txt", "never");
    p.write("s/notes.txt", "not a message");
    std::vector<MessageEntry> got;
    ASSERT_TRUE(collect_messages(p / "s", 0, &got));
    // The 600 scattered files plus the second one numbered 2; number 0 and notes.txt are left out.
    ASSERT_EQ(got.size(), 601u);
    for (std::size_t i = 1; i < got.size(); ++i) ASSERT_LE(got[i - 1].number, got[i].number);
    EXPECT_EQ(got.front().number, 1);
    EXPECT_EQ(got.back().number, 600);
    EXPECT_EQ(got.front().path, p / "s/msg_1_assistant.txt");

    // The vector still holds 601 entries here, so a size of 2 also shows that the call clears it
    // first.
    ASSERT_TRUE(collect_messages(p / "s", 598, &got));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].number, 599);
    EXPECT_EQ(got[1].number, 600);

    EXPECT_FALSE(collect_messages(p / "missing", 0, &got));
}

TEST(ReadMessage, RegularFilesOnlyAndNeverWaits) {
    qv::testing::TempProject p;
    // The explicit length of 3 keeps the zero byte and what follows; built from the bare literal,
    // the string would end after "a".
    std::string text = p.write("m/msg_1_assistant.txt", std::string("a\0b", 3));
    EXPECT_EQ(read_message(text), std::string("a\0b", 3));
    EXPECT_EQ(read_message(p.write("m/empty", "")), "");
    EXPECT_FALSE(read_message(p / "m/missing"));
    // A directory can be opened read-only, so it is the regular-file check that turns this one
    // away.
    EXPECT_FALSE(read_message(p.mkdir("m/msg_2_assistant.txt")));
    std::string fifo = p / "m/msg_3_assistant.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(read_message(fifo));  // opening a FIFO for reading would block
    // The link's target does not exist, so this fails at open already.
    ASSERT_EQ(::symlink("nowhere", (p / "m/msg_4_assistant.txt").c_str()), 0);
    EXPECT_FALSE(read_message(p / "m/msg_4_assistant.txt"));
}

TEST(RenderMessage, EachKindItsStreamAndForm) {
    // 500 bytes is the longest result printed whole. The longer text ends in a "t", which would
    // show up in the output if the cut came one byte late.
    const std::string r500(500, 'r'), r501 = std::string(500, 's') + "t";
    const struct {
        std::string kind, text, out, err;
    } cases[] = {
        {"assistant", "Hello\nthere", "Hello\nthere\n", ""},
        {"tool_call", "Bash ls", "", "\033[38;5;214m\xe2\x86\x92 Bash ls\033[0m\n"},
        {"tool_result", "ok", "", "\033[38;5;245m  ok\033[0m\n"},
        {"tool_result", r500, "", "\033[38;5;245m  " + r500 + "\033[0m\n"},
        {"tool_result", r501, "", "\033[38;5;245m  " + std::string(500, 's') + "...\033[0m\n"},
        {"error", "boom", "", "\033[31m\xe2\x9c\x97 boom\033[0m\n"},
        {"assistant", "", "", ""},
        {"error", "", "", ""},
        {"notes", "not shown", "", ""},
        {"", "not shown", "", ""},
        {"Assistant", "not shown", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind + ":" + c.text.substr(0, 20));
        Rendered r = render_message(c.kind, c.text);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
}  // namespace sdk
