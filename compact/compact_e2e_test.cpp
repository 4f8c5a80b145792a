// quelvane-compact run as a user runs it, on real files in a fresh project
// directory. Every file it writes is read back by a real JSON parser.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "common/process.hpp"
#include "common/text.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace {

namespace fs = std::filesystem;
using qv::testing::Invocation;
using qv::testing::Outcome;
using qv::testing::TempProject;

// Parses both files with python's json module (strict UTF-8) and checks that
// the output holds the input's messages from index first on, with every
// member carried: the role as the store names it and is_error of a result as
// a boolean, everything else equal. Prints the difference on failure.
constexpr const char* kCompare = R"PY(
import json, sys
def norm(m):
    role = m.get("role") if isinstance(m.get("role"), str) else m.get("type")
    if role not in ("user", "assistant", "tool_use", "tool_result"):
        role = "user"
    out = dict(m)
    out["role"] = role
    if role == "tool_result":
        out["is_error"] = m.get("is_error") in (True, "true")
    return out
with open(sys.argv[1], encoding="utf-8") as f:
    want = [norm(m) for m in json.load(f)["messages"]][int(sys.argv[3]):]
with open(sys.argv[2], encoding="utf-8") as f:
    got = json.load(f)["messages"]
if got != want:
    for i, (g, w) in enumerate(zip(got, want)):
        if g != w:
            sys.exit("message %d differs: %r != %r" % (i, g, w))
    sys.exit("%d messages, expected %d" % (len(got), len(want)))
)PY";

::testing::AssertionResult same_messages(const std::string& in, const std::string& out, std::size_t first) {
    qv::ExitStatus status;
    // With -c the script's own arguments start at sys.argv[1], so in, out and first arrive there
    // as 1, 2 and 3.
    auto result =
        qv::command_output({"/usr/bin/python3", "-c", kCompare, in, out, std::to_string(first)}, &status);
    // sys.exit with a text ends python with status 1, and so does an uncaught parse error, so a
    // difference and an unreadable file both fail here.
    if (!result || status.code() != 0)
        return ::testing::AssertionFailure() << out << " does not hold the messages of " << in;
    return ::testing::AssertionSuccess();
}

// The whole help text, compared byte for byte by the option tests. Each '@' becomes the path of
// the binary, since the program shows the name it was started with; a change to the options or
// examples in the help has to be repeated here.
std::string usage() {
    std::string prog = qv::testing::bin_path("quelvane-compact");
    std::string text =
        "Usage: @ -k <keep> [options]\n\nCompact conversation history, keeping last N messages.\n"
        "Preserves tool_use/tool_result pairs (never splits them).\n\nOptions:\n"
        "  -k N          Keep last N messages (required)\n  -i FILE       Input file (default: stdin)\n"
        "  -o FILE       Output file (default: stdout)\n  -s GUID       Compact session conversation "
        "in-place\n"
        "  -d DIR        Save before/after snapshots to DIR\n  -h, --help    Show this help\n"
        "  --version     Show version\n\nExamples:\n  cat conv.json | @ -k 12 > compacted.json\n"
        "  @ -k 20 -i .quelvane/sessions/abc/conversation.json\n"
        "  @ -k 12 -s 276d2e25-68e5-4da5-968c-39213bdc554a\n"
        "  @ -k 12 -i conv.json -d .quelvane/sessions/abc/compact\n";
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, prog);
    return text;
}

// The progress line for count messages of which the first cut are dropped. The last number is what
// really stays, not the value of -k: ten messages with -k 3 and a cut of 5 read "10 messages → 5
// (cut 5, keeping last 5)".
std::string compacting(std::size_t count, std::size_t cut) {
    return qv::strprintf("Compacting: %zu messages \xe2\x86\x92 %zu (cut %zu, keeping last %zu)\n", count,
                         count - cut, cut, count - cut);
}

// A conversation whose messages have the given roles ("u", "a", "c" for a
// tool call, "r" for a result of the call before it), with escapes,
// multi-byte text and members the store does not know.
std::string conversation_of(const std::string& roles, const std::string& id = "conv-1") {
    std::string text =
        "{\n  \"id\": \"" + id + "\",\n  \"created\": \"2026-02-14T06:56:00Z\",\n  \"messages\": [\n";
    // The id that results refer to. It follows the latest call, so "ucrrrr" gives message 1 and
    // all four results the id t1; a result ahead of any call gets plain "t", which no call has.
    std::string call = "t";
    for (std::size_t i = 0; i < roles.size(); ++i) {
        std::string n = std::to_string(i);
        if (i) text += ",\n";
        if (roles[i] == 'c') call = "t" + n;
        switch (roles[i]) {
            case 'a':
                // An escaped and a raw é in one string, then an open brace before the closing
                // quote: code that counts braces without tracking strings would lose the end of
                // this message.
                text += "    {\"role\": \"assistant\", \"content\": \"answer " + n + " \\u00e9t\xc3\xa9 {\"}";
                break;
            case 'c':
                // The tool input is itself JSON text inside a string, with escaped quotes and a
                // stray closing brace.
                text += "    {\"role\": \"tool_use\", \"tool_id\": \"t" + n +
                        "\", \"tool_name\": \"Bash\", \"tool_input\": \"{\\\"cmd\\\":\\\"ls }\\\"}\"}";
                break;
            case 'r':
                // is_error alternates with the index, true for odd messages, so both values get
                // compared.
                text += "    {\"role\": \"tool_result\", \"tool_id\": \"" + call +
                        "\", \"content\": \"line\\nnext\\ttab \\\\ \xe2\x82\xac\", \"is_error\": " +
                        (i % 2 ? "true" : "false") + ", \"ms\": 12}";
                break;
            default:
                text +=
                    "    {\"role\": \"user\", \"content\": \"question " + n + " \\\"quoted\\\"\", \"ts\": 1}";
        }
    }
    return text + "\n  ]\n}\n";
}

// Gives each test a fresh project directory and runs the program inside it. Relative paths such as
// the sessions folder therefore resolve in that directory, for the program and for the test's own
// reads and writes alike.
class CompactTest : public ::testing::Test {
  protected:
    Outcome compact(std::vector<std::string> args, std::string input = {}) {
        Invocation how;
        how.args = std::move(args);
        how.cwd = project_.path();
        how.input = std::move(input);
        how.stdin_pipe = true;
        // The program's temporary copy of standard input lands in this folder, so tests can check
        // that it is empty afterwards. It also explains the "tmp" entry in directory listings.
        how.env["TMPDIR"] = project_.mkdir("tmp");
        return qv::testing::run_bin("quelvane-compact", how);
    }
    // Relative to the project directory, because the program prints the path in this form and the
    // expected messages are built from it.
    std::string session_file(const std::string& guid) {
        return ".quelvane/sessions/" + guid + "/conversation.json";
    }

    TempProject project_;
};

// The first cut is the count minus N, moved back while it points at a result. For "ucrrrr" with -k
// 2 that is 6 - 2 = 4, a result, then 3 and 2, also results, then 1, the call: one message is cut.
TEST_F(CompactTest, CutPointsKeepToolResultsWithTheirCalls) {
    const struct {
        std::string roles;
        std::string keep;
        std::size_t cut;
    } cases[] = {
        {"uaucacrrau", "3", 5},  // messages 7 and 8 are results: five remain
        {"rrrr", "2", 0},        // only results: everything is kept
        {"uauau", "5", 0},       // N equal to the count
        {"uau", "12", 0},        // N above the count
        {"ucrrrr", "2", 1},      // a run of results back to its call
        {"uauauacr", "12x", 0},  // 12x reads as 12
        {"uauauacrua", "3", 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.roles + " -k " + c.keep);
        project_.write("in.json", conversation_of(c.roles));
        Outcome r = compact({"-k", c.keep, "-i", "in.json"});
        EXPECT_EQ(r.status, 0);
        // A cut of 0 still succeeds in stream mode, and the whole conversation is written out.
        EXPECT_EQ(r.err, compacting(c.roles.size(), c.cut));
        // Standard output is saved to a file because the comparison reads both sides from paths.
        project_.write("out.json", r.out);
        EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "out.json", c.cut));
    }
}

// Text that is no number, zero and a negative number all get the error for a missing -k. An option
// that ends the line without its value is reported as unknown, like a stray word, and help wins
// over a run that would otherwise be valid.
TEST_F(CompactTest, OptionErrorsHelpAndVersion) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 1, "Error: -k <keep> is required and must be > 0\n"},
        {{"-k", "0"}, 1, "Error: -k <keep> is required and must be > 0\n"},
        {{"-k", "-3"}, 1, "Error: -k <keep> is required and must be > 0\n"},
        {{"-k", "abc"}, 1, "Error: -k <keep> is required and must be > 0\n"},
        {{"-k", "5", "-i"}, 1, "Unknown option: -i\n"},
        {{"-k", "5", "extra"}, 1, "Unknown option: extra\n"},
        {{"-k", "5", "-q", "x"}, 1, "Unknown option: -q\n"},
        {{"-k", "5", "--help"}, 0, ""},
        {{"-h"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Outcome r = compact(c.args);
        EXPECT_EQ(r.status, c.status);
        // Help goes to stderr whether it was asked for or follows an error; for the help rows
        // c.err is empty and the usage stands alone.
        EXPECT_EQ(r.err, c.err + usage());
        EXPECT_EQ(r.out, "");
    }
    // Unlike help, the version goes to standard output. The expected text holds the build's
    // version stamp, so the two have to change together.
    Outcome v = compact({"-k", "5", "--version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, "quelvane-compact 2026-02-14-0656\n");
    EXPECT_EQ(v.err, "");

    // At a value position -h is just a file name.
    project_.write("-h", conversation_of("uaua"));
    // -h is taken as the value of -i here, so the file of that name is read; five is more than its
    // four messages and nothing is cut.
    Outcome h = compact({"-i", "-h", "-k", "5"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.err, compacting(4, 0));
}

TEST_F(CompactTest, SessionModeRewritesInPlaceWithSnapshots) {
    std::string guid = "276d2e25-68e5-4da5-968c-39213bdc554a";
    std::string file = session_file(guid);
    project_.write(file, conversation_of("uacrauacra", guid));
    // The session file is about to be rewritten, so the later comparisons need this copy of its
    // first state.
    project_.write("original.json", project_.read(file));

    // Ten messages minus four puts the cut at message 6, an answer, so it does not move. A session
    // is given, so -i and -o have no effect: "ignored" is neither read nor created.
    Outcome r = compact({"-k", "4", "-s", guid, "-i", "ignored", "-o", "ignored"});
    EXPECT_EQ(r.status, 0);
    std::string dir = ".quelvane/sessions/" + guid + "/compact";
    EXPECT_EQ(r.err, compacting(10, 6) + "Audit: saved 001-before.json and 001-after.json to " + dir + "\n" +
                         "Wrote 4 messages to " + file + "\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(project_.exists("ignored"));

    std::string now = project_.read(file);
    // The session file gets a new head of id, cwd and messages. Other top-level members such as
    // "created" are dropped, while members inside messages are carried.
    EXPECT_TRUE(now.starts_with("{\n  \"id\": \"" + guid + "\",\n  \"cwd\": \"" + project_.path() +
                                "\",\n  \"messages\": [\n"))
        << now;
    EXPECT_EQ(now.find("created"), std::string::npos);
    EXPECT_TRUE(same_messages(project_ / "original.json", project_ / file, 6));
    EXPECT_TRUE(same_messages(project_ / "original.json", project_ / (dir + "/001-before.json"), 0));
    // The after snapshot is the same text as the new session file, byte for byte; the before
    // snapshot is compared by its messages.
    EXPECT_EQ(project_.read(dir + "/001-after.json"), now);

    // A second run numbers on; nothing left to cut leaves everything alone.
    r = compact({"-k", "2", "-s", guid});
    EXPECT_EQ(r.status, 0);
    // Four messages are left and -k 2 puts the cut at index 2, a result, so it moves back to the
    // call at 1 and three messages remain.
    EXPECT_NE(r.err.find("Audit: saved 002-before.json and 002-after.json to " + dir + "\n"),
              std::string::npos);
    std::string before = project_.read(file);
    // With three messages, 3 - 2 = 1 is again the result and the cut moves back to 0. The same -k
    // that cut a message in the last run now finds nothing to do.
    r = compact({"-k", "2", "-s", guid});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, compacting(3, 0) + "Nothing to compact.\n");  // call, result, answer
    EXPECT_EQ(project_.read(file), before);
    EXPECT_FALSE(project_.exists(dir + "/003-before.json"));
}

TEST_F(CompactTest, SnapshotsNumberOnFromExistingFilesInTheGivenFolder) {
    project_.write(session_file("s"), conversation_of("uauauaua"));
    // The next number follows the highest one in use, 002, even though its after file is missing.
    // Names that do not start with a number, "notes.txt" and "-7-x", do not count.
    for (const char* name : {"001-before.json", "001-after.json", "002-before.json", "notes.txt", "-7-x"}) {
        project_.write(std::string("snaps/") + name, "{}");
    }
    Outcome r = compact({"-k", "2", "-s", "s", "-d", "snaps"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Audit: saved 003-before.json and 003-after.json to snaps\n"), std::string::npos);
    // Both files were written by this run, so they are compared from message 0.
    EXPECT_TRUE(same_messages(project_ / session_file("s"), project_ / "snaps/003-after.json", 0));
    // A folder given with -d takes the place of the session's own compact folder, not a place
    // beside it.
    EXPECT_FALSE(project_.exists(".quelvane/sessions/s/compact"));

    // Stream mode writes snapshots only with -d and only when something is cut.
    project_.write("in.json", conversation_of("uaua"));
    r = compact({"-k", "9", "-i", "in.json", "-d", "snaps"});
    EXPECT_EQ(r.status, 0);
    // The exact match shows that no audit line is printed when the cut is 0, although -d was
    // given.
    EXPECT_EQ(r.err, compacting(4, 0));
    r = compact({"-k", "1", "-i", "in.json", "-d", "fresh"});
    // Numbering starts at 001 in a folder that did not exist before the run.
    EXPECT_EQ(r.err, compacting(4, 3) + "Audit: saved 001-before.json and 001-after.json to fresh\n");
    EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "fresh/001-before.json", 0));
    EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "fresh/001-after.json", 3));
}

TEST_F(CompactTest, LoadErrors) {
    Outcome r = compact({"-k", "2", "-s", "nope"});
    EXPECT_EQ(r.status, 1);
    // For a session the error names the id as given, not the path derived from it.
    EXPECT_EQ(r.err, "Error: cannot load session nope\n");
    r = compact({"-k", "2", "-i", "missing.json"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot load missing.json\n");
    // A directory can be opened for reading but not read, so this reaches a different failure than
    // a missing file and has to end in the same message.
    project_.mkdir("folder");
    r = compact({"-k", "2", "-i", "folder"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: cannot load folder\n");
}

TEST_F(CompactTest, AwkwardInputGivesValidOutput) {
    const struct {
        const char* name;
        std::string input;
        std::size_t count;
    } cases[] = {
        {"no messages yet", "{\"id\": \"x\", \"messages\": []}", 0},
        {"braces in strings",
         R"({"messages":[{"role":"user","content":"}}}{"},{"role":"assistant","content":"{\"a\":{"}]})", 2},
        {"crlf",
         "{\r\n\"messages\": [\r\n{\"role\": \"user\",\r\n\"content\": \"a\\r\\nb\"},\r\n{\"role\": "
         "\"assistant\"}\r\n]\r\n}\r\n",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The input comes through standard input and -k 5 is above every count in the table, so
        // the output has to hold all messages.
        Outcome r = compact({"-k", "5", "-o", "out.json"}, c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, compacting(c.count, 0));
        qv::ExitStatus status;
        // jq parses the output independently and prints the length with a newline after it.
        auto count = qv::command_output({"jq", ".messages | length", project_ / "out.json"}, &status);
        EXPECT_EQ(status.code(), 0);
        EXPECT_EQ(count, std::to_string(c.count) + "\n");
    }
    // The standard-input copy never stays behind.
    EXPECT_TRUE(fs::is_empty(project_ / "tmp"));
}

// What is not one JSON object with a "messages" array is refused in every
// mode, and nothing is written: no output, no snapshot, the session file as
// it was.
TEST_F(CompactTest, InputThatIsNotAConversationIsRefused) {
    const struct {
        const char* name;
        std::string input;
        std::string error;
    } cases[] = {
        {"not json", "not json", "unknown word 'not', expected a value at line 1, column 1 (byte 0)"},
        {"open brace", "{", "the text ends inside an object at line 1, column 2 (byte 1)"},
        {"null", "null", "the top level is null, not an object at line 1, column 1 (byte 0)"},
        {"array", "[]", "the top level is an array, not an object at line 1, column 1 (byte 0)"},
        {"missing quote",
         "{\"messages\": [\n  {\"role\": \"user\"},\n  {\"role\": \"user, \"content\": \"hi\"}\n]}\n",
         "expected ',' or '}' after a member, found 'c' at line 3, column 20 (byte 54)"},
        {"empty", "", "the text holds no JSON value at line 1, column 1 (byte 0)"},
        {"no messages", "{\"id\": \"x\"}", "the top-level object has no \"messages\" member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = session_file("s");
        // Each case puts its input in the session file again, so that the check after the run
        // compares against this case's text.
        project_.write(file, c.input);
        Outcome r = compact({"-k", "1", "-s", "s"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: " + file + " is not a valid conversation: " + c.error + "\n");
        EXPECT_EQ(project_.read(file), c.input);
        // The missing folder shows that the input is checked before any snapshot is started.
        EXPECT_FALSE(project_.exists(".quelvane/sessions/s/compact"));

        project_.write("in.json", c.input);
        // -o and -d are both given so that an output or a snapshot would show up if either were
        // written before the refusal.
        r = compact({"-k", "1", "-i", "in.json", "-o", "out.json", "-d", "snaps"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: in.json is not a valid conversation: " + c.error + "\n");
        EXPECT_FALSE(project_.exists("out.json"));
        EXPECT_FALSE(project_.exists("snaps"));

        r = compact({"-k", "1"}, c.input);
        EXPECT_EQ(r.status, 1);
        // Input from a pipe is called stdin in the error, not by the path of the temporary copy it
        // is read from.
        EXPECT_EQ(r.err, "Error: stdin is not a valid conversation: " + c.error + "\n");
        EXPECT_EQ(r.out, "");
    }
    // All seven refused runs from standard input must have removed their copies as well.
    EXPECT_TRUE(fs::is_empty(project_ / "tmp"));
}

// Current agents write a message's content as an array of blocks and a tool's
// input as an object: both, and every member the store does not know, come
// through as they were.
TEST_F(CompactTest, ValuesThatAreNotStringsAreCarried) {
    std::string file = session_file("blocks");
    project_.write(file, R"({"id": "blocks", "messages": [
      {"role": "user", "content": [{"type": "text", "text": "first"}]},
      {"role": "assistant", "content": [{"type": "text", "text": "I will look"}], "usage": {"in": 5, "out": 7}},
      {"role": "tool_use", "tool_id": "call_1", "tool_name": "Bash", "tool_input": {"command": "ls -la", "timeout": 30}},
      {"role": "tool_result", "tool_id": "call_1", "content": [{"type": "text", "text": "a\nb"}], "is_error": false},
      {"role": "assistant", "content": [{"type": "text", "text": "done"}, {"type": "image", "data": null}]}
    ]})");
    project_.write("original.json", project_.read(file));
    Outcome r = compact({"-k", "2", "-s", "blocks"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              compacting(5, 2) +
                  "Audit: saved 001-before.json and 001-after.json to .quelvane/sessions/blocks/compact\n" +
                  "Wrote 3 messages to " + file + "\n");  // back to the call of the kept result
    // Values are compared after parsing, so spacing may differ, but numbers, null and nested
    // blocks must be equal. The cut is 2 because 5 - 2 = 3 is the result of call_1.
    EXPECT_TRUE(same_messages(project_ / "original.json", project_ / file, 2));
    EXPECT_TRUE(same_messages(project_ / "original.json",
                              project_ / ".quelvane/sessions/blocks/compact/001-before.json", 0));
}

// A kept part that the conversation itself leaves unpaired is said, and the
// run goes on.
TEST_F(CompactTest, UnpairedCallsInTheKeptPartAreReported) {
    project_.write("in.json", R"({"messages": [
      {"role": "user", "content": "a"},
      {"role": "tool_use", "tool_id": "x\u001b[2J", "tool_name": "Bash"},
      {"role": "assistant", "content": "no result came"},
      {"role": "tool_result", "tool_id": "orphan", "content": "?"},
      {"role": "user", "content": "b"}
    ]})");
    Outcome r = compact({"-k", "4", "-i", "in.json", "-o", "out.json"});
    EXPECT_EQ(r.status, 0);
    // Warnings number messages from 1 in the input, not in the output: the call at index 1 is
    // message 2, though it comes first in what is kept. The escape character in its id is printed
    // as \x1b, so a terminal does not act on it.
    EXPECT_EQ(r.err, compacting(5, 1) + "Warning: message 2 (tool_use x\\x1b[2J) has no tool_result\n" +
                         "Warning: message 4 (tool_result orphan) has no tool_use before it\n");
    // Escaping applies to the warning alone; the output file carries the id unchanged.
    EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "out.json", 1));
}

TEST_F(CompactTest, UnicodeEscapesAreDecodedAndWrittenAsCharacters) {
    project_.write("in.json", R"({"messages":[
      {"role":"user","content":"pair \ud83d\ude00 bmp \u00e9 ctl \u0001 nul \u0000 bs \b ff \f sl \/"},
      {"role":"user","content":"lone \ud800 low \udc00 pair \ud83d\ude00"}]})");
    Outcome r = compact({"-k", "5", "-i", "in.json", "-o", "out.json"});
    EXPECT_EQ(r.status, 0);
    qv::ExitStatus status;
    // The -c option keeps the array on one line, so it can be compared as a single text.
    auto contents = qv::command_output({"jq", "-c", "[.messages[].content]", project_ / "out.json"}, &status);
    EXPECT_EQ(status.code(), 0);
    // The pair d83d de00 is 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes in UTF-8. Half a
    // pair has no character of its own and becomes U+FFFD, the bytes ef bf bd. Control characters
    // stay escaped because JSON does not allow them raw in a string.
    EXPECT_EQ(contents,
              "[\"pair \xf0\x9f\x98\x80 bmp \xc3\xa9 ctl \\u0001 nul \\u0000 bs \\b ff \\f sl /\","
              "\"lone \xef\xbf\xbd low \xef\xbf\xbd pair \xf0\x9f\x98\x80\"]\n");
}

TEST_F(CompactTest, ThousandsOfMessagesAreAllRead) {
    std::string roles;
    // Seven roles repeat: index % 7 is 2 for a call, 3 to 5 for its results.
    for (int i = 0; i < 6000; ++i) roles += "uacrrra"[i % 7];
    project_.write(session_file("big"), conversation_of(roles));
    project_.write("original.json", project_.read(session_file("big")));

    // The cut moves back over the runs of three results.
    auto expected_cut = [&](std::size_t keep) {
        // keep must not be above the number of messages, since the unsigned difference would wrap.
        std::size_t cut = roles.size() - keep;
        while (cut > 0 && roles[cut] == 'r') --cut;
        return cut;
    };
    // 2500 cuts at 3500, a user message, and stays there. 2502 gives 3498, the third result of a
    // run, and moves back to the call at 3495. 5999 cuts a single message.
    for (std::size_t keep : {2500u, 2502u, 5999u}) {
        SCOPED_TRACE(keep);
        std::size_t cut = expected_cut(keep);
        Outcome r = compact({"-k", std::to_string(keep), "-i", "original.json", "-o", "out.json"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, compacting(6000, cut));
        EXPECT_TRUE(same_messages(project_ / "original.json", project_ / "out.json", cut));
    }
    // 6000 - 1000 = 5000, and 5000 % 7 = 2 is a call, so the cut stays at the call and its three
    // results are kept with it.
    std::size_t cut = expected_cut(1000);
    Outcome r = compact({"-k", "1000", "-s", "big"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_messages(project_ / "original.json", project_ / session_file("big"), cut));
    EXPECT_TRUE(same_messages(project_ / "original.json",
                              project_ / ".quelvane/sessions/big/compact/001-before.json", 0));
}

TEST_F(CompactTest, OutputReplacesFilesAtomicallyAndWritesDevicesInPlace) {
    project_.write("in.json", conversation_of("uaua"));
    // The old file's mode is narrower than usual, so the check below can tell that it was carried
    // over to the replacement.
    project_.write("out.json", "old", 0600);
    Outcome r = compact({"-k", "1", "-i", "in.json", "-o", "out.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "out.json", 3));
    struct stat st {};
    ASSERT_EQ(::stat((project_ / "out.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Through a link the file it names is replaced and the link stays.
    fs::create_symlink("out.json", project_ / "link.json");
    r = compact({"-k", "2", "-i", "in.json", "-o", "link.json"});
    EXPECT_EQ(r.status, 0);
    // Renaming a finished file onto the link's own path would have put a regular file in its
    // place.
    EXPECT_TRUE(fs::is_symlink(project_ / "link.json"));
    EXPECT_TRUE(same_messages(project_ / "in.json", project_ / "out.json", 2));

    // A device must not be replaced by a renamed file: that would leave a regular file at
    // /dev/null for the whole system.
    r = compact({"-k", "1", "-i", "in.json", "-o", "/dev/null"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    r = compact({"-k", "1", "-i", "in.json", "-o", "missing/out.json"});
    EXPECT_EQ(r.status, 1);
    // The progress line comes before the output is opened, so it appears even though the write
    // fails. The missing folder is not created.
    EXPECT_EQ(r.err, compacting(4, 3) + "Error: cannot open missing/out.json for writing\n");
    // No temporary file is left beside any target.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(project_.path())) names.push_back(e.path().filename());
    // A directory lists its entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"in.json", "link.json", "out.json", "tmp"}));
}

TEST_F(CompactTest, StdinNeedsAWritableTemporaryFolder) {
    // Built by hand because compact() would set TMPDIR to a folder that exists.
    Invocation how;
    how.args = {"-k", "1"};
    how.cwd = project_.path();
    how.input = conversation_of("ua");
    how.env["TMPDIR"] = project_ / "no-such-folder";
    Outcome r = qv::testing::run_bin("quelvane-compact", how);
    EXPECT_EQ(r.status, 1);
    // No progress line comes first: standard input has to be copied before the conversation can be
    // read and counted.
    EXPECT_EQ(r.err, "Error: cannot create temp file\n");
    EXPECT_EQ(r.out, "");
}

// A session whose folder the user may not write: the snapshot is only a
// warning, the rewrite fails and the conversation stays whole. Runs the
// program as an unprivileged user when the tests run as root, since root
// writes anywhere.
TEST_F(CompactTest, UnwritableSessionKeepsTheOldFileWhole) {
    std::vector<std::string> prefix;
    if (::geteuid() == 0) {
        if (!qv::program_exists("setpriv")) GTEST_SKIP() << "setpriv is needed to drop root";
        // Supplementary groups are cleared too, since one of root's groups could still grant
        // access.
        prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    std::string file = session_file("ro");
    project_.write(file, conversation_of("uauaua"), 0644);
    std::string original = project_.read(file);
    ::chmod(project_.path().c_str(), 0755);
    // The other user must be able to pass through every folder on the way. The session's own
    // folder gets 0555: it can be entered and read, but neither a snapshot folder nor a temporary
    // file can be created in it.
    for (const char* d : {".quelvane", ".quelvane/sessions"}) ::chmod((project_ / d).c_str(), 0755);
    ::chmod((project_ / ".quelvane/sessions/ro").c_str(), 0555);

    // The program is started directly instead of through compact(), because the prefix has to come
    // before its path.
    std::vector<std::string> argv = prefix;
    argv.push_back(qv::testing::bin_path("quelvane-compact"));
    for (const char* a : {"-k", "2", "-s", "ro"}) argv.emplace_back(a);
    qv::SpawnOptions opts;
    opts.cwd = project_.path();
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::pipe();
    qv::RunResult result;
    // A start that fails ends the test here, since the checks below need a result.
    ASSERT_TRUE(qv::run(argv, opts, "", &result, nullptr, 60000));
    EXPECT_EQ(result.status.code(), 1);
    std::string dir = ".quelvane/sessions/ro/compact";
    // The failed before snapshot gives one warning, with none for the after snapshot, and the run
    // goes on to the rewrite. That failure decides the exit status.
    EXPECT_EQ(result.err, compacting(6, 4) + "Warning: cannot write " + dir + "/001-before.json\n" +
                              "Error: cannot write " + file + "\n");
    EXPECT_EQ(project_.read(file), original);
    // conversation.json is the one entry left, so the failed rewrite left no temporary file beside
    // it.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(project_ / ".quelvane/sessions/ro"), fs::directory_iterator()),
        1);
}

}  // namespace
