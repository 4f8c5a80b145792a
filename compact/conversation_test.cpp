/*
 * Checks parsing, the choice of the cut, the pairing faults and the output layout on conversations
 * built as JSON text in memory. Most conversations start as short codes, which conversation_of
 * turns into JSON and load hands to Conversation::assign, so the cut and pairing tests run through
 * the real parser as well. Cut positions and first are indexes from 0, while the message numbers
 * in error and fault texts count from 1.
 */
#include "compact/conversation.hpp"

#include <gtest/gtest.h>

#include "common/json.hpp"
#include "compact/cut.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace compact {
namespace {

// A conversation text whose messages are given as short codes: "u" and "a"
// for user and assistant turns, "c<id>" for a tool call with that tool_id,
// "r<id>" for its result ("c" and "r" alone carry no tool_id). Message i has
// content "m<i>".
std::string conversation_of(const std::vector<std::string>& codes) {
    // The code "ct1" at index 1 becomes {"role":"tool_use","content":"m1","tool_id":"t1"}. Nothing
    // is escaped, so an id must not hold a quote or a backslash.
    std::string text = "{\"id\":\"x\",\"messages\":[";
    for (std::size_t i = 0; i < codes.size(); ++i) {
        char kind = codes[i][0];
        const char* role = kind == 'a'   ? "assistant"
                           : kind == 'c' ? "tool_use"
                           : kind == 'r' ? "tool_result"
                                         : "user";
        text += (i ? "," : "") + std::string("{\"role\":\"") + role + "\",\"content\":\"m" +
                std::to_string(i) + "\"";
        if (codes[i].size() > 1) text += ",\"tool_id\":\"" + codes[i].substr(1) + "\"";
        text += "}";
    }
    return text + "]}";
}

// One code per letter, so these messages carry no tool_id and cut_point can move only because the
// kept part would begin with a result.
std::vector<std::string> codes_of(const std::string& letters) {
    std::vector<std::string> codes;
    for (char c : letters) codes.emplace_back(1, c);
    return codes;
}

// A failed ASSERT leaves only this function: the calling test goes on, already marked as failed.
void load(Conversation& conv, const std::string& text) {
    std::string error;
    ASSERT_TRUE(conv.assign(FileText::copy_of(text), &error)) << error;
}

TEST(Conversation, RefusesWhatIsNotOneObjectWithAMessagesArray) {
    const struct {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"empty", "", "the text holds no JSON value at line 1, column 1 (byte 0)"},
        {"not json", "not json", "unknown word 'not', expected a value at line 1, column 1 (byte 0)"},
        {"open brace", "{", "the text ends inside an object at line 1, column 2 (byte 1)"},
        {"null", "null", "the top level is null, not an object at line 1, column 1 (byte 0)"},
        {"array", " []", "the top level is an array, not an object at line 1, column 2 (byte 1)"},
        {"missing quote", "{\"messages\": [\n  {\"role\": \"user, \"content\": \"hi\"}\n]}",
         "expected ',' or '}' after a member, found 'c' at line 2, column 20 (byte 34)"},
        {"no messages", "{\"id\": \"x\"}", "the top-level object has no \"messages\" member"},
        {"messages not an array", "{\"messages\": {}}",
         "\"messages\" is an object, not an array at line 1, column 14 (byte 13)"},
        {"message not an object", "{\"messages\": [{}, \"hi\"]}",
         "message 2 is a string, not an object at line 1, column 19 (byte 18)"},
        {"cut off", "{\"messages\": [{\"role\": \"user\", \"content\": \"unfinis",
         "the string that starts here is not closed at line 1, column 43 (byte 42)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conv;
        std::string error;
        EXPECT_FALSE(conv.assign(FileText::copy_of(c.text), &error));
        // The whole text is compared, so a position that shifts by one byte fails the case.
        EXPECT_EQ(error, c.error);
    }
}

// The starting point is count - keep. In "uaucacrrau" with keep 3 that is 10 - 3 = 7, a result; 6
// is a result too, and 5 is the call, so the cut is 5. In "rrua" it is 1, and stepping back over
// the results reaches 0, where the search stops.
TEST(CutPoint, NeverBeginsTheKeptPartWithAToolResult) {
    const struct {
        std::string roles;
        long long keep;
        std::size_t cut;
    } cases[] = {
        {"uacrrauaua", 3, 7},  // plain boundary
        {"uaucacrrau", 3, 5},  // messages 7 and 8 are results: back to message 6
        {"rrrr", 2, 0},        // only results: nothing is cut
        {"uaua", 4, 0},        // N equal to the count
        {"uaua", 40, 0},       // N above the count
        {"ucrr", 1, 1},        // back to the call
        {"rrua", 3, 0},       {"", 3, 0}, {"uauaua", 1, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles + " keep " + std::to_string(c.keep));
        Conversation conv;
        load(conv, conversation_of(codes_of(c.roles)));
        EXPECT_EQ(cut_point(conv, c.keep), c.cut);
    }
}

// Here the ids make the cut move, even when it already stands on an ordinary turn. In the second
// row 7 - 2 = 5 is a user turn, but the kept rt1 at 6 answers ct1 at 2. From 2 on every result has
// its call, so the next pass finds nothing earlier and 2 stands. In the row with rt9 the starting
// point 3 is that result itself; stepping over it gives 2.
TEST(CutPoint, KeepsTheCallOfEveryKeptResult) {
    const struct {
        std::vector<std::string> codes;
        long long keep;
        std::size_t cut;
    } cases[] = {
        // Two calls, then their results: keeping the second call keeps the first.
        {{"u", "ct1", "ct2", "rt1", "rt2", "a"}, 4, 1},
        // The first call's result comes last.
        {{"u", "a", "ct1", "ct2", "rt2", "u", "rt1"}, 2, 2},
        // A call kept with its result needs nothing more.
        {{"u", "ct1", "rt1", "a", "ct2", "rt2", "a"}, 3, 4},
        // A result whose call is nowhere: the cut stays.
        {{"u", "a", "u", "rt9", "a"}, 2, 2},
        // Moving back for a call lands on results: back over them too.
        {{"u", "ct1", "rt1", "ct2", "ct3", "rt3", "rt2"}, 3, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        Conversation conv;
        load(conv, conversation_of(c.codes));
        EXPECT_EQ(cut_point(conv, c.keep), c.cut);
    }
}

// A call is reported only when a turn that is neither call nor result follows it unanswered, which
// is why ct2 at the end of the third row is no fault. A result is checked at once against the
// calls before it, so in the fifth row rt1 does not answer the later ct1 and both are reported.
TEST(UnpairedCalls, NamesWhatTheKeptPartHoldsUnpaired) {
    const struct {
        std::vector<std::string> codes;
        std::size_t first;
        std::vector<std::string> faults;
    } cases[] = {
        {{"u", "ct1", "rt1", "a"}, 0, {}},
        {{"u", "ct1", "ct2"}, 0, {}},  // calls at the very end wait for their results
        {{"u", "ct1", "a", "ct2"}, 0, {"message 2 (tool_use t1) has no tool_result"}},
        {{"u", "rt1", "a"}, 0, {"message 2 (tool_result t1) has no tool_use before it"}},
        {{"rt1", "ct1", "a"},
         0,
         {"message 1 (tool_result t1) has no tool_use before it",
          "message 2 (tool_use t1) has no tool_result"}},
        {{"u", "c", "a", "r"}, 0, {}},  // without tool_ids nothing is paired
        {{"ct1", "u", "a"}, 1, {}},     // only the kept part is looked at
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.codes));
        Conversation conv;
        load(conv, conversation_of(c.codes));
        EXPECT_EQ(unpaired_calls(conv, c.first), c.faults);
    }
}

TEST(Render, WritesTheOutputLayoutFromTheCut) {
    qv::testing::TempProject project;
    // The directory must be changed before load, because assign reads the working directory and
    // render only writes what was stored.
    qv::testing::ScopedCwd cwd(project.path());
    Conversation conv;
    load(conv,
         "{\"id\": \"s\\\"1\", \"updated\": \"x\", \"cwd\": \"/elsewhere\", \"messages\": [\r\n"
         "{\"role\":\"user\",\"content\":\"hi\",\"extra\":1},\r\n"
         "{\"role\":\"tool_use\",\"tool_id\":\"t\",\"tool_name\":\"Bash\",\"tool_input\":\"{}\"},\r\n"
         "{\"role\":\"tool_result\",\"tool_id\":\"t\",\"content\":\"\\u00e9\\ud83d\\ude00\\b\",\"is_error\":"
         "\"true\"}]}");
    // The carriage returns between the messages are plain JSON whitespace and leave no trace in
    // the views.
    ASSERT_EQ(conv.count(), 3u);
    EXPECT_EQ(conv.id(), "s\"1");
    EXPECT_EQ(render(conv, 1), "{\n  \"id\": \"s\\\"1\",\n  \"cwd\": \"" + project.path() +
                                   "\",\n  \"messages\": [\n"
                                   "    {\n      \"role\": \"tool_use\",\n      \"tool_id\": \"t\",\n      "
                                   "\"tool_name\": \"Bash\",\n"
                                   "      \"tool_input\": \"{}\"\n    },\n"
                                   "    {\n      \"role\": \"tool_result\",\n      \"content\": "
                                   "\"\xc3\xa9\xf0\x9f\x98\x80\\u0008\",\n"
                                   "      \"tool_id\": \"t\",\n      \"is_error\": true\n    }\n  ]\n}\n");

    Conversation empty;
    load(empty, "{\"messages\": []}");
    // With no messages the newline after the opening bracket and the one before the closing
    // bracket leave a blank line between them.
    EXPECT_EQ(render(empty, 0), "{\n  \"cwd\": \"" + project.path() + "\",\n  \"messages\": [\n\n  ]\n}\n");
}

// The first message has no "role", so its "type" supplies the role and is still written as a
// member. Its second "content" is dropped, and its is_error stays among the other members since it
// is not a tool_result.
TEST(Render, CarriesEveryOtherValueAsItStands) {
    Conversation conv;
    load(conv,
         "{\"id\": 7, \"messages\": [\n"
         "{\"type\":\"assistant\",\"content\":[{\"type\":\"text\",\"text\":\"hi\"}, {\"type\":\"image\"}],"
         "\"usage\":{\"in\": 3},\"model\":\"m\",\"is_error\":false,\"content\":\"second\"},\n"
         "{\"role\":\"tool_use\",\"tool_id\":\"t\",\"tool_name\":\"Bash\",\"tool_input\":{\"command\": "
         "\"ls\\n\"}},\n"
         "{\"role\":\"tool_result\",\"tool_id\":\"t\",\"content\":null,\"is_error\":true,\"ms\":-1.5e3}]}");
    EXPECT_EQ(conv.id(), "");  // not a string
    // This test does not set the working directory, so "cwd" varies and only parts of the output
    // are compared.
    std::string out = render(conv, 0);
    EXPECT_NE(
        out.find("    {\n      \"role\": \"assistant\",\n"
                 "      \"content\": [{\"type\":\"text\",\"text\":\"hi\"}, {\"type\":\"image\"}],\n"
                 "      \"type\": \"assistant\",\n      \"usage\": {\"in\": 3},\n      \"model\": \"m\",\n"
                 "      \"is_error\": false\n    },\n"),
        std::string::npos)
        << out;
    // The newline escape inside the object stays a backslash and an n: a value that is not a
    // string is never decoded.
    EXPECT_NE(out.find("      \"tool_input\": {\"command\": \"ls\\n\"}\n    },\n"), std::string::npos) << out;
    // In a tool_result is_error comes last, after "ms", although the input has it before.
    EXPECT_NE(out.find("      \"content\": null,\n      \"tool_id\": \"t\",\n      \"ms\": -1.5e3,\n"
                       "      \"is_error\": true\n    }\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(qv::json::validate(out));
}

TEST(Conversation, ReadsEveryMessageBeyondTheStoreLimit) {
    std::string roles;
    // The roles repeat every four messages: remainder 0 is a user turn, 1 a call, 2 a result, 3 an
    // assistant turn. Keeping 4000 starts at 1000, remainder 0, and stays there; keeping 3998
    // starts at 1002, remainder 2.
    for (int i = 0; i < 5000; ++i) roles += "ucra"[i % 4];
    Conversation conv;
    load(conv, conversation_of(codes_of(roles)));
    ASSERT_EQ(conv.count(), 5000u);
    EXPECT_NE(render(conv, 4999).find("\"content\": \"m4999\""), std::string::npos);
    EXPECT_EQ(cut_point(conv, 4000), 1000u);
    EXPECT_EQ(cut_point(conv, 3998), 1001u);  // index 1002 is a result: back to its call
}

}  // namespace
}  // namespace compact
