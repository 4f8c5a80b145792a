/*
 * Keeps the suite's settings in one process-wide table, filled in layers: built-in defaults, the
 * file in the program's directory, the one under the home directory, then the one in the project,
 * a later layer replacing earlier values. Lookups, sets and saves load the table on first use; the
 * directory, count and listing calls report nothing until it is loaded. A save changes the table
 * first and then rewrites the file in the store's directory. Reading one key from a named file
 * goes past the table and its defaults. Setting up the log also loads the store, because the level
 * is one of its keys.
 */
#include "libqvutil/qv_config.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/text.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_log.hpp"
#include "libqvutil/qv_platform.hpp"

namespace {

// Limits in bytes for what the store keeps; a longer key, value or directory is cut to fit, not
// refused.
constexpr std::size_t kKeyMax = 63;
constexpr std::size_t kValueMax = 511;
constexpr std::size_t kDirMax = 511;
// The most that is read of a line at once. It also sizes the buffer of the qv_config_read_key
// overload that returns a string.
constexpr std::size_t kPieceMax = 1023;
constexpr const char* kFileName = "quelvane-env.txt";

// An empty default still makes an entry, so looking it up gives an empty string and not none.
struct Default {
    const char* key;
    const char* value;
};

// Every key the suite knows, in the order the store loads (and lists) them.
constexpr Default kDefaults[] = {
    {"PROVIDER", "quelvane"},
    {"AGENT_TOKEN_SOURCE", "local"},
    {"STREAMING", "0"},
    {"MESSAGES_API_KEY", ""},
    {"MESSAGES_API_URL", ""},  // empty: the agent uses its own endpoint
    {"GEMINI_API_KEY", ""},
    {"GEMINI_BASE_URL", ""},
    {"GEMINI_MODEL", "gemini-3-pro-preview"},
    {"OPENAI_API_KEY", "xxx"},  // a placeholder, never a usable key
    {"OPENAI_BASE_URL", ""},
    {"OPENAI_MODEL", ""},
    {"ROUTER_URL", ""},
    {"API_BACKEND", "messages"},
    {"MODEL", "medium"},
    {"TOOLS", "1"},
    {"TOOL_BASH", "1"},
    {"TOOL_READIMAGE", "1"},
    {"TOOL_READDOCS", "1"},
    {"TOOL_WEBSEARCH", "1"},
    {"TOOL_TASKMANAGER", "1"},
    {"TOOL_PLANMODE", "1"},
    {"TOOL_ASKUSERQUESTION", "1"},
    {"TOOL_INVOKESKILL", "1"},
    {"TOOL_BACKGROUNDBASH", "1"},
    {"ASKUSER_TIMEOUT", "120"},
    {"TOOL_READBGOUTPUT", "1"},
    {"TOOL_LISTBGTASKS", "1"},
    {"TOOL_KILLBGTASK", "1"},
    {"AUTO_ACCEPT_PLAN", "1"},
    {"LOG_LEVEL", "INFO"},
    {"MCP", "0"},
    {"MCP_CONFIG", ""},
    {"MCP_SERVER", ""},
    {"MCP_ALLOW", ""},
    {"MCP_FILE", ""},
    {"MCP_DENY", ""},
    {"SYSTEM_PROMPT", "You are Quelvane, a coding agent working in the user's terminal."},
    {"LOG_DIR", ".quelvane/logs"},
    {"PATCH_EDIT", "1"},
    {"PROMPT_INCLUDE_DATETIME", "1"},
    {"PROMPT_INCLUDE_TIMEZONE", "1"},
    {"PROMPT_INCLUDE_CWD", "1"},
    {"PROMPT_INCLUDE_OS", "1"},
    {"PROMPT_DATETIME_FORMAT", "%Y-%m-%d %H:%M:%S %Z"},
    {"PROMPT_INCLUDE_AGENTSMD", "1"},
    {"PROMPT_INCLUDE_TREE", "0"},
    {"PROMPT_TREE_DEPTH", "3"},
    {"PROMPT_TREE_MAX_FILES", "100"},
    {"PROMPT_TREE_IGNORE", ".git,node_modules,build,__pycache__"},
    {"THINKING", "1"},
    {"THINKING_BUDGET", "10000"},
    {"ENABLE_WELCOME", "1"},
    {"ENABLE_GRADIENT", "0"},
    {"ENABLE_TEXT_BG", "1"},
    {"ENABLE_TERM_BACKGROUND", "1"},
    {"USER_SYSTEM_REMINDER", "0"},
    {"CONTEXT_CLEAR_THRESHOLD", "150000"},
    {"CONTEXT_KEEP_MESSAGES", "4"},
    {"CACHE_KEEPALIVE", "0"},
    {"CACHE_KEEPALIVE_TRIGGER", "270"},
    {"PWSH_HOST", "localhost:3001"},
    {"TMUX_REMOTE_HOST", ""},
    {"TMUX_REMOTE_BASE", "/Volumes/GitHub"},
    {"TMUX_SMB_SHARE", ""},
    {"TMUX_DEFAULT_DISTRO", "quelvane-alpine"},
    {"TMUX_LAUNCH_MODE", "unshare"},
    {"TMUX_PODMAN_REGISTRY", ""},
    {"TMUX_PODMAN_IMAGE", "fernwick:latest"},
    {"TMUX_PODMAN_TLS_VERIFY", "true"},
    {"TMUX_PODMAN_QUELVANE_URL", ""},
    {"TMUX_PODMAN_VOLUME_MOUNT", "/Volumes/GitHub:/Volumes/GitHub"},
    {"TMUX_PODMAN_EXTRA_ARGS", ""},
    {"HOOKS_ENABLED", "1"},
    {"HOOKS_TIMEOUT", "30"},
};
// Adding or removing a default means changing this number. The fallback search in qv_config_init
// compares the table with the same size.
static_assert(std::size(kDefaults) == 74);

struct Entry {
    std::string key;
    std::string value;
};

// dir is where qv_config_save writes, and it moves when a fallback directory is taken. initialized
// turns true only once the files have been loaded.
struct Store {
    bool initialized = false;
    std::string dir;
    std::vector<Entry> table;
};

// Built on the first call, so it can be used whatever order other static objects are set up in.
Store& store() {
    static Store s;
    return s;
}

// An exact, case-sensitive scan. The pointer holds only until the table grows or the store is
// replaced, so it must not be kept across an insert of a new key.
Entry* find(std::string_view key) {
    for (Entry& e : store().table) {
        if (e.key == key) return &e;
    }
    return nullptr;
}

// Replaces the value of key or appends a new entry; -1 (store unchanged) when
// memory runs out.
int insert_or_replace(std::string_view key, std::string_view value) {
    try {
        if (Entry* e = find(key)) {
            e->value = qv::cut_field(value, kValueMax);
            return 0;
        }
        auto& table = store().table;
        // Room is made before the push, so a failed allocation leaves the entries as they were.
        // The first 128 places hold the 74 defaults and 54 further keys before the table doubles
        // to 256.
        if (table.size() == table.capacity()) table.reserve(table.empty() ? 128 : table.capacity() * 2);
        table.push_back(Entry{qv::cut_field(key, kKeyMax), qv::cut_field(value, kValueMax)});
        return 0;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

std::string file_in(std::string_view dir) {
    std::string p(dir);
    p += '/';
    p += kFileName;
    return p;
}

// A missing file is normal and leaves the table alone. Lines are applied in order, so the last one
// that sets a key wins.
void load_file(const std::string& path) {
    qv::UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f) {
        QV_LOG_DEBUG("config: file not found: %s", path.c_str());
        return;
    }
    QV_LOG_DEBUG("config: loading %s", path.c_str());
    std::string key, value;
    qvutil::config_read_pieces(f.get(), [&](std::string_view piece) {
        if (qvutil::config_parse_line(piece, &key, &value)) insert_or_replace(key, value);
    });
}

bool readable(const std::string& path) {
    return qv::UniqueFile(std::fopen(path.c_str(), "re")).get() != nullptr;
}

// HOME decides whenever it is set, even to an empty string, which makes qv_config_init skip the
// home file. The user database is asked only when HOME is absent.
std::string home_dir() {
    if (const char* home = std::getenv("HOME")) return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    // getpwuid_r puts the strings that pw points to in this buffer, so pw_dir has to be copied
    // into the result before the buffer goes.
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir) {
        return found->pw_dir;
    }
    return {};
}

// A load that failed leaves the flag false, so the next call tries again.
void ensure_init() {
    if (!store().initialized) qv_config_init();
}

// A line that sets key: not a comment, and "KEY=" after leading blanks and
// tabs.
bool line_sets_key(std::string_view line, std::string_view key) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return false;
    line.remove_prefix(i);
    // The size test guards the index, and the '=' test keeps longer names apart: for the key MCP,
    // "MCP_FILE=x" has '_' in that place and does not match.
    return line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=';
}

}  // namespace

namespace qvutil {

// Hands on each line with its newline. A line of 1500 bytes arrives as pieces of 1023 and 477, and
// the callers treat the second as a line of its own.
void config_read_pieces(FILE* in, const std::function<void(std::string_view piece)>& fn) {
    std::string piece;
    for (;;) {
        piece.clear();
        int c = 0;
        while (piece.size() < kPieceMax && (c = std::getc(in)) != EOF) {
            piece += static_cast<char>(c);
            if (c == '\n') break;
        }
        // A blank line still holds its newline, so an empty piece means that the input has ended
        // or cannot be read.
        if (piece.empty()) return;
        fn(piece);
    }
}

// Blanks are dropped only before the key, and quotes are not special: "  A = b" gives the key "A "
// and the value " b". The outputs are written only when the result is true.
bool config_parse_line(std::string_view piece, std::string* key, std::string* value) {
    piece = piece.substr(0, piece.find('\0'));
    if (piece.empty() || piece[0] == '#' || piece[0] == '\n' || piece[0] == '\r') return false;
    piece = piece.substr(0, piece.find_first_of("\r\n"));
    // The first '=' divides the line, so "A=b=c" gives the value "b=c".
    std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return false;
    std::string_view k = piece.substr(0, eq);
    std::size_t start = k.find_first_not_of(" \t");
    if (start == std::string_view::npos) return false;
    *key = qv::cut_field(k.substr(start), kKeyMax);
    *value = qv::cut_field(piece.substr(eq + 1), kValueMax);
    return true;
}

std::vector<std::string>& fallback_dirs() {
    static std::vector<std::string> dirs{"/usr/local/bin", "/usr/bin"};
    return dirs;
}

// Takes effect at the next qv_config_init, the only place where the list is searched.
void set_config_fallback_dirs(std::vector<std::string> dirs) {
    fallback_dirs() = std::move(dirs);
}
const std::vector<std::string>& config_fallback_dirs() {
    return fallback_dirs();
}

// The end of the name decides, so a new key is masked only if it ends in _API_KEY. The mask has a
// fixed length and does not show how long the value is.
std::string config_log_value(std::string_view key, std::string_view value) {
    // Credentials never reach a log in the clear; an empty one shows as empty.
    if (key.ends_with("_API_KEY") && !value.empty()) return "********";
    return std::string(value);
}

}  // namespace qvutil

// Builds the store anew, so values set at run time but not saved are lost. Returns -1 with an
// empty store when the defaults do not fit in memory; absent files are no failure.
int qv_config_init(std::optional<std::string_view> dir) {
    // A copy, so dir may even point into the store that is emptied below.
    std::string d;
    if (dir) {
        d = *dir;
    } else {
        // On failure the search leaves "." in the buffer: the store then
        // works in the current directory.
        char buf[512];
        qv_exe_dir(buf, sizeof buf);
        d = buf;
    }

    Store& s = store();
    s = Store{};
    s.dir = qv::cut_field(d, kDirMax);
    for (const Default& def : kDefaults) {
        if (insert_or_replace(def.key, def.value) != 0) {
            s = Store{};
            return -1;
        }
    }

    load_file(file_in(s.dir));

    // A program whose directory is unknown may still be installed in a
    // system folder with its configuration beside it.
    if (s.dir == "." && s.table.size() <= std::size(kDefaults)) {
        for (const std::string& fallback : qvutil::config_fallback_dirs()) {
            std::string path = file_in(fallback);
            if (!readable(path)) continue;
            QV_LOG_WARN("config: exe_dir=\".\", using fallback: %s", fallback.c_str());
            // The first readable file wins, and its directory becomes the store's, so later saves
            // and reloads use it too.
            s.dir = qv::cut_field(fallback, kDirMax);
            load_file(path);
            break;
        }
    }

    std::string home = home_dir();
    if (!home.empty()) {
        std::string path = home;
        path += "/.quelvane/";
        path += kFileName;
        load_file(path);
    }
    // Loaded last, so the project has the final word: with MODEL "medium" by default, "a" at home
    // and "b" here, the result is "b". The path is relative and follows the current directory at
    // the time of loading.
    load_file(file_in(".quelvane"));

    // Set last. Until then a call through ensure_init would start the load over, which is why the
    // steps above work on the table directly.
    s.initialized = true;
    QV_LOG_DEBUG("config: initialized with %d entries from %s", static_cast<int>(s.table.size()),
                 s.dir.c_str());
    return 0;
}

// Keeps the directory settled on earlier, a fallback included, and does not search for it again.
int qv_config_reload() {
    if (!store().initialized) return qv_config_init();
    std::string dir = store().dir;
    return qv_config_init(dir);
}

// Back to the state before any load; the next lookup, set or save reads the files again.
void qv_config_free() {
    store() = Store{};
}

// Gives a copy, which stays valid after later sets or a reload.
std::optional<std::string> qv_config_get(std::string_view key) {
    ensure_init();
    if (const Entry* e = find(key)) return e->value;
    return std::nullopt;
}

int qv_config_get_int(std::string_view key, int def) {
    auto value = qv_config_get(key);
    if (!value || value->empty()) return def;
    std::size_t at = 0;
    std::optional<long long> n = qv::scan_int(*value, &at);
    if (!n) return def;
    // The clamp keeps the cast in range: with a 32-bit int, 3000000000 becomes 2147483647.
    return static_cast<int>(std::clamp<long long>(*n, INT_MIN, INT_MAX));
}

// For Y, N, 1 and 0 the first character is enough, so "yes" and "10" are true and "no" is false.
// The other words must match whole, and a value such as "enabled" gives def.
bool qv_config_get_bool(std::string_view key, bool def) {
    auto value = qv_config_get(key);
    if (!value || value->empty()) return def;
    const std::string& v = *value;
    if (v[0] == 'Y' || v[0] == 'y' || v[0] == '1' || v == "true" || v == "on" || v == "TRUE") return true;
    if (v[0] == '0' || v[0] == 'N' || v[0] == 'n' || v == "false" || v == "off" || v == "FALSE") return false;
    return def;
}

// Changes the table only, not a file. No value is stored as an empty one, so the key stays
// present.
int qv_config_set(std::string_view key, std::optional<std::string_view> value) {
    if (key.empty()) return -1;
    ensure_init();
    return insert_or_replace(key, value.value_or(""));
}

// The table is changed before the file, so when the write fails the new value still holds in this
// process. The file must already exist and be readable; otherwise the result is -1.
int qv_config_save(std::string_view key, std::optional<std::string_view> value) {
    if (key.empty()) return -1;
    ensure_init();
    if (insert_or_replace(key, value.value_or("")) != 0) return -1;
    const Store& s = store();
    if (!s.initialized || s.dir.empty()) {
        QV_LOG_ERROR("config: cannot write — exe_dir not set");
        return -1;
    }
    // Looked up again because the stored value may have been cut; the file then gets the same text
    // as the table.
    const Entry* entry = find(key);
    if (!entry) return -1;
    std::string path = file_in(s.dir);

    std::optional<std::string> content;
    try {
        content = qv::read_file(path);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!content) {
        QV_LOG_ERROR("config: cannot open %s for reading", path.c_str());
        return -1;
    }

    std::string assignment = entry->key;
    assignment += '=';
    assignment += entry->value;
    assignment += '\n';
    std::string out;
    try {
        // The extra byte is for the newline added when the last line has none, so the loop does
        // not have to grow the string.
        out.reserve(content->size() + assignment.size() + 1);
        bool replaced = false;
        std::string_view rest = *content;
        while (!rest.empty()) {
            std::size_t nl = rest.find('\n');
            std::size_t len = nl == std::string_view::npos ? rest.size() : nl + 1;
            std::string_view line = rest.substr(0, len);
            rest.remove_prefix(len);
            if (!replaced && line_sets_key(line, entry->key)) {
                out += assignment;
                replaced = true;
            } else {
                // Comments, blank lines and other keys pass through byte for byte.
                out += line;
            }
        }
        if (!replaced) {
            // Without this, a last line "A=1" and the new "B=2" would run together as "A=1B=2".
            if (!out.empty() && out.back() != '\n') out += '\n';
            out += assignment;
        }
    } catch (const std::bad_alloc&) {
        return -1;
    }

    // Write through a symbolic link to its target, so a linked configuration
    // stays linked; the target is replaced atomically, never truncated.
    std::string target = path;
    // realpath allocates the name it returns, so it is released with free. When it gives null,
    // path itself stays the target.
    if (std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
        real) {
        target = real.get();
    }
    std::string err;
    if (!qv::write_file_atomic(target, out, &err)) {
        QV_LOG_ERROR("config: %s", err.c_str());
        return -1;
    }
    QV_LOG_INFO("config: wrote %s=%s to %s", entry->key.c_str(),
                qvutil::config_log_value(entry->key, entry->value).c_str(), path.c_str());
    return 0;
}

std::optional<std::string> qv_config_dir() {
    if (!store().initialized) return std::nullopt;
    return store().dir;
}

int qv_config_count() {
    return store().initialized ? static_cast<int>(store().table.size()) : 0;
}

int qv_config_foreach(const std::function<void(std::string_view key, std::string_view value)>& fn) {
    if (!store().initialized || !fn) return 0;
    // A copy, so the visitor may set keys without pulling the table from
    // under the loop.
    std::vector<Entry> snapshot = store().table;
    // A key the visitor adds is not visited in this round, and a value it changes is still shown
    // as it was at the start.
    for (const Entry& e : snapshot) fn(e.key, e.value);
    return static_cast<int>(snapshot.size());
}

int qv_config_join_path(std::string_view dir, std::string_view name, char* buf, std::size_t size) {
    if (!buf || size == 0) return -1;
    std::string text(dir);
    text += '/';
    text += name;
    // The closing NUL needs a place, so 10 characters take a buffer of 11. A path that does not
    // fit leaves an empty string, never a cut path that could name another file.
    if (text.size() >= size) {
        buf[0] = '\0';
        std::string d(dir), n(name);
        QV_LOG_WARN("config: path too long for %s/%s", d.c_str(), n.c_str());
        return -1;
    }
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// Returns -1 for unusable arguments or a file that cannot be opened, and -2 when the file does not
// set key; buf is untouched in both cases. The key must stand at the very start of its line, and
// the value is cut to the buffer, not to kValueMax.
int qv_config_read_key(const std::string& path, std::string_view key, char* buf, std::size_t size) {
    if (!buf || size == 0 || key.empty()) return -1;
    qv::UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f) {
        QV_LOG_DEBUG("config: cannot open %s", path.c_str());
        return -1;
    }
    std::optional<std::string> found;
    qvutil::config_read_pieces(f.get(), [&](std::string_view piece) {
        // The reader cannot be stopped early, so the pieces after the first match are passed over.
        if (found) return;
        piece = piece.substr(0, piece.find('\0'));
        if (piece.empty() || piece[0] == '#' || piece[0] == '\n' || piece[0] == '\r') return;
        piece = piece.substr(0, piece.find_first_of("\r\n"));
        if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
            found = std::string(piece.substr(key.size() + 1));
        }
    });
    std::string k(key);
    if (!found) {
        QV_LOG_TRACE("config: key '%s' not found in %s", k.c_str(), path.c_str());
        return -2;
    }
    std::string value = qv::cut_field(*found, size - 1);
    std::memcpy(buf, value.c_str(), value.size() + 1);
    QV_LOG_TRACE("config: %s=%s (from %s)", k.c_str(), qvutil::config_log_value(k, value).c_str(),
                 path.c_str());
    return 0;
}

std::optional<std::string> qv_config_read_key(const std::string& path, std::string_view key) {
    // Large enough for any value found, since the key and its '=' take up part of the same piece.
    char buf[kPieceMax + 1];
    if (qv_config_read_key(path, key, buf, sizeof buf) != 0) return std::nullopt;
    return std::string(buf);
}

void qv_log_init(std::optional<std::string_view> dir) {
    std::string d;
    if (dir) {
        d = *dir;
    } else {
        char buf[512];
        // Without a directory nothing is loaded and the level stays as it is, unlike
        // qv_config_init, which goes on in ".".
        if (qv_exe_dir(buf, sizeof buf) != 0) return;
        d = buf;
    }
    qv_config_init(d);
    auto value = qv_config_get("LOG_LEVEL");
    if (!value) return;
    static constexpr struct {
        const char* name;
        const char* number;
        qv_log_level level;
    } words[] = {
        {"ERROR", "0", qv_log_level::error}, {"WARN", "1", qv_log_level::warn},
        {"INFO", "2", qv_log_level::info},   {"DEBUG", "3", qv_log_level::debug},
        {"TRACE", "4", qv_log_level::trace},
    };
    // Stays in force for an empty or unknown value. Case counts: "DEBUG" and "3" both select
    // debug, while "debug" gives info.
    qv_log_level level = qv_log_level::info;
    for (const auto& w : words) {
        if (*value == w.name || *value == w.number) level = w.level;
    }
    qv_log_set_level(level);
}
