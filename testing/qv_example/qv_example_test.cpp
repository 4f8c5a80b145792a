// The example agent keeps the agent contract: the session files, the
// message files, the events, and what its script asks for.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <regex>

#include "common/process.hpp"
#include "testing/gateway.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"
#include "testing/wait.hpp"

namespace {

using namespace qv::testing;

// Runs the agent to its end in the project's directory. The prompt holds double quotes, so the
// JSON the agent writes has to escape them. QV_EXAMPLE_SCRIPT is taken out of the environment
// because main prefers a script file to the script text: an inherited one would replace the script
// given here.
Outcome agent(const TempProject& p, const std::string& script, std::vector<std::string> extra = {}) {
    Invocation how;
    how.args = {"--headless", "--session-id", "s1", "-p", "say \"hi\""};
    how.args.insert(how.args.end(), extra.begin(), extra.end());
    how.cwd = p.path();
    how.env = {{"QV_EXAMPLE_SCRIPT_TEXT", script}, {"QV_EXAMPLE_SCRIPT", std::nullopt}};
    return run_bin("qv-example", how);
}

constexpr const char* kDir = ".quelvane/sessions/s1/";

// With neither script variable set, main plays its built-in script. No gateway runs in the fresh
// project, so the event mode "auto" appends to events.jsonl.
TEST(QvExample, DefaultSessionWithoutAGateway) {
    TempProject p;
    Invocation how;
    how.args = {"--headless", "--session-id", "s1",         "-p",    "list files",
                "-m",         "large",        "--provider", "hosted"};
    how.cwd = p.path();
    how.env = {{"QV_EXAMPLE_ARGS_FILE", p / "args.txt"},
               {"QV_EXAMPLE_SCRIPT", std::nullopt},
               {"QV_EXAMPLE_SCRIPT_TEXT", std::nullopt}};
    Outcome o = run_bin("qv-example", how);
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(p.read("args.txt"),
              "--headless\n--session-id\ns1\n-p\nlist files\n-m\nlarge\n--provider\nhosted\n");
    EXPECT_TRUE(std::regex_match(p.read(std::string(kDir) + "meta.json"),
                                 std::regex("\\{\"model\":\"large\",\"provider\":\"hosted\",\"cwd\":\"" +
                                            p.path() + "\",\"start_epoch\":\\d+\\}\n")));
    // Events and pauses take no number, so the four messages count 1 to 4 in script order.
    EXPECT_EQ(p.read(std::string(kDir) + "msg_1_assistant.txt"), "I'll look at the project first.");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_2_tool_call.txt"), "Bash {\"command\":\"ls\"}");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_3_tool_result.txt"), "README.md\nsrc");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_4_assistant.txt"), "Done: list files");
    EXPECT_TRUE(p.exists(std::string(kDir) + "done"));
    // The 19 characters fit a date, a blank and a time (10 + 1 + 8). An event's first word is its
    // name and the rest its data, so "tool-done exit 0" carries "exit 0"; without data the key is
    // left out.
    std::regex log(
        "\\{\"ts\":\"[-0-9: ]{19}\",\"event\":\"thinking\"\\}\n"
        "\\{\"ts\":\"[-0-9: ]{19}\",\"event\":\"tool-start\",\"data\":\"Bash\"\\}\n"
        "\\{\"ts\":\"[-0-9: ]{19}\",\"event\":\"tool-done\",\"data\":\"exit 0\"\\}\n"
        "\\{\"ts\":\"[-0-9: ]{19}\",\"event\":\"complete\"\\}\n");
    EXPECT_TRUE(std::regex_match(p.read(std::string(kDir) + "events.jsonl"), log));
}

TEST(QvExample, ConversationFileLayout) {
    TempProject p;
    // Once C++ has read the literal, the script still holds a backslash before each quote and
    // before the n. The agent's unescape makes them plain quotes and a newline, and the JSON
    // writer escapes them again, which is what the layout below expects.
    Outcome o = agent(
        p, "assistant a \\\"quoted\\\"\\nline\ntool-use t1 Bash {\"command\":\"ls\"}\ntool-error t1 boom\n");
    ASSERT_EQ(o.status, 0) << o.err;
    std::string conv = p.read(std::string(kDir) + "conversation.json");
    std::regex layout(
        "\\{\n"
        "  \"id\": \"s1\",\n"
        "  \"updated\": \"\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ\",\n"
        "  \"cwd\": \"[^\"]+\",\n"
        "  \"messages\": \\[\n"
        "    \\{\n      \"role\": \"user\",\n      \"content\": \"say \\\\\"hi\\\\\"\"\n    \\},\n"
        "    \\{\n      \"role\": \"assistant\",\n      \"content\": \"a \\\\\"quoted\\\\\"\\\\nline\"\n    "
        "\\},\n"
        "    \\{\n      \"role\": \"tool_use\",\n      \"tool_id\": \"t1\",\n      \"tool_name\": \"Bash\",\n"
        "      \"tool_input\": \"\\{\\\\\"command\\\\\":\\\\\"ls\\\\\"\\}\"\n    \\},\n"
        "    \\{\n      \"role\": \"tool_result\",\n      \"content\": \"boom\",\n      \"tool_id\": "
        "\"t1\",\n"
        "      \"is_error\": true\n    \\}\n"
        "  \\]\n"
        "\\}\n");
    EXPECT_TRUE(std::regex_match(conv, layout)) << conv;
    // The prompt is in the conversation but has no message file, so the fourth conversation entry
    // is message file 3.
    EXPECT_EQ(p.read(std::string(kDir) + "msg_3_error.txt"), "boom");
}

TEST(QvExample, ScriptedMessageFiles) {
    TempProject p;
    // The numbers run: notes 1, assistant 2, then a jump to 10 for the first sized message, 11 for
    // the second, 12 for the .md one. The two "file" commands name their files themselves and use
    // up no number, so the three repeats get 13, 14 and 15, and message 15 holds "n3".
    Outcome o = agent(p,
                      "# numbering, names, sizes\n"
                      "msg notes hello\n"
                      "msg assistant\n"
                      "number 10\n"
                      "msg-size tool_result 501\n"
                      "msg-size tool_result 500 y\n"
                      "ext .md\n"
                      "msg assistant x\\ty\n"
                      "file msg_0_assistant.txt zero\n"
                      "file msg_x_assistant.txt ex\n"
                      "repeat 3 msg many n{i}\n"
                      "exit 3\n");
    EXPECT_EQ(o.status, 3);
    EXPECT_EQ(p.read(std::string(kDir) + "msg_1_notes.txt"), "hello");
    EXPECT_TRUE(p.exists(std::string(kDir) + "msg_2_assistant.txt"));
    EXPECT_EQ(p.read(std::string(kDir) + "msg_2_assistant.txt"), "");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_10_tool_result.txt"), std::string(501, 'x'));
    EXPECT_EQ(p.read(std::string(kDir) + "msg_11_tool_result.txt"), std::string(500, 'y'));
    EXPECT_EQ(p.read(std::string(kDir) + "msg_12_assistant.md"), "x\ty");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_0_assistant.txt"), "zero");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_x_assistant.txt"), "ex");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_15_many.md"), "n3");
    EXPECT_FALSE(p.exists(std::string(kDir) + "done"));  // exit 3 before the marker
}

TEST(QvExample, EntriesThatAreNoFilesAndTheTimeOfWriting) {
    TempProject p;
    auto micros = [] {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    // The agent fills in {now} from the same system clock when it makes the text, so the value
    // lies between the two readings as long as the clock is not set back meanwhile.
    long long before = micros();
    // "number 3" keeps the real message clear of the two names made before it.
    Outcome o = agent(
        p, "fifo msg_1_assistant.txt\nlink msg_2_assistant.txt nowhere\nnumber 3\nmsg assistant {now}\n");
    long long after = micros();
    ASSERT_EQ(o.status, 0) << o.err;
    struct stat st {};
    // lstat looks at the entry itself: following the link would fail, as its target does not
    // exist. The FIFO must not be read here either, since opening it would block until a writer
    // comes.
    ASSERT_EQ(::lstat((p / (std::string(kDir) + "msg_1_assistant.txt")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(::lstat((p / (std::string(kDir) + "msg_2_assistant.txt")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    long long written = std::stoll(p.read(std::string(kDir) + "msg_3_assistant.txt"));
    EXPECT_GE(written, before);
    EXPECT_LE(written, after);
}

TEST(QvExample, StagedFilesAppearTogether) {
    TempProject p;
    // The higher number is written first, so file order and number order differ within one
    // publish.
    Outcome o = agent(p, "stage\nnumber 10\nmsg tool_call b\nnumber 2\nmsg assistant a\npublish\n");
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(p.read(std::string(kDir) + "msg_10_tool_call.txt"), "b");
    EXPECT_EQ(p.read(std::string(kDir) + "msg_2_assistant.txt"), "a");
    // Nothing is left behind: no staging folder, no temporary files.
    int entries = 0;
    // Both the parent and the session directory are searched for hidden names. Each name that
    // starts with a dot adds 1, except "." and "..", for which one of the strcmp calls gives 0.
    for (const char* dir : {".quelvane/sessions", ".quelvane/sessions/s1"}) {
        DIR* d = ::opendir((p / dir).c_str());
        while (dirent* e = ::readdir(d))
            entries += e->d_name[0] == '.' && std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..");
        ::closedir(d);
    }
    EXPECT_EQ(entries, 0);
}

TEST(QvExample, ExitsEarlyAndRefusesBadInput) {
    TempProject p;
    // No command before "exit" writes into the session, so its directory is not created.
    Outcome o = agent(p, "exit 4\n");
    EXPECT_EQ(o.status, 4);
    EXPECT_FALSE(p.exists(".quelvane/sessions/s1"));
    // The whole script is parsed before the first command runs, so a bad line ends with main's
    // status 2; a command that fails while running would give 1.
    o = agent(p, "frobnicate\n");
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "qv-example: line 1: unknown command 'frobnicate'\n");
    o = agent(p, "msg\n");
    EXPECT_EQ(o.status, 2);
    Invocation how;
    // Without -p the agent stops at its usage message, before it looks for a script.
    how.args = {"--session-id", "x"};
    how.cwd = p.path();
    EXPECT_EQ(run_bin("qv-example", how).status, 2);
}

TEST(QvExample, StaysAfterDoneAndCanIgnoreSigterm) {
    TempProject p;
    qv::SpawnOptions so;
    so.cwd = p.path();
    so.out = qv::Stdio::null();
    so.env = make_env(
        {{"QV_EXAMPLE_SCRIPT_TEXT", "ignore-term\ndone\nstay\n"}, {"QV_EXAMPLE_SCRIPT", std::nullopt}});
    // Spawned directly, because the test has to signal the agent while it is still running.
    auto child = qv::spawn({bin_path("qv-example"), "--session-id", "s1", "-p", "x"}, so);
    ASSERT_TRUE(child);
    // The script ignores SIGTERM before it makes the marker, so once the marker exists the signal
    // can no longer end the agent. Sent earlier, it could arrive while the default action still
    // holds.
    ASSERT_TRUE(wait_until([&] { return p.exists(std::string(kDir) + "done"); }));
    child->kill(SIGTERM);
    EXPECT_FALSE(wait_until([&] { return child->poll().has_value(); }, std::chrono::milliseconds(300)));
    // "stay" without a time pauses forever, and SIGKILL cannot be ignored. That the exit status
    // names SIGKILL also shows that the earlier SIGTERM did not end the process.
    child->kill(SIGKILL);
    EXPECT_EQ(child->wait().signal(), SIGKILL);
}

TEST(QvExample, FiresThroughARunningGateway) {
    TempProject p;
    Gateway g(p.path());
    // In mode "auto" the agent finds the gateway through its pid file in the shared directory and
    // starts quelvane-host for each event. It waits for each of these processes before the next
    // command, so the events arrive in script order.
    Outcome o = agent(
        p, "event thinking\ntool-use c1 Bash ls\nevent tool-start Bash\nevent tool-done\nevent complete\n");
    ASSERT_EQ(o.status, 0) << o.err;
    // The gateway recorded the events and wrote the log lines.
    HttpAnswer stream = http_call(g.port(), "GET", "/sessions/s1/events");
    std::regex events(
        "\\{\"seq\":0,\"event\":\"thinking\",\"ts\":\"[-0-9: ]{19}\"\\}\n"
        "\\{\"seq\":1,\"event\":\"tool-start\",\"ts\":\"[-0-9: ]{19}\",\"data\":\"Bash\"\\}\n"
        "\\{\"seq\":2,\"event\":\"tool-done\",\"ts\":\"[-0-9: ]{19}\"\\}\n"
        "\\{\"seq\":3,\"event\":\"complete\",\"ts\":\"[-0-9: ]{19}\"\\}\n");
    EXPECT_TRUE(std::regex_match(stream.body, events)) << stream.body;
    std::string log = p.read(std::string(kDir) + "events.jsonl");
    // Four lines, not eight: when the agent fires through the gateway it does not log the event as
    // well.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);
    EXPECT_NE(log.find("\"src\":\"host\""), std::string::npos);
    // Listing reads meta.json and counts nothing twice.
    HttpAnswer list = http_call(g.port(), "GET", "/sessions");
    EXPECT_NE(list.body.find("\"state\":\"idle\",\"last_event\""), std::string::npos) << list.body;
    // No -m or --provider was given, so these are main's defaults, written to meta.json before the
    // first event was fired.
    EXPECT_NE(list.body.find("\"event_count\":4,\"model\":\"example-model\",\"provider\":\"example\""),
              std::string::npos)
        << list.body;
}

}  // namespace
