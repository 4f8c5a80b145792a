/*
 * Stores conversations as JSON files in .quelvane/conversations under the current directory, with
 * a "latest" link to the one last created or saved. Saving renders the whole record and replaces
 * the file atomically; loading reads the whole file, cuts the message list into objects and picks
 * fields out of each by name. Access by id and by path share the same reading and writing helpers.
 * Store paths are worked out from the working directory on each call, so changing directory
 * changes the store. The listing and pruning functions at the end work from file names and rely on
 * ids sorting by age.
 */
#include "libqvutil/qv_conversation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "libqvutil/qv_log.hpp"
#include "libqvutil/qv_platform.hpp"
#include "libqvutil/qv_time.hpp"
#include "libqvutil/qv_trace.hpp"

namespace {

constexpr std::size_t kCwdMax = 511;        // the store's paths are built from this much
constexpr std::size_t kFieldNameMax = 127;  // of a field name searched for
// A preview of 123 bytes stays whole; from 124 on it is cut to at most 121 bytes plus "...", so
// the result never exceeds 124.
constexpr std::size_t kPreviewMax = 124;
constexpr std::size_t kPreviewKeep = 121;

// --- Scanning ---------------------------------------------------------------
//
// The store's reader is tolerant by design: it finds fields by their quoted
// name followed by a colon anywhere in a text and walks the message list by
// matching braces, so a file that is not quite JSON still loads what it can.
// Strings and brackets are found and strings decoded by the JSON module.

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::size_t find_text(std::string_view haystack, std::string_view needle, std::size_t from = 0) {
    // memmem must not see the null pointer of an empty view.
    if (from >= haystack.size() || needle.empty()) return std::string_view::npos;
    const void* hit = ::memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
    if (!hit) return std::string_view::npos;
    // The offset counts from the start of the haystack, not from the position where the search
    // began, so callers can use it directly or add to it for the next search.
    return static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
}

// Where the value of the first field "name" begins (after the colon and any
// blanks), or npos.
std::size_t field_value(std::string_view text, std::string_view name) {
    // The colon must follow the closing quote directly: "id": matches, "id" : does not. The first
    // hit at any depth wins. A name quoted inside a properly escaped string does not match,
    // because a backslash stands before its closing quote.
    std::string pattern;
    pattern.reserve(name.size() + 3);
    pattern += '"';
    pattern += qv::cut_field(name, kFieldNameMax);
    pattern += "\":";
    std::size_t at = find_text(text, pattern);
    if (at == std::string_view::npos) return at;
    at += pattern.size();
    while (at < text.size() && is_blank(text[at])) ++at;
    // This can equal the size of the text when nothing follows the colon, so a caller has to check
    // before reading a character there.
    return at;
}

// --- Files and folders --------------------------------------------------------

std::optional<std::string> working_dir(std::size_t max) {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return std::nullopt;
    std::string dir(buf);
    // A path that is too long is refused rather than cut, because a cut path would name a
    // different folder.
    if (dir.size() > max) return std::nullopt;
    return dir;
}

std::optional<std::string> conversations_dir() {
    auto cwd = working_dir(kCwdMax);
    if (!cwd) return std::nullopt;
    return *cwd + "/.quelvane/conversations";
}

std::optional<std::string> conversation_path(std::string_view id) {
    auto dir = conversations_dir();
    if (!dir) return std::nullopt;
    // The precision is passed because a string_view need not end in a NUL.
    return qv::strprintf("%s/%.*s.json", dir->c_str(), static_cast<int>(id.size()), id.data());
}

bool ensure_dirs() {
    auto cwd = working_dir(kCwdMax);
    if (!cwd) return false;
    // The result for the parent is not checked: if it could not be made, the second call cannot
    // succeed either, and that one decides.
    qv_make_dir(*cwd + "/.quelvane");
    return qv_make_dir(*cwd + "/.quelvane/conversations") == 0;
}

void point_latest_at(std::string_view id) {
    auto dir = conversations_dir();
    if (!dir) return;
    std::string link = *dir + "/latest";
    // The target is a bare file name, resolved relative to the folder that holds the link, so the
    // link stays valid when the whole project folder is moved. An existing link has to be removed
    // first because symlink does not overwrite. A failure is only logged, since the conversation
    // file itself is already written.
    std::string target = std::string(id) + ".json";
    ::unlink(link.c_str());
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        QV_LOG_DEBUG("conv: cannot link latest to %s: %s", target.c_str(), std::strerror(errno));
    }
}

std::string utc_stamp() {
    // If the time cannot be formatted, the epoch is written instead, so the field keeps its form.
    return qv::utc_time_text(std::time(nullptr), "%04Y-%m-%dT%H:%M:%SZ").value_or("1970-01-01T00:00:00Z");
}

// Writes one top-level field, escaping the value but not the key, so keys must be plain literals.
// The line always ends with a comma, which means another field has to follow; both callers finish
// with "messages".
void append_string_line(std::string& out, const char* key, std::string_view value) {
    out += "  \"";
    out += key;
    out += "\": \"";
    qv::json_escape_append(out, value);
    out += "\",\n";
}

// The whole file in the store's layout, with an "updated" stamp.
std::string render_file(const qv_conv& conv) {
    std::string out;
    out += "{\n";
    append_string_line(out, "id", conv.id);
    append_string_line(out, "updated", utc_stamp());
    append_string_line(out, "cwd", conv.cwd);
    out += "  \"messages\": [\n";
    for (std::size_t i = 0; i < conv.messages.size(); ++i) {
        const qv_message& m = conv.messages[i];
        qv_conv_write_message(out, m);
        // JSON allows no trailing comma: with three messages the first two get ",\n" and the last
        // only "\n".
        out += i + 1 < conv.messages.size() ? ",\n" : "\n";
        if (m.role == qv_role::tool_use) {
            // The trace is emitted while the text is being built, so it appears before the file is
            // written and also when that write then fails.
            qv_trace_tool(qv_checkpoint::conv_save, m.tool_id, m.tool_name, m.tool_input);
        }
    }
    out += "  ]\n}\n";
    return out;
}

// Reading rules shared by both loaders; the record has been cleared and its
// id, cwd and path filled.
int load_into(qv_conv& conv, const std::string& path, bool take_id) {
    std::optional<std::string> text;
    try {
        text = qv::read_file(path);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!text) {
        qv_log_write(qv_log_level::warn, "conv: file not found %s", path.c_str());
        return -1;
    }
    // A load by path takes the id from the file. Without one it stays empty, and qv_conv_save will
    // refuse the record until an id is set. A load by id keeps the id that was asked for, whatever
    // the file says.
    if (take_id) {
        if (auto id = qv_json_get_string(*text, "id")) conv.id = qv::cut_field_utf8(*id, QV_CONV_ID_MAX);
    }
    // This only decides whether the log line appears. A readable file without a message list still
    // loads successfully, as a conversation with no messages.
    bool found = find_text(*text, "\"messages\":") != std::string_view::npos;
    for (std::string_view object : qv_conv_scan(*text, QV_CONV_MAX_MESSAGES)) {
        conv.messages.push_back(qv_conv_read_message(object));
        const qv_message& m = conv.messages.back();
        if (m.role == qv_role::tool_use) {
            qv_trace_tool(qv_checkpoint::conv_load, m.tool_id, m.tool_name, m.tool_input);
        }
    }
    if (found) QV_LOG_DEBUG("conv: loaded %d messages from %s", conv.count(), path.c_str());
    return 0;
}

int write_file(qv_conv& conv, const std::string& path) {
    std::string err;
    if (!qv::write_file_atomic(path, render_file(conv), &err)) {
        QV_LOG_DEBUG("conv: %s", err.c_str());
        return -1;
    }
    return 0;
}

void add_message(qv_conv& conv, qv_message m) {
    // A full conversation drops the new message without telling the caller; only an unchanged
    // count shows it. The loader applies the same limit when it reads a file.
    if (conv.messages.size() >= QV_CONV_MAX_MESSAGES) return;
    conv.messages.push_back(std::move(m));
}

std::string text_or_empty(std::optional<std::string_view> text) {
    // None becomes a present, empty string, so the field is written as "" instead of being left
    // out.
    return text ? std::string(*text) : std::string();
}

}  // namespace

// --- Roles and the file format -------------------------------------------------

const char* qv_role_name(qv_role role) {
    // There is no default label, so a compiler can warn when a new role has no case. The line
    // after the switch is reached only by a value outside the listed roles.
    switch (role) {
        case qv_role::user:
            return "user";
        case qv_role::assistant:
            return "assistant";
        case qv_role::tool_use:
            return "tool_use";
        case qv_role::tool_result:
            return "tool_result";
    }
    return "unknown";
}

qv_role qv_role_from_name(std::string_view word) {
    if (word == "assistant") return qv_role::assistant;
    if (word == "tool_use") return qv_role::tool_use;
    if (word == "tool_result") return qv_role::tool_result;
    // Every other word reads as user, so a file with an unfamiliar role still loads.
    return qv_role::user;
}

std::string qv_json_escape(std::string_view text) {
    return qv::json_escape(text);
}

std::optional<std::string> qv_json_get_string(std::string_view text, std::string_view name) {
    std::size_t at = field_value(text, name);
    // A missing field, a value that is not a string and a string without a closing quote all give
    // none, so callers cannot tell them apart.
    if (at == std::string_view::npos || at >= text.size() || text[at] != '"') return std::nullopt;
    std::size_t end = qv::json::string_end(text, at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string out;
    // The end position lies just past the closing quote. For "abc" starting at 0 it is 5, and 5 -
    // 0 - 2 leaves the three characters between the quotes; for "" the length is 0.
    qv::json::decode_append(out, text.substr(at + 1, end - at - 2));
    return out;
}

// The result consists of views into the given text, which must therefore outlive them. load_into
// keeps the text alive until each object has been read.
std::vector<std::string_view> qv_conv_scan(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> objects;
    std::size_t key = find_text(text, "\"messages\":");
    if (key == std::string_view::npos) return objects;
    std::size_t i = text.find('[', key);
    if (i == std::string_view::npos) return objects;
    ++i;
    const std::size_t n = text.size();
    while (objects.size() < limit) {
        while (i < n && (is_blank(text[i]) || text[i] == ',')) ++i;
        // Anything but an opening brace ends the list: normally the closing bracket, but also a
        // stray number or string. In [{...}, 5, {...}] only the first object is returned.
        if (i >= n || text[i] != '{') break;
        // An object that is never closed runs to the end of the text.
        std::size_t end = std::min(qv::json::container_end(text, i), n);
        objects.push_back(text.substr(i, end - i));
        i = end;
    }
    return objects;
}

qv_role qv_conv_read_role(std::string_view object) {
    auto word = qv_json_get_string(object, "role");
    // "type" is consulted only when "role" is missing or not a string, and with neither the
    // message counts as the user's.
    if (!word) word = qv_json_get_string(object, "type");
    return word ? qv_role_from_name(*word) : qv_role::user;
}

qv_message qv_conv_read_message(std::string_view object) {
    // A field that is missing or not a string stays none instead of becoming empty, and
    // qv_conv_write_message leaves it out again when the message is saved.
    qv_message m;
    m.role = qv_conv_read_role(object);
    m.content = qv_json_get_string(object, "content");
    m.tool_id = qv_json_get_string(object, "tool_id");
    m.tool_name = qv_json_get_string(object, "tool_name");
    m.tool_input = qv_json_get_string(object, "tool_input");
    std::size_t at = field_value(object, "is_error");
    if (at != std::string_view::npos) {
        std::string_view rest = object.substr(at);
        // Accepts the plain literal and the quoted word. Everything else, including a missing
        // field, leaves the flag at its initial value or sets it to false.
        m.is_error = rest.starts_with("true") || rest.starts_with("\"true\"");
    }
    return m;
}

// Opens an object that is completed by any number of field calls and then
// qv_conv_write_message_end. No comma is left at the end here: each field writes its own in front,
// so the object stays valid even with no further fields.
void qv_conv_write_message_start(std::string& out, qv_role role) {
    out += "    {\n      \"role\": \"";
    out += qv_role_name(role);
    out += '"';
}

namespace {
void field_name(std::string& out, std::string_view raw_name) {
    out += ",\n      \"";
    // The name goes out unescaped, so a caller must pass one that is already fit to stand between
    // JSON quotes.
    out += raw_name;
    out += "\": ";
}
}  // namespace

void qv_conv_write_string_field(std::string& out, std::string_view raw_name, std::string_view text) {
    field_name(out, raw_name);
    qv::json::quote_append(out, text);
}

void qv_conv_write_json_field(std::string& out, std::string_view raw_name, std::string_view json) {
    field_name(out, raw_name);
    // The text is copied without a check and must be one complete JSON value, such as true or a
    // whole object, or the file stops being valid JSON.
    out += json;
}

void qv_conv_write_message_end(std::string& out) {
    out += "\n    }";
}

void qv_conv_write_message(std::string& out, const qv_message& m) {
    qv_conv_write_message_start(out, m.role);
    auto field = [&out](const char* key, const std::optional<std::string>& value) {
        if (value) qv_conv_write_string_field(out, key, *value);
    };
    field("content", m.content);
    field("tool_id", m.tool_id);
    field("tool_name", m.tool_name);
    field("tool_input", m.tool_input);
    // The flag is written for tool results only, and then also when it is false.
    if (m.role == qv_role::tool_result)
        qv_conv_write_json_field(out, "is_error", m.is_error ? "true" : "false");
    qv_conv_write_message_end(out);
}

// --- The store -------------------------------------------------------------

std::optional<std::string> qv_conv_new() {
    // The folders have to exist before the file can be written into them. Nothing is loaded into a
    // record here; the caller gets the id and uses it for later calls.
    if (!ensure_dirs()) return std::nullopt;
    std::string id = qv_session_id();
    QV_LOG_DEBUG("conv: new id=%s", id.c_str());
    auto cwd = working_dir(kCwdMax);
    auto path = conversation_path(id);
    if (!cwd || !path) return std::nullopt;
    std::string out = "{\n";
    append_string_line(out, "id", id);
    append_string_line(out, "created", utc_stamp());
    append_string_line(out, "cwd", *cwd);
    out += "  \"messages\": []\n}\n";
    std::string err;
    if (!qv::write_file_atomic(*path, out, &err)) {
        QV_LOG_DEBUG("conv: %s", err.c_str());
        return std::nullopt;
    }
    // The link is moved only once the file exists, so a failed write leaves "latest" on the
    // earlier conversation.
    point_latest_at(id);
    return id;
}

std::optional<std::string> qv_conv_latest() {
    auto dir = conversations_dir();
    if (!dir) return std::nullopt;
    char target[4096];
    // readlink adds no terminator, so the returned length delimits the name. The link's text is
    // read without opening its target, so an id is returned even if that file has since been
    // deleted.
    ssize_t n = ::readlink((*dir + "/latest").c_str(), target, sizeof target - 1);
    if (n <= 0) return std::nullopt;
    std::string_view name(target, static_cast<std::size_t>(n));
    // Cuts at the last dot, which turns "20250102-030405.json" into "20250102-030405".
    if (auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    return qv::cut_field_utf8(name, QV_CONV_ID_MAX);
}

std::vector<std::string> qv_conv_list() {
    std::vector<std::string> ids;
    auto dir = conversations_dir();
    if (!dir) return ids;
    qv::UniqueDir d(::opendir(dir->c_str()));
    if (!d) return ids;
    ids.reserve(16);
    while (struct dirent* e = ::readdir(d.get())) {
        std::string_view name = e->d_name;
        // Skips ".", ".." and hidden files. The extension test below excludes everything else that
        // is not a conversation file.
        if (name.starts_with('.') || name == "latest") continue;
        std::size_t dot = name.rfind('.');
        if (dot == std::string_view::npos || name.substr(dot) != ".json") continue;
        ids.push_back(qv::cut_field_utf8(name.substr(0, dot), QV_CONV_ID_MAX));
    }
    // readdir returns names in no particular order. Sorting by bytes puts ids that begin with a
    // date stamp oldest first, and qv_conv_prune depends on this.
    std::sort(ids.begin(), ids.end());
    return ids;
}

int qv_conv_load(qv_conv& conv, std::string_view id) {
    // The record is cleared before anything can fail, so after -1 it holds none of the earlier
    // messages.
    qv_conv_free(conv);
    if (id.empty()) return -1;
    std::string id_text(id);
    QV_LOG_DEBUG("conv: load id=%s", id_text.c_str());
    conv.id = qv::cut_field_utf8(id, QV_CONV_ID_MAX);
    auto cwd = working_dir(QV_CONV_PATH_MAX);
    if (!cwd) return -1;
    conv.cwd = *cwd;
    auto path = conversation_path(id);
    if (!path) return -1;
    // Only the copy kept in the record is cut to its limit; the file is opened with the full path.
    conv.path = qv::cut_field_utf8(*path, QV_CONV_PATH_MAX);
    return load_into(conv, *path, false);
}

int qv_conv_load_path(qv_conv& conv, std::string_view path) {
    qv_conv_free(conv);
    if (path.empty()) return -1;
    std::string path_text(path);
    QV_LOG_DEBUG("conv: load from path=%s", path_text.c_str());
    // The path does not depend on the store here, so an unknown working directory is no error and
    // is recorded as empty.
    conv.cwd = working_dir(QV_CONV_PATH_MAX).value_or("");
    conv.path = qv::cut_field_utf8(path, QV_CONV_PATH_MAX);
    return load_into(conv, path_text, true);
}

int qv_conv_save(qv_conv& conv) {
    if (conv.id.empty()) return -1;
    QV_LOG_DEBUG("conv: save id=%s (%d messages)", conv.id.c_str(), conv.count());
    if (!ensure_dirs()) return -1;
    // The path is built anew from the id and the current directory, so a conversation loaded from
    // elsewhere is saved into this directory's store, and conv.path changes to match.
    auto path = conversation_path(conv.id);
    if (!path) return -1;
    conv.path = qv::cut_field_utf8(*path, QV_CONV_PATH_MAX);
    if (write_file(conv, *path) != 0) return -1;
    point_latest_at(conv.id);
    return 0;
}

// Writes to the given path only: no id is required, no folders are created and the "latest" link
// stays where it is. conv.path is changed even when the write fails.
int qv_conv_save_path(qv_conv& conv, std::string_view path) {
    if (path.empty()) return -1;
    std::string path_text(path);
    QV_LOG_DEBUG("conv: save to path=%s (%d messages)", path_text.c_str(), conv.count());
    conv.path = qv::cut_field_utf8(path, QV_CONV_PATH_MAX);
    if (write_file(conv, path_text) != 0) {
        qv_log_write(qv_log_level::error, "conv: failed to open for writing: %s", path_text.c_str());
        return -1;
    }
    return 0;
}

void qv_conv_free(qv_conv& conv) {
    // Assigning a fresh record releases the messages and leaves the object ready for reuse.
    conv = qv_conv{};
}

void qv_conv_add_user(qv_conv& conv, std::optional<std::string_view> text) {
    qv_message m;
    m.role = qv_role::user;
    m.content = text_or_empty(text);
    add_message(conv, std::move(m));
}

void qv_conv_add_assistant(qv_conv& conv, std::optional<std::string_view> text) {
    qv_message m;
    m.role = qv_role::assistant;
    m.content = text_or_empty(text);
    add_message(conv, std::move(m));
}

void qv_conv_add_tool_use(qv_conv& conv, std::optional<std::string_view> tool_id,
                          std::optional<std::string_view> tool_name,
                          std::optional<std::string_view> tool_input) {
    // The content is left unset on purpose of the format: an unset field does not appear in the
    // file, whereas the three tool fields always do, even when empty.
    qv_message m;
    m.role = qv_role::tool_use;
    m.tool_id = text_or_empty(tool_id);
    m.tool_name = text_or_empty(tool_name);
    m.tool_input = text_or_empty(tool_input);
    add_message(conv, std::move(m));
}

void qv_conv_add_tool_result(qv_conv& conv, std::optional<std::string_view> tool_id,
                             std::optional<std::string_view> content, bool is_error) {
    qv_message m;
    m.role = qv_role::tool_result;
    m.tool_id = text_or_empty(tool_id);
    m.content = text_or_empty(content);
    m.is_error = is_error;
    add_message(conv, std::move(m));
}

int qv_conv_delete(std::string_view id) {
    std::string id_text(id);
    qv_log_write(qv_log_level::info, "conv: delete id=%s", id_text.c_str());
    auto path = conversation_path(id);
    if (!path) return -1;
    // Deleting an id that has no file gives -1. The "latest" link is not touched.
    return ::unlink(path->c_str()) == 0 ? 0 : -1;
}

int qv_conv_prune(int keep) {
    if (keep < 0) return 0;
    std::vector<std::string> ids = qv_conv_list();
    // Together with the test for a negative number this keeps the subtraction below from wrapping
    // around, since it is unsigned.
    if (static_cast<std::size_t>(keep) >= ids.size()) return 0;
    int deleted = 0;
    std::size_t drop = ids.size() - static_cast<std::size_t>(keep);
    // The list is sorted oldest first, so with five conversations and keep 2 the entries 0 to 2
    // go. A file that cannot be deleted is not counted and does not stop the loop.
    for (std::size_t i = 0; i < drop; ++i) {
        if (qv_conv_delete(ids[i]) == 0) ++deleted;
    }
    return deleted;
}

int qv_conv_info(std::string_view id, qv_conversation_info& info) {
    info = qv_conversation_info{};
    info.id = qv::cut_field_utf8(id, QV_CONV_ID_MAX);
    std::tm tm{};
    // The id itself carries the creation time: "20250102-030405" gives 2 January 2025, 03:04:05.
    // All six numbers must be read; otherwise no time is derived from the id.
    if (std::sscanf(info.id.c_str(), "%4d%2d%2d-%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec) == 6) {
        // struct tm counts years from 1900 and months from 0, so 2025 becomes 125 and January 0.
        // The stamp is taken as local time, and -1 lets the library work out whether daylight
        // saving applied.
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        std::time_t t = std::mktime(&tm);
        info.created = t == static_cast<std::time_t>(-1) ? 0 : t;
    }
    auto path = conversation_path(id);
    if (!path) return -1;
    std::optional<std::string> text;
    try {
        text = qv::read_file(*path);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    if (!text) return -1;
    std::string_view all = *text;

    // Counts the quoted word in the raw text instead of parsing messages, so objects that carry
    // only "type" are not included. The step of 6 is the length of the pattern.
    for (std::size_t at = find_text(all, "\"role\""); at != std::string_view::npos;
         at = find_text(all, "\"role\"", at + 6)) {
        ++info.message_count;
    }

    // Files may be written with or without a blank after the colon; the store's own writer puts
    // one there. The compact form is searched through the whole text first.
    std::size_t user = find_text(all, "\"role\":\"user\"");
    if (user == std::string_view::npos) user = find_text(all, "\"role\": \"user\"");
    if (user != std::string_view::npos) {
        std::size_t at = find_text(all, "\"content\":", user);
        if (at != std::string_view::npos) {
            // Ten is the length of the pattern including its quotes and colon, so the position
            // moves to the value.
            at += 10;
            while (at < all.size() && (all[at] == ' ' || all[at] == '\t')) ++at;
            if (at < all.size() && all[at] == '"') {
                std::size_t end = qv::json::string_end(all, at);
                std::string_view raw =
                    end == std::string_view::npos ? all.substr(at + 1) : all.substr(at + 1, end - at - 2);
                // One line: escaped line breaks, tabs and form feeds read as
                // blanks, carriage returns go. Decoded with room for the
                // carriage returns a preview may lose.
                std::string decoded;
                qv::json::decode_append(decoded, raw, 4 * kPreviewMax);
                std::string preview;
                for (char c : decoded) {
                    if (c == '\r') continue;
                    preview += (c == '\n' || c == '\t' || c == '\b' || c == '\f') ? ' ' : c;
                }
                if (preview.size() >= kPreviewMax) {
                    // The cut falls back to the start of a UTF-8 character, so a character that
                    // straddles byte 121 is dropped whole instead of being split.
                    preview.resize(qv::utf8_prefix_length(preview, kPreviewKeep));
                    preview += "...";
                }
                info.preview = std::move(preview);
            }
        }
    }
    // Also used when there is no user message, or when its content is empty or not a string.
    if (info.preview.empty()) info.preview = "(empty conversation)";
    return 0;
}

std::vector<qv_conversation_info> qv_conv_list_info() {
    std::vector<qv_conversation_info> all;
    for (const std::string& id : qv_conv_list()) {
        qv_conversation_info info;
        // Conversations that cannot be read or have no messages yet, such as those just made by
        // qv_conv_new, are left out.
        if (qv_conv_info(id, info) == 0 && info.message_count > 0) all.push_back(std::move(info));
    }
    // Newest first. The sort is stable, so conversations with the same time keep the ascending id
    // order of qv_conv_list.
    std::stable_sort(
        all.begin(), all.end(),
        [](const qv_conversation_info& a, const qv_conversation_info& b) { return a.created > b.created; });
    return all;
}
