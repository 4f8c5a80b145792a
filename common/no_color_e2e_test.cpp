// NO_COLOR (set and not empty) turns off every colour and style of every
// program: each coloured output of the suite, run again with NO_COLOR=1,
// holds no escape character and reads exactly as the coloured one with its
// colour sequences taken out.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "testing/chat_db.hpp"
#include "testing/imessage_fixture.hpp"
#include "testing/run_binary.hpp"
#include "testing/temp_project.hpp"

namespace {

using qv::testing::Invocation;
using qv::testing::Outcome;

// The output with our colour and style sequences taken out, and the parts
// that differ from run to run (a process id, a session id) made constant.
std::string plain(const std::string& text) {
    std::string t = std::regex_replace(text, std::regex("\033\\[[0-9;]*m"), "");
    return std::regex_replace(t, std::regex("pid=[0-9]+, session=\\S+"), "pid=N, session=S");
}

TEST(NoColor, EveryProgramWritesTheSameTextWithoutColours) {
    qv::testing::TempProject p;
    // quelvane-imessage history reads a real chat.db.
    imessage::testing::ImessageProject im;
    qv::testing::ChatDb db(im / "chat.db");
    im.configure({{"IMSG_DB_PATH", im / "chat.db"}});
    std::int64_t handle = db.add_handle("jane@example.com");
    db.add_message({.text = "hi", .handle = handle, .date = qv::testing::apple_time(1700000000)});
    db.add_message({.text = "hello", .handle = handle, .from_me = true});
    // quelvane-sdk runs the example agent as qv.
    std::string bin = p.mkdir("bin");
    std::filesystem::create_symlink(qv::testing::bin_path("qv-example"), bin + "/qv");

    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
    } cases[] = {
        {"host usage", "quelvane-host", {"--help"}, {}},
        {"host error", "quelvane-host", {"frobnicate"}, {}},
        {"host without a server", "quelvane-host", {"list"}, {}},
        {"mcp usage", "quelvane-mcp", {}, {{"HOME", p.path()}}},
        {"imessage history", "quelvane-imessage", {"history", "jane@example.com"}, im.env},
        {"unshare download failure",
         "quelvane-unshare",
         {"nosuchimage", "true"},
         {{"QUELVANE_HOME", p.path() + "/runtime"}, {"IMAGE_BASE_URL", "http://127.0.0.1:9"}}},
        {"sdk print mode",
         "quelvane-sdk",
         {"--print", "-p", "go"},
         {{"PATH", bin + ":/usr/bin:/bin"},
          {"QV_EXAMPLE_SCRIPT_TEXT", "msg tool_call Bash ls\nmsg tool_result ok\nmsg error boom\n"},
          {"AGENTS_REPO_URL", std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Invocation how;
        how.args = c.args;
        how.cwd = p.path();
        how.env = c.env;
        how.env["NO_COLOR"] = std::nullopt;
        Outcome coloured = qv::testing::run_bin(c.program, how);
        ASSERT_NE((coloured.out + coloured.err).find('\033'), std::string::npos) << "no colour to turn off";
        for (const char* value : {"1", "0", "no"}) {  // any value that is not empty
            how.env["NO_COLOR"] = value;
            Outcome o = qv::testing::run_bin(c.program, how);
            EXPECT_EQ(o.status, coloured.status);
            EXPECT_EQ(o.out.find('\033'), std::string::npos) << o.out;
            EXPECT_EQ(o.err.find('\033'), std::string::npos) << o.err;
            EXPECT_EQ(plain(o.out), plain(coloured.out));
            EXPECT_EQ(plain(o.err), plain(coloured.err));
        }
        how.env["NO_COLOR"] = "";  // set but empty: colours stay
        Outcome empty = qv::testing::run_bin(c.program, how);
        EXPECT_NE((empty.out + empty.err).find('\033'), std::string::npos);
    }
}

}  // namespace
