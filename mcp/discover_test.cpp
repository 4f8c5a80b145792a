/*
 * Checks how listing text turns into tools, servers and failures, and how the allow and deny
 * patterns thin the tools out. The listings are strings in memory, so mcp-cli is not run. The
 * cases go from a single tool line to a whole listing read without and then with patterns, then to
 * the filter alone and the cap on the number of tools. Info lines are checked by pointing the Diag
 * at a memory stream.
 */
#include "mcp/discover.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace mcp {
namespace {

// The first " - " after the bullet ends the name, so "List - with dashes" stays whole as a
// description. A single bullet is taken off, which is why "-dash-named" keeps its own dash.
TEST(ToolLine, BulletsAndDescriptions) {
    static const struct {
        const char* line;
        const char* tool;
        const char* description;
    } cases[] = {
        {"  - read_file - Read a file", "read_file", "Read a file"},
        {"\t* write_file", "write_file", ""},
        {"  \xE2\x80\xA2 list_dir - List - with dashes", "list_dir", "List - with dashes"},
        {"    plain_tool   ", "plain_tool", ""},
        {"  -no_space_after_bullet", "no_space_after_bullet", ""},
        {"  - spaced  - two spaces before the dash", "spaced", "two spaces before the dash"},
        {"  - ", "", ""},
        {"  - -dash-named - x", "-dash-named", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        ToolLine t = parse_tool_line(c.line);
        EXPECT_EQ(t.tool, c.tool);
        EXPECT_EQ(t.description, c.description);
    }
}

TEST(Listing, ServersToolsAndFilters) {
    Config cfg;
    Diag diag;
    // Instructions and errors stand where tools do, but are none.
    const std::string listing =
        "  - orphan - before any server\n"
        "files\r\n"
        "  Instructions: Use read_file first - then the others...\r\n"
        "  - read_file - Read\r\n"
        "  - delete_file - Delete\r\n"
        "\r\n"
        "broken\n"
        "  <error: spawn /nope ENOENT> \n"
        "hung\n"
        "\t<error:timed out after 2 s>\n"
        "github   \n"
        "\t* create_issue\n"
        "\t* get_issue - Get\n"
        "\n"
        "   \n";
    // The orphan line stands before the first server, so it must add neither a tool nor a server.
    // Four tools remain: two of files and two of github.
    Listing l = parse_listing(listing, cfg, diag);
    EXPECT_EQ(l.servers, (std::vector<std::string>{"files", "broken", "hung", "github"}));
    ASSERT_EQ(l.failures.size(), 2u);
    EXPECT_EQ(l.failures[0].server, "broken");
    EXPECT_EQ(l.failures[0].error, "spawn /nope ENOENT");
    EXPECT_EQ(l.failures[1].server, "hung");
    EXPECT_EQ(l.failures[1].error, "timed out after 2 s");
    auto& tools = l.tools;
    ASSERT_EQ(tools.size(), 4u);
    EXPECT_EQ(tools[0].server, "files");
    EXPECT_EQ(tools[0].tool, "read_file");
    EXPECT_EQ(tools[0].description, "Read");
    EXPECT_EQ(tools[0].full_name, "mcp__files__read_file");
    EXPECT_EQ(tools[2].server, "github");
    EXPECT_EQ(tools[2].full_name, "mcp__github__create_issue");
    EXPECT_EQ(tools[3].description, "Get");

    // Allow entries for one server only shut out every other server; deny
    // acts after allow.
    add_patterns("github:*_issue", cfg.allow);
    // "github:*_issue" lets create_issue and get_issue through, then this entry takes get_issue
    // out again, so one tool is left.
    add_patterns("*:get_*", cfg.deny);
    char* buf = nullptr;
    std::size_t len = 0;
    // open_memstream brings buf and len up to date on a flush or a close, so the stream is closed
    // before log is built. The buffer comes from malloc and has to be freed here.
    diag.out = open_memstream(&buf, &len);
    diag.verbose = true;
    tools = parse_listing(listing, cfg, diag).tools;
    std::fclose(diag.out);
    std::string log(buf, len);
    std::free(buf);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0].full_name, "mcp__github__create_issue");
    EXPECT_EQ(log,
              "\033[2minfo\033[0m: denied: files/read_file\n"
              "\033[2minfo\033[0m: denied: files/delete_file\n"
              "\033[2minfo\033[0m: denied: github/get_issue\n");
}

TEST(Listing, AllowForEveryServerAndDenyByServer) {
    Config cfg;
    // Both patterns after the colon belong to "*", so create_pr passes on github while delete_pr
    // matches neither. The deny entry below names files alone, so read_secret still passes on
    // other.
    add_patterns("*:read_*,create_*", cfg.allow);
    add_patterns("files:read_secret", cfg.deny);
    static const struct {
        const char* server;
        const char* tool;
        bool allowed;
    } cases[] = {
        {"files", "read_file", true},   {"files", "read_secret", false}, {"other", "read_secret", true},
        {"github", "create_pr", true},  {"github", "delete_pr", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.server) + "/" + c.tool);
        EXPECT_EQ(tool_allowed(cfg, c.server, c.tool), c.allowed);
    }
    Config open;
    EXPECT_TRUE(tool_allowed(open, "any", "thing"));
}

TEST(Listing, StopsAtFiveHundredTwelveTools) {
    Config cfg;
    Diag diag;
    std::string listing = "big\n";
    // 520 tools are offered, eight more than kMaxTools, and the first 512 in listing order must be
    // the ones kept.
    for (int i = 1; i <= 520; ++i) listing += "  - tool" + std::to_string(i) + "\n";
    auto tools = parse_listing(listing, cfg, diag).tools;
    ASSERT_EQ(tools.size(), 512u);
    EXPECT_EQ(tools.back().tool, "tool512");
}

}  // namespace
}  // namespace mcp
