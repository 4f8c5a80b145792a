#include "compact/conversation.hpp"

#include <gtest/gtest.h>

#include "libqvutil/qv_conversation.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace compact {
namespace {

// A conversation text whose messages have the given roles ("u", "a", "c" for
// a tool call, "r" for a tool result); message i has content "m<i>".
std::string conversation_of(const std::string& roles) {
    std::string text = "{\"id\":\"x\",\"messages\":[";
    for (std::size_t i = 0; i < roles.size(); ++i) {
        const char* role = roles[i] == 'a' ? "assistant" : roles[i] == 'c' ? "tool_use" : roles[i] == 'r' ? "tool_result" : "user";
        text += (i ? "," : "") + std::string("{\"role\":\"") + role + "\",\"content\":\"m" + std::to_string(i) + "\"}";
    }
    return text + "]}";
}

TEST(CutPoint, NeverBeginsTheKeptPartWithAToolResult) {
    const struct {
        std::string roles;
        long long keep;
        std::size_t cut;
    } cases[] = {
        {"uacrrauaua", 3, 7},   // plain boundary
        {"uaucacrrau", 3, 5},   // messages 7 and 8 are results: back to message 6
        {"rrrr", 2, 0},          // only results: nothing is cut
        {"uaua", 4, 0},          // N equal to the count
        {"uaua", 40, 0},         // N above the count
        {"ucrr", 1, 1},          // back to the call
        {"rrua", 3, 0},
        {"", 3, 0},
        {"uauaua", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles + " keep " + std::to_string(c.keep));
        Conversation conv;
        conv.assign(FileText::copy_of(conversation_of(c.roles)));
        EXPECT_EQ(cut_point(conv, c.keep), c.cut);
    }
}

TEST(Render, WritesTheOutputLayoutFromTheCut) {
    qv::testing::TempProject project;
    qv::testing::ScopedCwd cwd(project.path());
    Conversation conv;
    conv.assign(FileText::copy_of(
        "{\"id\": \"s\\\"1\", \"updated\": \"x\", \"cwd\": \"/elsewhere\", \"messages\": [\r\n"
        "{\"role\":\"user\",\"content\":\"hi\",\"extra\":1},\r\n"
        "{\"role\":\"tool_use\",\"tool_id\":\"t\",\"tool_name\":\"Bash\",\"tool_input\":\"{}\"},\r\n"
        "{\"role\":\"tool_result\",\"tool_id\":\"t\",\"content\":\"\\u00e9\\ud83d\\ude00\\b\",\"is_error\":\"true\"}]}"));
    ASSERT_EQ(conv.count(), 3u);
    EXPECT_EQ(conv.id(), "s\"1");
    EXPECT_EQ(render(conv, 1),
              "{\n  \"id\": \"s\\\"1\",\n  \"cwd\": \"" + project.path() +
                  "\",\n  \"messages\": [\n"
                  "    {\n      \"role\": \"tool_use\",\n      \"tool_id\": \"t\",\n      \"tool_name\": \"Bash\",\n"
                  "      \"tool_input\": \"{}\"\n    },\n"
                  "    {\n      \"role\": \"tool_result\",\n      \"content\": \"\xc3\xa9\xf0\x9f\x98\x80\\u0008\",\n"
                  "      \"tool_id\": \"t\",\n      \"is_error\": true\n    }\n  ]\n}\n");

    Conversation empty;
    empty.assign(FileText::copy_of(""));
    EXPECT_EQ(render(empty, 0), "{\n  \"cwd\": \"" + project.path() + "\",\n  \"messages\": [\n\n  ]\n}\n");
}

TEST(Conversation, ReadsEveryMessageBeyondTheStoreLimit) {
    std::string roles;
    for (int i = 0; i < 5000; ++i) roles += "ucra"[i % 4];
    Conversation conv;
    conv.assign(FileText::copy_of(conversation_of(roles)));
    ASSERT_EQ(conv.count(), 5000u);
    EXPECT_EQ(qv_conv_read_message(conv.message(4999)).content, "m4999");
    EXPECT_EQ(cut_point(conv, 4000), 1000u);
    EXPECT_EQ(cut_point(conv, 3998), 1001u);  // index 1002 is a result: back to its call
}

}  // namespace
}  // namespace compact
