/*
 * Pins the behaviour of the conversation reader and store through their public functions. The
 * reader's pure text functions are checked with tables of inputs and expected results, while the
 * store cases run against real files in a temporary project directory that is made the working
 * directory, because the store resolves its folder from there. Data usually goes round the whole
 * path: messages are added to a record, saved, compared byte for byte or by fragment, then loaded
 * again. Steps within one store case build on each other, since the files and the "latest" link
 * persist until that case ends.
 */
#include "libqvutil/qv_conversation.hpp"

#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "libqvutil/qv_trace.hpp"
#include "testing/scoped.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::ScopedCwd;
using qv::testing::StderrCapture;
using qv::testing::TempProject;

// The key is matched as its quoted name with the colon directly behind it, while blanks, tabs and
// line breaks between colon and value are skipped. A change that tolerates a blank before the
// colon must change the second row too.
TEST(JsonGetString, DecodesTheFirstStringField) {
    const struct {
        const char* text;
        const char* name;
        // An optional keeps "no such string field" apart from an empty value: {"a":""} must give
        // "", but {"a":12} must give none.
        std::optional<std::string> want;
    } cases[] = {
        {R"({"a":"x","b":"y"})", "b", "y"},
        {R"({"a" : "x"})", "a", std::nullopt},  // a blank before the colon is another key
        {"{\"a\": \t\r\n \"x\"}", "a", "x"},
        {R"({"a":"x","a":"y"})", "a", "x"},
        {R"({"a":12})", "a", std::nullopt},
        {R"({"a":"never closed)", "a", std::nullopt},
        {R"({"b":"x"})", "a", std::nullopt},
        {R"({"a":""})", "a", ""},
        {R"({"a":"q\"x\\y\/z"})", "a", "q\"x\\y/z"},
        {R"({"a":"ends in \\"})", "a", "ends in \\"},
        {R"({"a":"\n\r\t\b\f"})", "a", "\n\r\t\b\f"},
        {R"({"a":"\q"})", "a", "q"},
        {R"({"a":"\u00e9\u20AC"})", "a", "\xc3\xa9\xe2\x82\xac"},
        {R"({"a":"\ud83d\ude00"})", "a", "\xf0\x9f\x98\x80"},   // surrogate pair
        {R"({"a":"\ud83dx"})", "a", "\xef\xbf\xbdx"},            // lone high surrogate
        {R"({"a":"\ude00"})", "a", "\xef\xbf\xbd"},              // lone low surrogate
        {R"({"a":"\ud83d\u0041"})", "a", "\xef\xbf\xbd" "A"},    // high then not a low
        {R"({"a":"\u12g4"})", "a", "\xef\xbf\xbd" "12g4"},       // not four hex digits
        {R"({"a":"\u12"})", "a", "\xef\xbf\xbd" "12"},
        {R"({"a":"\u0000z"})", "a", std::string("\0z", 2)},
        {R"({"a":"{\"b\":\"inner\"}"})", "b", std::nullopt},     // escaped quotes never match a key
        {R"({"content":{"b":"nested"}})", "b", "nested"},        // a raw nested object does
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qv_json_get_string(c.text, c.name), c.want);
    }
}

// The walk ends at the first array element that is not an object, so ["x",{"a":1}] yields nothing
// rather than the second element. In the row with the unclosed string, the later brace and bracket
// count as string content, so the object runs to the end of the text.
TEST(ConversationScan, WalksObjectsByBracesOutsideStrings) {
    const struct {
        std::string text;
        std::vector<std::string> objects;
    } cases[] = {
        {R"({"messages":[{"a":1},{"b":2}]})", {R"({"a":1})", R"({"b":2})"}},
        {"{\"messages\": [\r\n  {\"a\":1},\r\n  {\"b\":2}\r\n]}", {R"({"a":1})", R"({"b":2})"}},
        {R"({"messages":[{"c":"}{ \"}\\"},{"d":"{"}]})", {R"({"c":"}{ \"}\\"})", R"({"d":"{"})"}},
        {R"({"messages":[{"e":{"f":{}}},{"g":0}]})", {R"({"e":{"f":{}}})", R"({"g":0})"}},
        {R"({"messages":[{"open":"x")", {R"({"open":"x")"}},
        {R"({"messages":[{"s":"never closed }]})", {R"({"s":"never closed }]})"}},
        {R"({"messages":[]})", {}},
        {R"({"messages":["x",{"a":1}]})", {}},
        {R"({"other":[{"a":1}]})", {}},
        {"not json at all", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = qv_conv_scan(c.text);
        // The scan returns views into c.text, so they are copied into strings to be compared with
        // the expected list.
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.objects);
    }
}

// The error flag accepts both the bare word true and the string "true", with or without a blank
// after the colon; any other value here, such as "yes", reads as false.
TEST(ConversationScan, ReadsRolesFieldsAndErrors) {
    const struct {
        const char* object;
        qv_role role;
        bool is_error;
    } cases[] = {
        {R"({"role":"assistant"})", qv_role::assistant, false},
        {R"({"type":"assistant"})", qv_role::assistant, false},
        {R"({"role":"system"})", qv_role::user, false},
        {R"({"content":"x"})", qv_role::user, false},
        {R"({"role":"tool_result","is_error":true})", qv_role::tool_result, true},
        {R"({"role":"tool_result","is_error": "true"})", qv_role::tool_result, true},
        {R"({"role":"tool_result","is_error":false})", qv_role::tool_result, false},
        {R"({"role":"tool_result","is_error":"yes"})", qv_role::tool_result, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        qv_message m = qv_conv_read_message(c.object);
        EXPECT_EQ(m.role, c.role);
        EXPECT_EQ(m.is_error, c.is_error);
        // The role-only reader must agree with the full reader.
        EXPECT_EQ(qv_conv_read_role(c.object), c.role);
    }
    qv_message m = qv_conv_read_message(
        R"({"role":"tool_use","tool_id":"t1","tool_name":"Bash","tool_input":"{\"cmd\":\"ls\"}"})");
    // One level of escaping is removed from tool_input, leaving JSON text that is not parsed
    // further.
    EXPECT_EQ(m.tool_id, "t1");
    EXPECT_EQ(m.tool_name, "Bash");
    EXPECT_EQ(m.tool_input, "{\"cmd\":\"ls\"}");
    // A field missing from the object stays unset instead of becoming an empty text.
    EXPECT_FALSE(m.content.has_value());
}

// Every test of the store runs in a fresh project directory.
class StoreTest : public ::testing::Test {
protected:
    TempProject project_;
    // Must stay below project_: members are built in declaration order and this one reads
    // project_.path(). Destruction runs in reverse, so it also ends before the directory object
    // does.
    ScopedCwd cwd_{project_.path()};

    std::string conv_file(const std::string& id) { return project_.read(".quelvane/conversations/" + id + ".json"); }
    // The file with its time stamp line made constant.
    static std::string without_stamp(const std::string& text) {
        // The key name is captured and put back as $1, so a comparison still tells "updated",
        // written by a save, from "created", written for a new conversation.
        return std::regex_replace(text, std::regex(R"re("(updated|created)": "\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")re"),
                                  "\"$1\": \"STAMP\"");
    }
};

TEST_F(StoreTest, SaveWritesTheExactLayoutAndLoadReadsItBack) {
    qv_conv conv;
    conv.id = "c1";
    conv.cwd = "/w";
    qv_conv_add_user(conv, "hi\tthere\x01");
    qv_conv_add_tool_use(conv, "t1", "Bash", "{\"cmd\":\"ls\"}");
    qv_conv_add_tool_result(conv, "t1", "a\nb", true);
    // The missing text is stored as empty, which is why the expected layout still has a content
    // line for this message.
    qv_conv_add_assistant(conv, std::nullopt);
    ASSERT_EQ(qv_conv_save(conv), 0);
    EXPECT_EQ(without_stamp(conv_file("c1")),
              "{\n"
              "  \"id\": \"c1\",\n"
              "  \"updated\": \"STAMP\",\n"
              "  \"cwd\": \"/w\",\n"
              "  \"messages\": [\n"
              "    {\n      \"role\": \"user\",\n      \"content\": \"hi\\tthere\\u0001\"\n    },\n"
              "    {\n      \"role\": \"tool_use\",\n      \"tool_id\": \"t1\",\n      \"tool_name\": \"Bash\",\n"
              "      \"tool_input\": \"{\\\"cmd\\\":\\\"ls\\\"}\"\n    },\n"
              "    {\n      \"role\": \"tool_result\",\n      \"content\": \"a\\nb\",\n      \"tool_id\": \"t1\",\n"
              "      \"is_error\": true\n    },\n"
              "    {\n      \"role\": \"assistant\",\n      \"content\": \"\"\n    }\n"
              "  ]\n"
              "}\n");

    qv_conv back;
    ASSERT_EQ(qv_conv_load(back, "c1"), 0);
    EXPECT_EQ(back.id, "c1");
    EXPECT_EQ(back.cwd, project_.path());  // taken from the process, not the file
    EXPECT_EQ(back.path, project_.path() + "/.quelvane/conversations/c1.json");
    ASSERT_EQ(back.count(), 4);
    EXPECT_EQ(back.messages[0].content, "hi\tthere\x01");
    EXPECT_EQ(back.messages[1].tool_input, "{\"cmd\":\"ls\"}");
    EXPECT_TRUE(back.messages[2].is_error);
    EXPECT_EQ(back.messages[2].content, "a\nb");
    EXPECT_EQ(back.messages[3].role, qv_role::assistant);
}

TEST_F(StoreTest, EmptyConversationAndUnknownRoles) {
    qv_conv conv;
    conv.id = "empty";
    ASSERT_EQ(qv_conv_save(conv), 0);
    // A save without messages puts the closing bracket on its own line, whereas qv_conv_new writes
    // [] on one line.
    EXPECT_NE(conv_file("empty").find("  \"messages\": [\n  ]\n}\n"), std::string::npos);

    project_.write("in.json", R"({"id":"from-file","messages":[{"role":"system","content":"s"},{"type":"assistant"}]})");
    // The record still carries the id "empty" from the save above; loading by path replaces it
    // with the id found in the file.
    ASSERT_EQ(qv_conv_load_path(conv, "in.json"), 0);
    EXPECT_EQ(conv.id, "from-file");
    ASSERT_EQ(conv.count(), 2);
    EXPECT_EQ(conv.messages[0].role, qv_role::user);
    EXPECT_EQ(conv.messages[1].role, qv_role::assistant);
    // The enum has a fixed underlying type, so holding 9 is well defined although no enumerator
    // has that value.
    conv.messages[1].role = static_cast<qv_role>(9);
    ASSERT_EQ(qv_conv_save_path(conv, "out.json"), 0);
    std::string out = project_.read("out.json");
    // The unknown role word "system" does not survive a round trip: it loads as user and is
    // written back as "user".
    EXPECT_NE(out.find("\"role\": \"user\",\n      \"content\": \"s\""), std::string::npos);
    EXPECT_NE(out.find("\"role\": \"unknown\""), std::string::npos);
    EXPECT_EQ(qv_conv_latest(), "empty");  // saving to a path leaves the link alone
}

TEST_F(StoreTest, RecordHoldsAtMost200Messages) {
    std::string text = "{\"messages\":[";
    // Every object but the first gets a comma before it, giving contents m0 to m249.
    for (int i = 0; i < 250; ++i) text += (i ? "," : "") + std::string("{\"content\":\"m") + std::to_string(i) + "\"}";
    text += "]}";
    project_.write("big.json", text);
    qv_conv conv;
    // Reaching the limit is not an error: the load returns 0 with m0 to m199 kept and the last 50
    // dropped.
    ASSERT_EQ(qv_conv_load_path(conv, "big.json"), 0);
    ASSERT_EQ(conv.count(), 200);
    EXPECT_EQ(conv.messages[199].content, "m199");
    qv_conv_add_user(conv, "201st");
    EXPECT_EQ(conv.count(), 200);
    EXPECT_EQ(conv.messages[199].content, "m199");
}

TEST_F(StoreTest, NotJsonLoadsEmptyAndAMissingFileFails) {
    project_.write("text.json", "hello, world");
    qv_conv conv;
    // Text without a messages array counts as a successful load of an empty conversation; only the
    // missing file and the empty id below give -1.
    EXPECT_EQ(qv_conv_load_path(conv, "text.json"), 0);
    EXPECT_EQ(conv.count(), 0);

    StderrCapture err;
    EXPECT_EQ(qv_conv_load(conv, "nope"), -1);
    // The requested id is kept although the load failed, so a caller must go by the return value
    // and not by the id.
    EXPECT_EQ(conv.id, "nope");
    EXPECT_EQ(conv.count(), 0);
    EXPECT_NE(err.text().find("] WARN : conv: file not found " + project_.path() + "/.quelvane/conversations/nope.json\n"),
              std::string::npos);
    EXPECT_EQ(qv_conv_load(conv, ""), -1);
}

TEST_F(StoreTest, NewListLatestDeleteAndPrune) {
    auto id = qv_conv_new();
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(std::regex_match(*id, std::regex(R"re(\d{8}-\d{6}-[0-9a-f]{4})re")));
    EXPECT_EQ(without_stamp(conv_file(*id)), "{\n  \"id\": \"" + *id + "\",\n  \"created\": \"STAMP\",\n  \"cwd\": \"" +
                                                  project_.path() + "\",\n  \"messages\": []\n}\n");
    EXPECT_EQ(qv_conv_latest(), id);

    // Only b and a are expected from these names: a leading dot or any ending other than .json
    // excludes a file. The "latest" link in the same folder is not listed either.
    for (const char* name : {"b.json", "a.json", ".hidden.json", "c.json.bak", "notes.txt"}) {
        project_.write(std::string(".quelvane/conversations/") + name, "{}");
    }
    // Ascending order puts the generated id first because digits sort before letters.
    EXPECT_EQ(qv_conv_list(), (std::vector<std::string>{*id, "a", "b"}));

    qv_conv conv;
    conv.id = "a";
    ASSERT_EQ(qv_conv_save(conv), 0);
    EXPECT_EQ(qv_conv_latest(), "a");
    EXPECT_EQ(qv_conv_delete("a"), 0);
    EXPECT_EQ(qv_conv_latest(), "a");  // the link is left pointing at nothing
    EXPECT_EQ(qv_conv_delete("a"), -1);

    EXPECT_EQ(qv_conv_prune(5), 0);
    EXPECT_EQ(qv_conv_prune(-1), 0);
    // Two conversations remain here, the generated id and "b". Age is judged by the order of ids,
    // so "b" counts as the newer one and stays.
    EXPECT_EQ(qv_conv_prune(1), 1);  // the oldest by id goes
    EXPECT_EQ(qv_conv_list(), std::vector<std::string>{"b"});
}

TEST_F(StoreTest, SummariesCountRolesAndCutThePreviewSafely) {
    auto write = [&](const std::string& id, const std::string& first_user) {
        // The assistant message comes first so that the preview has to skip it, and the blanks
        // around the user's fields vary the spacing. first_user goes in unescaped, so callers pass
        // text already in JSON form.
        project_.write(".quelvane/conversations/" + id + ".json",
                       "{\"messages\":[{\"role\":\"assistant\",\"content\":\"a\"},\n{\"role\": \"user\", \"content\": \t\"" +
                           first_user + "\"}]}");
    };
    // A text of 123 bytes is kept whole; one of 124 is cut to 121 bytes plus three dots, again
    // 124. With 120 x's before a two-byte character, the cut at 121 would split it, so the result
    // is 120 bytes plus the dots. Line breaks and tabs become blanks, and carriage returns vanish.
    const struct {
        std::string content;  // as written in the file
        std::string preview;
    } cases[] = {
        {std::string(123, 'x'), std::string(123, 'x')},
        {std::string(124, 'x'), std::string(121, 'x') + "..."},
        {std::string(200, 'x'), std::string(121, 'x') + "..."},
        {"line\\none\\ttab\\r!", "line one tab!"},
        {"say \\\"hi\\\"", "say \"hi\""},
        {"\\u00e9t\\u00e9", "\xc3\xa9t\xc3\xa9"},
        // A two-byte character straddling byte 121 is dropped whole.
        {std::string(120, 'x') + "\xc3\xa9" + std::string(10, 'y'), std::string(120, 'x') + "..."},
        {std::string(120, 'x') + "\\u00e9" + std::string(10, 'y'), std::string(120, 'x') + "..."},
        {"", "(empty conversation)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Each pass overwrites the same file, and the last one stays behind as the newest entry
        // for the listing below.
        write("20260214-101500-abcd", c.content);
        qv_conversation_info info;
        ASSERT_EQ(qv_conv_info("20260214-101500-abcd", info), 0);
        EXPECT_EQ(info.preview, c.preview);
        EXPECT_EQ(info.message_count, 2);
    }
    qv_conversation_info info;
    EXPECT_EQ(qv_conv_info("missing", info), -1);

    std::tm tm{};
    // Years count from 1900 and months from 0, so 126 and 1 mean February 2026.
    tm.tm_year = 126;
    tm.tm_mon = 1;
    tm.tm_mday = 14;
    tm.tm_hour = 10;
    tm.tm_min = 15;
    // Leaves it to mktime to decide whether daylight saving applies, as the id's date and time are
    // read as local time.
    tm.tm_isdst = -1;
    std::time_t when = std::mktime(&tm);

    write("20250101-000000-0001", "older");
    project_.write(".quelvane/conversations/no-messages.json", "{\"messages\":[]}");
    write("named", "no date");
    auto all = qv_conv_list_info();
    // Four files exist, but the one without messages is left out.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].id, "20260214-101500-abcd");
    EXPECT_EQ(all[0].created, when);
    // The order follows the creation time, not the id: by descending id "named" would come first,
    // but its time of 0 puts it last.
    EXPECT_EQ(all[1].id, "20250101-000000-0001");
    EXPECT_EQ(all[2].id, "named");
    EXPECT_EQ(all[2].created, 0);
}

TEST_F(StoreTest, ToolUseMessagesAreTracedOnSaveAndLoad) {
    ASSERT_EQ(qv_trace_open_path(project_ / "trace.jsonl"), 0);
    qv_conv conv;
    conv.id = "traced";
    qv_conv_add_user(conv, "u");
    qv_conv_add_tool_use(conv, "t9", "Read", "{}");
    ASSERT_EQ(qv_conv_save(conv), 0);
    ASSERT_EQ(qv_conv_load(conv, "traced"), 0);
    // Closed before the file is read, so that the comparison sees the complete trace.
    qv_trace_close();
    std::string trace = project_.read("trace.jsonl");
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"re("cp":"CONV_SAVE","tool_id":"t9","tool_name":"Read")re")));
    EXPECT_TRUE(std::regex_search(trace, std::regex(R"re("cp":"CONV_LOAD","tool_id":"t9","tool_name":"Read")re")));
    // One line from the save and one from the load; the user message adds none.
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 2);
}

}  // namespace
