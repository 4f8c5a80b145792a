/*
 * Feeds short texts straight to the configuration parsers and compares the resulting Config, and
 * through Captured the exact diagnostic bytes, with what is expected. Limits are tested by going
 * just past them, and cut fields by their length. The last tests cover the choice of the state
 * folder, which needs HOME changed for a while, and the JSON that render_server_file makes from a
 * parsed Config.
 */
#include "mcp/config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "mcp/server_file.hpp"

namespace mcp {
namespace {

// Collects what a Diag writes, verbose on.
class Captured {
public:
    // The stream is opened in the body because buf_ and len_ are declared after diag; their
    // initialisers have run by then and cannot reset what open_memstream stores through the two
    // pointers.
    Captured() {
        diag.out = open_memstream(&buf_, &len_);
        diag.verbose = true;
    }
    ~Captured() {
        // Closing comes first because it still writes to the buffer and may move it. The buffer
        // then belongs to the caller and has to be freed.
        std::fclose(diag.out);
        std::free(buf_);
    }
    std::string text() {
        // buf_ and len_ are only sure to be current after a flush or a close. The text adds up
        // over the life of the object, so a second call returns the earlier lines too.
        std::fflush(diag.out);
        return std::string(buf_, len_);
    }
    Diag diag;

private:
    char* buf_ = nullptr;
    std::size_t len_ = 0;
};

// The escape sequences are written out instead of taken from the message constants, so a change to
// those constants makes the tests fail.
const std::string kErr = "\033[31merror\033[0m: ";
const std::string kInfo = "\033[2minfo\033[0m: ";

TEST(ConfigLine, SplitsKeyAndValue) {
    static const struct {
        const char* line;
        bool pair;
        const char* key;
        const char* value;
    } cases[] = {
        {"MCP_SERVER=a:b\n", true, "MCP_SERVER", "a:b"},
        {"MCP_SERVER=a:b\r\n", true, "MCP_SERVER", "a:b"},
        {"  \tKEY  =   value with trailing  \n", true, "KEY", "value with trailing  "},
        {"KEY=a=b\n", true, "KEY", "a=b"},
        {"KEY=\n", true, "KEY", ""},
        {"KEY=cut\rhere\n", true, "KEY", "cut"},
        {"# MCP_SERVER=a:b\n", false, "", ""},
        {"   # MCP_SERVER=a:b\n", false, "", ""},
        {"no equals sign\n", false, "", ""},
        {"\n", false, "", ""},
        {"\r\n", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        auto kv = split_config_line(c.line);
        // ASSERT ends the test on a mismatch, so the reads of kv below never touch an empty
        // optional.
        ASSERT_EQ(kv.has_value(), c.pair);
        if (!kv) continue;
        EXPECT_EQ(kv->key, c.key);
        EXPECT_EQ(kv->value, c.value);
    }
}

TEST(ServerDefs, OneTwoAndThreeColons) {
    Captured cap;
    Config cfg;
    // Of the eight pieces, the empty one and the blank one are skipped silently and "nocolon" is
    // reported, which leaves four servers.
    add_server_defs("fs:npx; files:npx:-y,pkg ;web:node:--port=8080,x:y;;  ;nocolon; sp : cmd : a", cfg, cap.diag);
    ASSERT_EQ(cfg.servers.size(), 4u);
    EXPECT_EQ(cfg.servers[0].name, "fs");
    EXPECT_EQ(cfg.servers[0].command, "npx");
    EXPECT_EQ(cfg.servers[0].args, "");
    EXPECT_EQ(cfg.servers[1].name, "files");
    // The space before ";" stays, since only leading spaces of a definition are skipped.
    EXPECT_EQ(cfg.servers[1].args, "-y,pkg ");
    EXPECT_EQ(cfg.servers[2].command, "node");
    EXPECT_EQ(cfg.servers[2].args, "--port=8080,x:y");  // colons after the second belong to the args
    EXPECT_EQ(cfg.servers[3].name, "sp ");                // spaces next to colons stay
    EXPECT_EQ(cfg.servers[3].command, " cmd ");
    EXPECT_EQ(cfg.servers[3].args, " a");
    EXPECT_TRUE(cfg.servers[3].env.empty());
    EXPECT_EQ(cap.text(), kErr + "bad server def (no colon): nocolon\n");
}

TEST(ServerDefs, SixteenServersAtMostAndLongFieldsCut) {
    Captured cap;
    Config cfg;
    std::string value;
    for (int i = 0; i < 20; ++i) value += "s" + std::to_string(i) + ":cmd;";
    // A definition without a colon is normally an error. Placed after the sixteenth server it
    // shows that the limit is checked first.
    value += "late-bad-def";
    add_server_defs(value, cfg, cap.diag);
    ASSERT_EQ(cfg.servers.size(), 16u);
    EXPECT_EQ(cfg.servers[15].name, "s15");
    EXPECT_EQ(cap.text(), "");  // dropped without a message once full

    Config one;
    // Each field is longer than its own limit, so the three sizes below show that name, command
    // and args are cut separately.
    add_server_defs(std::string(100, 'n') + ":" + std::string(600, 'c') + ":" + std::string(1100, 'a'), one,
                    cap.diag);
    ASSERT_EQ(one.servers.size(), 1u);
    EXPECT_EQ(one.servers[0].name.size(), 63u);
    EXPECT_EQ(one.servers[0].command.size(), 511u);
    EXPECT_EQ(one.servers[0].args.size(), 1023u);
}

TEST(Patterns, GroupsServersAndLimits) {
    std::vector<ToolPattern> list;
    // Covers spaces around patterns, empty patterns between commas, and two groups without a
    // colon, which are dropped without a message.
    add_patterns("github: create_* , get_?,, ;nocolon; *:read_*;bad", list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].server, "github");
    EXPECT_EQ(list[0].pattern, "create_*");
    EXPECT_EQ(list[1].pattern, "get_?");
    EXPECT_EQ(list[2].server, "*");
    EXPECT_EQ(list[2].pattern, "read_*");

    std::vector<ToolPattern> full;
    std::string value = "s:";
    // The 70 patterns take 272 bytes, well under kPatternValueMax, so it is the entry count that
    // stops the list at p63.
    for (int i = 0; i < 70; ++i) value += "p" + std::to_string(i) + ",";
    add_patterns(value, full);
    ASSERT_EQ(full.size(), 64u);
    EXPECT_EQ(full[63].pattern, "p63");
    // The limit holds for the list and not for one value, so a second call cannot add to a full
    // list.
    add_patterns("s:another", full);
    EXPECT_EQ(full.size(), 64u);
}

TEST(EnvText, CarriageReturnsReadTheSameAndLaterPathsWin) {
    const std::string lf =
        "# tools\n"
        "MCP=1\n"
        "MCP_SERVER=files:npx:-y,pkg\n"
        "MCP_SERVER = gh:ghcmd\n"
        "MCP_ALLOW=gh:create_*\n"
        "MCP_DENY=*:delete_*\n"
        "MCP_CONFIG=/first.json\n"
        "MCP_CONFIG=/second.json\n"
        "MCP_CONFIG=\n"
        "MCP_FILE=/x/.mcp\n"
        "MCP_CLI_URL=http://127.0.0.1:1/mcp-cli\n"
        "OTHER_KEY=ignored\n";
    std::string crlf;
    for (char c : lf) {
        // Puts a carriage return before each line feed, so both texts hold the same lines and must
        // give the same Config.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    for (const std::string& text : {lf, crlf}) {
        Captured cap;
        Config cfg;
        apply_env_text(text, cfg, cap.diag);
        ASSERT_EQ(cfg.servers.size(), 2u);
        // A carriage return left on the line would show up here as "-y,pkg\r".
        EXPECT_EQ(cfg.servers[0].args, "-y,pkg");
        EXPECT_EQ(cfg.servers[1].command, "ghcmd");
        ASSERT_EQ(cfg.allow.size(), 1u);
        ASSERT_EQ(cfg.deny.size(), 1u);
        EXPECT_EQ(cfg.deny[0].server, "*");
        // The second path replaces the first, and the empty MCP_CONFIG line after it changes
        // nothing.
        EXPECT_EQ(cfg.mcp_config, "/second.json");
        EXPECT_EQ(cfg.mcp_file, "/x/.mcp");
        EXPECT_EQ(cfg.cli_url, "http://127.0.0.1:1/mcp-cli");
        // Comments and unknown keys such as OTHER_KEY must not produce a message.
        EXPECT_EQ(cap.text(), "");
    }
}

TEST(EnvText, LongLinesAreReadInPieces) {
    // A line is read in pieces of 4095 bytes; the rest becomes a line of its own.
    Config cfg;
    Captured cap;
    // "MCP_SERVER=a:" is 13 bytes long, so the filler ends the first piece at exactly 4095 bytes
    // and the second key starts a new piece.
    std::string line = "MCP_SERVER=a:" + std::string(4095 - 13, 'c') + "MCP_SERVER=b:tail\n";
    apply_env_text(line, cfg, cap.diag);
    ASSERT_EQ(cfg.servers.size(), 2u);
    EXPECT_EQ(cfg.servers[0].command.size(), 511u);
    EXPECT_EQ(cfg.servers[1].name, "b");
}

TEST(McpText, EnvPairsAndArgsWithParentheses) {
    Captured cap;
    Config cfg;
    // The first server line mixes the odd cases: an item without "__", a variable with an empty
    // value, annotations with and without a space before "(", and empty arguments at the end. The
    // last two lines lack a value or a key and add no server.
    apply_mcp_text(
        "# generated\n"
        "github=npx TOKEN__abc| HOST__api.example.com |bad|EMPTY__, -y;@scope/server-github (string) ; --verbose(flag);;\n"
        "plain=/usr/bin/tool\n"
        "envonly=node  A__1|B__two__parts\n"
        "argsonly=node , x (int)\n"
        "noval=\n"
        "=novalue\n",
        cfg, cap.diag);
    ASSERT_EQ(cfg.servers.size(), 4u);
    const ServerEntry& gh = cfg.servers[0];
    EXPECT_EQ(gh.name, "github");
    EXPECT_EQ(gh.command, "npx");
    EXPECT_EQ(gh.args, "-y,@scope/server-github,--verbose");
    ASSERT_EQ(gh.env.size(), 3u);
    EXPECT_EQ(gh.env[0].name, "TOKEN");
    EXPECT_EQ(gh.env[0].value, "abc");
    EXPECT_EQ(gh.env[1].name, "HOST");
    // The space before "|" belongs to the value; only spaces in front of an item are skipped.
    EXPECT_EQ(gh.env[1].value, "api.example.com ");
    EXPECT_EQ(gh.env[2].name, "EMPTY");
    EXPECT_EQ(gh.env[2].value, "");
    EXPECT_EQ(cfg.servers[1].command, "/usr/bin/tool");
    EXPECT_TRUE(cfg.servers[1].env.empty());
    ASSERT_EQ(cfg.servers[2].env.size(), 2u);
    EXPECT_EQ(cfg.servers[2].env[1].name, "B");
    EXPECT_EQ(cfg.servers[2].env[1].value, "two__parts");
    EXPECT_EQ(cfg.servers[2].args, "");
    EXPECT_EQ(cfg.servers[3].args, "x");
    EXPECT_TRUE(cfg.servers[3].env.empty());
    // One line per accepted server, in file order, and none for the two rejected lines.
    EXPECT_EQ(cap.text(), kInfo + ".mcp: server=github cmd=npx args=-y,@scope/server-github,--verbose env_count=3\n" +
                              kInfo + ".mcp: server=plain cmd=/usr/bin/tool args= env_count=0\n" + kInfo +
                              ".mcp: server=envonly cmd=node args= env_count=2\n" + kInfo +
                              ".mcp: server=argsonly cmd=node args=x env_count=0\n");
}

TEST(McpText, CountsTowardTheSameSixteenAndCapsEnvPairs) {
    Captured cap;
    Config cfg;
    // Fifteen servers leave one free place: p takes it and q is dropped, which shows that both
    // formats fill the same table.
    add_server_defs("a:x;b:x;c:x;d:x;e:x;f:x;g:x;h:x;i:x;j:x;k:x;l:x;m:x;n:x;o:x", cfg, cap.diag);
    std::string env;
    // Twenty pairs are offered, of which the first sixteen are kept.
    for (int i = 0; i < 20; ++i) env += "K" + std::to_string(i) + "__v|";
    apply_mcp_text("p=cmd " + env + "\nq=cmd\n", cfg, cap.diag);
    ASSERT_EQ(cfg.servers.size(), 16u);
    EXPECT_EQ(cfg.servers[15].name, "p");
    EXPECT_EQ(cfg.servers[15].env.size(), 16u);
}

TEST(StateHome, HomeOrTheUserDatabaseNeverASharedFolder) {
    const char* old = std::getenv("HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    ::setenv("HOME", "/some/home", 1);
    EXPECT_EQ(state_home(), "/some/home");
    ::unsetenv("HOME");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(state_home(), pw->pw_dir);
    if (old) ::setenv("HOME", saved.c_str(), 1);
}

TEST(ServerFile, RendersTheMcpServersLayout) {
    Config cfg;
    Captured cap;
    add_server_defs("files:npx:-y,pkg", cfg, cap.diag);
    // Without environment pairs or patterns, the keys "env", "allowedTools" and "disabledTools"
    // are left out altogether, while "args" is written even when empty, as the second rendering
    // shows.
    EXPECT_EQ(render_server_file(cfg),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"files\": {\n"
              "      \"command\": \"npx\",\n"
              "      \"args\": [\"-y\", \"pkg\"]\n"
              "    }\n"
              "  }\n"
              "}\n");

    // These calls add to the same Config, so "files" appears again below, now with the "*"
    // patterns. The quote in the command checks the JSON escaping.
    add_server_defs("fs:npx;gh:gh\"cmd:a, b ,,  c", cfg, cap.diag);
    apply_mcp_text("env=node T__x\\y|U__2\n", cfg, cap.diag);
    // A server lists its own patterns and those of "*" in the order they were added. "other:x"
    // fits no server and appears nowhere.
    add_patterns("gh:create_*,get_\"q\";*:read_*;other:x", cfg.allow);
    add_patterns("*:delete_*;gh:x_\"y", cfg.deny);
    EXPECT_EQ(render_server_file(cfg),
              "{\n"
              "  \"mcpServers\": {\n"
              "    \"files\": {\n"
              "      \"command\": \"npx\",\n"
              "      \"args\": [\"-y\", \"pkg\"],\n"
              "      \"allowedTools\": [\"read_*\"],\n"
              "      \"disabledTools\": [\"delete_*\"]\n"
              "    },\n"
              "    \"fs\": {\n"
              "      \"command\": \"npx\",\n"
              "      \"args\": [],\n"
              "      \"allowedTools\": [\"read_*\"],\n"
              "      \"disabledTools\": [\"delete_*\"]\n"
              "    },\n"
              "    \"gh\": {\n"
              "      \"command\": \"gh\\\"cmd\",\n"
              "      \"args\": [\"a\", \"b \", \"c\"],\n"
              "      \"allowedTools\": [\"create_*\", \"get_\\\"q\\\"\", \"read_*\"],\n"
              "      \"disabledTools\": [\"delete_*\", \"x_\\\"y\"]\n"
              "    },\n"
              "    \"env\": {\n"
              "      \"command\": \"node\",\n"
              "      \"args\": [],\n"
              "      \"env\": {\n"
              "        \"T\": \"x\\\\y\",\n"
              "        \"U\": \"2\"\n"
              "      },\n"
              "      \"allowedTools\": [\"read_*\"],\n"
              "      \"disabledTools\": [\"delete_*\"]\n"
              "    }\n"
              "  }\n"
              "}\n");
}

}  // namespace
}  // namespace mcp
