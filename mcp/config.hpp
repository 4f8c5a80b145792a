// The configuration of quelvane-mcp: which MCP servers exist, which of their
// tools are allowed or denied, and where the server files are. It comes from
// the first quelvane-env.txt found, the command line, and an optional .mcp
// file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/diag.hpp"

namespace mcp {

// Table sizes and field sizes (bytes of text). A longer text is cut.
inline constexpr std::size_t kMaxServers = 16;
inline constexpr std::size_t kMaxEnvPairs = 16;
inline constexpr std::size_t kMaxPatterns = 64;
inline constexpr std::size_t kNameMax = 63;
inline constexpr std::size_t kCommandMax = 511;
inline constexpr std::size_t kArgsMax = 1023;
inline constexpr std::size_t kEnvNameMax = 63;
inline constexpr std::size_t kEnvValueMax = 255;
inline constexpr std::size_t kPatternServerMax = 63;
inline constexpr std::size_t kPatternMax = 127;
inline constexpr std::size_t kPathMax = 511;
inline constexpr std::size_t kLineMax = 4095;       // one line of a configuration file
inline constexpr std::size_t kPatternValueMax = 2047;
inline constexpr std::size_t kEnvListMax = 2047;
inline constexpr std::size_t kSearchPathMax = 1023;  // paths tried for quelvane-env.txt
inline constexpr std::size_t kUrlMax = 1023;

struct EnvPair {
    std::string name;
    std::string value;
};

struct ServerEntry {
    std::string name;
    std::string command;
    std::string args;  // items separated by ","
    std::vector<EnvPair> env;
};

// One allow or deny entry: a server name (or "*" for every server) and a
// glob over tool names.
struct ToolPattern {
    std::string server;
    std::string pattern;
};

// True when the entry is for that server: its server is the name or "*".
inline bool pattern_applies(const ToolPattern& p, const std::string& server) {
    return p.server == server || p.server == "*";
}

struct Config {
    std::vector<ServerEntry> servers;
    std::vector<ToolPattern> allow;
    std::vector<ToolPattern> deny;
    std::string mcp_file;    // .mcp file to read
    std::string mcp_config;  // external server file used instead of a generated one
    std::string cli_url;     // MCP_CLI_URL of the file (the last one wins)
    std::string cli_sha256;  // MCP_CLI_SHA256 of the file
};

// Calls fn for every line of text the way a reader with a 4096-byte line
// buffer sees them: a line ends after its line feed, and a longer line is
// handed over in pieces of kLineMax bytes.
template <typename Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        end = end == std::string_view::npos ? text.size() : end + 1;
        if (end > kLineMax) end = kLineMax;
        fn(text.substr(0, end));
        text.remove_prefix(end);
    }
}

// Splits one configuration line into key and value: leading blanks skipped,
// comment and empty lines dropped, the line cut at its first carriage return
// or line feed, the key losing trailing spaces and the value leading ones.
// None for lines that hold no key=value pair.
struct KeyValue {
    std::string_view key;
    std::string_view value;
};
std::optional<KeyValue> split_config_line(std::string_view line);

// Adds the server definitions of one MCP_SERVER value.
void add_server_defs(std::string_view value, Config& cfg, const Diag& diag);
// Adds the entries of one MCP_ALLOW or MCP_DENY value to list.
void add_patterns(std::string_view value, std::vector<ToolPattern>& list);
// Acts on every line of a quelvane-env.txt text.
void apply_env_text(std::string_view text, Config& cfg, const Diag& diag);
// Adds the servers of a .mcp file's text.
void apply_mcp_text(std::string_view text, Config& cfg, const Diag& diag);

// The quelvane-env.txt that is read: the first that exists of
// ".quelvane/quelvane-env.txt", "$HOME/.quelvane/quelvane-env.txt" and the
// one beside the running program. None when there is none.
std::optional<std::string> find_env_file();

// What the command line adds: --config and --mcp-file (empty when not given).
struct LoadOptions {
    std::string config_path;
    std::string mcp_file_path;
};

// Loads everything in order: the environment file, the command line, the
// MCP_FILE fallback from the environment, the .mcp file. Puts MCP_CLI_URL
// (and MCP_CLI_SHA256) of the file into the environment unless it already
// holds a value.
Config load_config(const LoadOptions& opts, const Diag& diag);

// The folder under which ".quelvane" holds the per-user state (the installed
// mcp-cli, the generated server file): HOME when it is set; without HOME the
// user database's home rather than a folder every user can write to, and
// "/tmp" only when that has no entry either.
std::string state_home();

}  // namespace mcp
