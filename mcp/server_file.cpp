/*
 * Turns the server table into the JSON file mcp-cli is given, or hands over an external file in
 * its place. prepare_server_file makes that choice: an external path wins, an empty table yields
 * no file, and otherwise the rendered text is written under the state folder.
 * check_external_config is a separate step, since preparing does not test whether the external
 * file can be read. Each value taken from the table passes through append_quoted, so quotes or
 * backslashes in it cannot break the JSON.
 */
#include "mcp/server_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/messages.hpp"

namespace mcp {

namespace {

void append_quoted(std::string& out, std::string_view text) {
    out += '"';
    qv::json_escape_append(out, text);
    out += '"';
}

// ",\n      \"<member>\": [\"a\", \"b\"]" with the patterns of list that apply to
// the server, in list order; nothing when none applies.
void append_patterns(std::string& out, const char* member, const std::vector<ToolPattern>& list,
                     const std::string& server) {
    // Set by the first pattern that applies: the member is opened only then, later patterns get a
    // comma, and the closing bracket is written only if there was an opening one.
    bool any = false;
    for (const ToolPattern& p : list) {
        if (!pattern_applies(p, server)) continue;
        if (any) {
            out += ", ";
        } else {
            out += ",\n      \"";
            out += member;
            out += "\": [";
        }
        any = true;
        append_quoted(out, p.pattern);
    }
    if (any) out += "]";
}

}  // namespace

std::string render_server_file(const Config& cfg) {
    std::string out = "{\n  \"mcpServers\": {\n";
    for (std::size_t i = 0; i < cfg.servers.size(); ++i) {
        const ServerEntry& s = cfg.servers[i];
        out += "    ";
        append_quoted(out, s.name);
        out += ": {\n      \"command\": ";
        append_quoted(out, s.command);
        if (s.args.empty()) {
            out += ",\n      \"args\": []";
        } else {
            out += ",\n      \"args\": [";
            bool first = true;
            for (const std::string& item : qv::split(s.args, ',')) {
                std::string_view arg = item;
                // For an item of blanks only, find_first_not_of gives npos, so the minimum strips
                // the whole item and the next line skips it. "a, b, ,c" becomes "a", "b", "c".
                arg.remove_prefix(std::min(arg.size(), arg.find_first_not_of(' ')));
                if (arg.empty()) continue;
                if (!first) out += ", ";
                first = false;
                append_quoted(out, arg);
            }
            out += "]";
        }
        if (!s.env.empty()) {
            out += ",\n      \"env\": {";
            for (std::size_t k = 0; k < s.env.size(); ++k) {
                out += k == 0 ? "\n        " : ",\n        ";
                append_quoted(out, s.env[k].name);
                out += ": ";
                append_quoted(out, s.env[k].value);
            }
            out += "\n      }";
        }
        // The patterns go into the file too, so a client that honours them
        // holds a direct call with this file to the same rules.
        append_patterns(out, "allowedTools", cfg.allow, s.name);
        append_patterns(out, "disabledTools", cfg.deny, s.name);
        // JSON allows no comma after the last member, so the last server closes without one.
        out += i + 1 < cfg.servers.size() ? "\n    },\n" : "\n    }\n";
    }
    out += "  }\n}\n";
    return out;
}

std::string generated_server_file_path() {
    return qv::cut_field(state_home() + "/.quelvane/mcp_servers.json", kPathMax);
}

std::string external_config_path(const Config& cfg) {
    std::string path = cfg.mcp_config;
    const char* home = std::getenv("HOME");
    // With HOME=/home/u, "~/m.json" becomes "/home/u/m.json"; without HOME the tilde stays as it
    // is.
    if (!path.empty() && path.front() == '~' && home) path = qv::cut_field(home + path.substr(1), kPathMax);
    return path;
}

bool check_external_config(const Config& cfg, const Diag& diag) {
    if (cfg.mcp_config.empty()) return true;
    std::string path = external_config_path(cfg);
    qv::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Opening a directory read-only succeeds, so it has to be told apart here, and errno is set by
    // hand for the message below. When open itself failed, its own errno is still in place.
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
        errno = EISDIR;
    else if (fd)
        return true;
    diag.error(msg::kCannotReadConfig, path.c_str(), std::strerror(errno));
    return false;
}

bool prepare_server_file(const Config& cfg, const Diag& diag, std::string* effective) {
    effective->clear();
    if (!cfg.mcp_config.empty()) {
        std::string path = external_config_path(cfg);
        diag.info(msg::kUsingExternalConfig, path.c_str());
        *effective = path;
        return true;
    }
    // *effective stays empty here, and cli_command then leaves out the -c option.
    if (cfg.servers.empty()) return true;
    std::string path = generated_server_file_path();
    qv::make_dirs(path.substr(0, path.rfind('/')), 0755);
    // Replaced atomically, so an mcp-cli of a parallel run never reads a
    // half-written file; a new file is private to the user because server
    // environments often carry access tokens.
    if (!qv::write_file_atomic(path, render_server_file(cfg), nullptr, 0600)) {
        diag.error(msg::kCannotWriteConfig, path.c_str(), std::strerror(errno));
        return false;
    }
    diag.info(msg::kGeneratedConfig, path.c_str());
    *effective = path;
    return true;
}

}  // namespace mcp
