/*
 * Builds one Config from several text sources. Two line formats share for_each_line and
 * split_config_line: the environment file's keys are dispatched to add_server_defs and
 * add_patterns or stored as single values, while each pair of a .mcp file is a server of its own.
 * load_config fixes the order in which the sources are applied, and that order decides which value
 * wins. Servers from both formats go into the same list and share its limit of kMaxServers.
 */
#include "mcp/config.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/text.hpp"
#include "mcp/messages.hpp"

namespace mcp {

namespace {

std::string_view skip_chars(std::string_view s, std::string_view chars) {
    std::size_t i = s.find_first_not_of(chars);
    // substr would throw for npos, so a text made up only of the skipped characters is answered
    // with an empty view.
    return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

std::string_view trim_trailing(std::string_view s, std::string_view chars) {
    std::size_t i = s.find_last_not_of(chars);
    return i == std::string_view::npos ? std::string_view{} : s.substr(0, i + 1);
}

// Splits text at every sep, calling fn with each piece (empty ones too).
template <typename Fn>
void for_each_piece(std::string_view text, char sep, Fn&& fn) {
    // The last piece is handed over before the loop ends, so "a;;b" gives "a", "" and "b", and an
    // empty text gives one empty piece. Callers therefore have to skip empty pieces themselves.
    for (;;) {
        std::size_t at = text.find(sep);
        fn(text.substr(0, at));
        if (at == std::string_view::npos) return;
        text.remove_prefix(at + 1);
    }
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Sets an environment variable from the file unless the environment already
// has a value for it.
void export_unless_set(const char* name, const std::string& value) {
    if (value.empty()) return;
    const char* current = std::getenv(name);
    // A variable that is set but empty counts as unset, which is why setenv below is told to
    // overwrite.
    if (current && *current) return;
    ::setenv(name, value.c_str(), 1);
}

void read_mcp_file(const std::string& path, Config& cfg, const Diag& diag) {
    auto text = qv::read_file(path);
    if (!text) {
        // The reason is taken from errno, so no other call may come between the failed read and
        // this line. The configuration stays as it was and loading goes on.
        diag.error(msg::kCannotOpenMcpFile, path.c_str(), std::strerror(errno));
        return;
    }
    diag.info(msg::kLoadingMcpFile, path.c_str());
    apply_mcp_text(*text, cfg, diag);
}

}  // namespace

// The returned views point into the caller's text and are valid only as long as that text is.
std::optional<KeyValue> split_config_line(std::string_view line) {
    line = skip_chars(line, " \t");
    if (line.empty() || line.front() == '#') return std::nullopt;
    line = line.substr(0, line.find_first_of("\r\n"));
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    KeyValue kv;
    // Only the first "=" separates, so "KEY=a=b" has the value "a=b". Spaces at the end of the
    // value are kept.
    kv.key = trim_trailing(line.substr(0, eq), " ");
    kv.value = skip_chars(line.substr(eq + 1), " ");
    return kv;
}

void add_server_defs(std::string_view value, Config& cfg, const Diag& diag) {
    for_each_piece(value, ';', [&](std::string_view piece) {
        // Tested before the colon check, so once the table is full even a malformed definition is
        // dropped without a message.
        if (cfg.servers.size() >= kMaxServers) return;
        piece = skip_chars(piece, " ");
        if (piece.empty()) return;
        std::size_t colon = piece.find(':');
        if (colon == std::string_view::npos) {
            diag.error(msg::kBadServerDef, std::string(piece).c_str());
            return;
        }
        ServerEntry s;
        s.name = qv::cut_field(piece.substr(0, colon), kNameMax);
        std::string_view rest = piece.substr(colon + 1);
        std::size_t second = rest.find(':');
        if (second == std::string_view::npos) {
            s.command = qv::cut_field(rest, kCommandMax);
        } else {
            // Further colons belong to the args (host:port and the like).
            s.command = qv::cut_field(rest.substr(0, second), kCommandMax);
            s.args = qv::cut_field(rest.substr(second + 1), kArgsMax);
        }
        cfg.servers.push_back(std::move(s));
    });
}

void add_patterns(std::string_view value, std::vector<ToolPattern>& list) {
    // The whole value is limited before it is split, so nothing past kPatternValueMax bytes
    // becomes an entry.
    value = value.substr(0, kPatternValueMax);
    for_each_piece(value, ';', [&](std::string_view group) {
        group = skip_chars(group, " ");
        if (group.empty()) return;
        std::size_t colon = group.find(':');
        if (colon == std::string_view::npos) return;
        std::string server = qv::cut_field(group.substr(0, colon), kPatternServerMax);
        // One group yields an entry per pattern, each with its own copy of the server: "github:
        // create_* , get_?,," adds create_* and get_? for github, and the empty pieces are
        // skipped.
        for_each_piece(group.substr(colon + 1), ',', [&](std::string_view pattern) {
            pattern = trim_trailing(skip_chars(pattern, " "), " ");
            if (pattern.empty() || list.size() >= kMaxPatterns) return;
            list.push_back({server, qv::cut_field(pattern, kPatternMax)});
        });
    });
}

void apply_env_text(std::string_view text, Config& cfg, const Diag& diag) {
    for_each_line(text, [&](std::string_view line) {
        auto kv = split_config_line(line);
        // An empty value is ignored rather than stored, so a later "MCP_CONFIG=" does not clear an
        // earlier path.
        if (!kv || kv->value.empty()) return;
        // Servers and patterns add up over repeated lines, while the single-valued keys below are
        // overwritten by the last line. Unknown keys are ignored.
        if (kv->key == "MCP_SERVER") add_server_defs(kv->value, cfg, diag);
        else if (kv->key == "MCP_ALLOW") add_patterns(kv->value, cfg.allow);
        else if (kv->key == "MCP_DENY") add_patterns(kv->value, cfg.deny);
        else if (kv->key == "MCP_CONFIG") cfg.mcp_config = qv::cut_field(kv->value, kPathMax);
        else if (kv->key == "MCP_FILE") cfg.mcp_file = qv::cut_field(kv->value, kPathMax);
        else if (kv->key == "MCP_CLI_URL") cfg.cli_url = qv::cut_field(kv->value, kUrlMax);
        else if (kv->key == "MCP_CLI_SHA256") cfg.cli_sha256 = qv::cut_field(kv->value, 127);
    });
}

void apply_mcp_text(std::string_view text, Config& cfg, const Diag& diag) {
    // for_each_line cannot be stopped early, so this flag makes the remaining lines return at once
    // when the server table is full.
    bool full = false;
    for_each_line(text, [&](std::string_view line) {
        if (full) return;
        auto kv = split_config_line(line);
        if (!kv || kv->key.empty() || kv->value.empty()) return;
        if (cfg.servers.size() >= kMaxServers) {
            full = true;
            return;
        }
        ServerEntry s;
        s.name = qv::cut_field(kv->key, kNameMax);
        std::string_view value = kv->value;
        // The value has the form "command env|env,arg;arg". The first space ends the command, so a
        // command path cannot contain one.
        std::size_t space = value.find(' ');
        s.command = qv::cut_field(value.substr(0, space), kCommandMax);
        if (space != std::string_view::npos) {
            std::string_view rest = skip_chars(value.substr(space), " ");
            // The first comma ends the environment list, so an environment value cannot contain a
            // comma. With "node , x (int)" the comma comes first and the list is empty.
            std::size_t comma = rest.find(',');
            std::string_view env_list = rest.substr(0, comma).substr(0, kEnvListMax);
            for_each_piece(env_list, '|', [&](std::string_view item) {
                item = skip_chars(item, " ");
                // Only the first "__" separates name and value: "B__two__parts" gives B the value
                // "two__parts". Items without it are skipped.
                std::size_t sep = item.find("__");
                if (sep == std::string_view::npos || s.env.size() >= kMaxEnvPairs) return;
                s.env.push_back({qv::cut_field(item.substr(0, sep), kEnvNameMax),
                                 qv::cut_field(item.substr(sep + 2), kEnvValueMax)});
            });
            if (comma != std::string_view::npos) {
                // What follows "(" in an item (a type annotation of the
                // generator) is not used.
                std::string args;
                // Items are separated by ";" here but joined with ",", the form ServerEntry::args
                // uses: "-y;pkg (string) ;;" becomes "-y,pkg".
                for_each_piece(rest.substr(comma + 1).substr(0, kArgsMax), ';', [&](std::string_view item) {
                    item = skip_chars(item, " ");
                    item = trim_trailing(item.substr(0, item.find('(')), " ");
                    if (item.empty()) return;
                    if (!args.empty()) args += ',';
                    args += item;
                });
                s.args = qv::cut_field(args, kArgsMax);
            }
        }
        // Logged before the push below, which moves the strings out of s.
        diag.info(msg::kMcpFileServer, s.name.c_str(), s.command.c_str(), s.args.c_str(),
                  static_cast<int>(s.env.size()));
        cfg.servers.push_back(std::move(s));
    });
}

std::optional<std::string> find_env_file() {
    std::vector<std::string> candidates{".quelvane/quelvane-env.txt"};
    if (const char* home = std::getenv("HOME"))
        candidates.push_back(qv::cut_field(qv::strprintf("%s/.quelvane/quelvane-env.txt", home), kSearchPathMax));
    char exe[1024];
    // readlink does not end the text with a null byte, so its length is taken from n.
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string_view self(exe, static_cast<std::size_t>(n));
        std::size_t slash = self.rfind('/');
        if (slash != std::string_view::npos)
            candidates.push_back(
                qv::cut_field(std::string(self.substr(0, slash)) + "/quelvane-env.txt", kSearchPathMax));
    }
    // The order of the candidates is their priority: working directory, home, program folder. Only
    // the first hit is used; files are not merged.
    for (auto& c : candidates)
        if (exists(c)) return c;
    return std::nullopt;
}

Config load_config(const LoadOptions& opts, const Diag& diag) {
    Config cfg;
    if (auto path = find_env_file()) {
        diag.info(msg::kConfigFound, path->c_str());
        if (auto text = qv::read_file(*path)) apply_env_text(*text, cfg, diag);
    }
    // Applied after the file's text, so a path from the command line replaces the one in the file.
    if (!opts.config_path.empty()) cfg.mcp_config = qv::cut_field(opts.config_path, kPathMax);
    if (!opts.mcp_file_path.empty()) cfg.mcp_file = qv::cut_field(opts.mcp_file_path, kPathMax);
    // The environment's MCP_FILE is only a fallback, used when neither the file nor the command
    // line named a path.
    if (cfg.mcp_file.empty()) {
        const char* env = std::getenv("MCP_FILE");
        if (env && *env) cfg.mcp_file = qv::cut_field(env, kPathMax);
    }
    // Read once the path is final. Its servers follow those of MCP_SERVER and get only the places
    // these left free.
    if (!cfg.mcp_file.empty()) read_mcp_file(cfg.mcp_file, cfg, diag);
    export_unless_set("MCP_CLI_URL", cfg.cli_url);
    export_unless_set("MCP_CLI_SHA256", cfg.cli_sha256);
    diag.info(msg::kLoaded, static_cast<int>(cfg.servers.size()), static_cast<int>(cfg.allow.size()),
              static_cast<int>(cfg.deny.size()));
    return cfg;
}

std::string state_home() {
    if (const char* home = std::getenv("HOME")) return home;
    // getpwuid returns storage that a later call may overwrite, so the folder is copied into the
    // returned string at once.
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return pw->pw_dir;
    return "/tmp";
}

}  // namespace mcp
