#include "imessage/database.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "common/process.hpp"
#include "common/text.hpp"
#include "imessage/settings.hpp"

namespace imessage {

std::string expand_database_path(const std::optional<std::string>& configured, const char* home) {
    std::string path = configured && !configured->empty() ? *configured : kDefaultDatabasePath;
    if (path.starts_with("~/") && home) path = std::string(home) + path.substr(1);
    return qv::cut_field(path, kPathMax);
}

const std::string& database_path() {
    static const std::string path = expand_database_path(setting("IMSG_DB_PATH"), std::getenv("HOME"));
    return path;
}

std::string expand_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (path.starts_with("~/") && home) return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

bool regular_file_exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

std::optional<std::string> run_sqlite(const std::vector<std::string>& argv) {
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::null();
    qv::RunResult result;
    if (!qv::run(argv, opts, {}, &result)) return std::nullopt;
    return std::move(result.out);
}

}  // namespace

std::int64_t scalar_query(const std::string& db, const std::string& sql) {
    auto out = run_sqlite({"sqlite3", db, sql});
    if (!out || out->empty()) return -1;
    std::string line = qv::cut_field(out->substr(0, out->find('\n')), 255);
    return qv::leading_int(line);
}

std::optional<std::string> row_query(const std::string& db, const std::string& sql) {
    return run_sqlite({"sqlite3", "-json", db, sql});
}

std::string sql_string_literal(std::string_view value) {
    std::string out = "'";
    std::size_t written = 0;
    for (char c : value) {
        if (written > 253) break;
        if (c == '\'') {
            out += '\'';
            ++written;
        }
        out += c;
        ++written;
    }
    out += '\'';
    return out;
}

std::string recent_chats_sql(int limit) {
    return qv::strprintf(
        "SELECT chat_identifier, display_name, service_name, last_read_message_timestamp FROM chat "
        "ORDER BY last_read_message_timestamp DESC LIMIT %d",
        limit);
}

std::string history_sql(std::string_view handle, int limit) {
    std::string h = sql_string_literal(handle);
    return qv::strprintf(
        "SELECT m.text, m.date, m.is_from_me, m.service FROM message m "
        "LEFT JOIN handle h ON m.handle_id = h.ROWID "
        "LEFT JOIN chat_message_join cmj ON m.ROWID = cmj.message_id "
        "LEFT JOIN chat c ON cmj.chat_id = c.ROWID "
        "WHERE (h.id = %s OR c.chat_identifier = %s) AND m.text IS NOT NULL AND m.text != '' "
        "ORDER BY m.ROWID DESC LIMIT %d",
        h.c_str(), h.c_str(), limit);
}

std::string new_messages_sql(std::int64_t baseline) {
    return qv::strprintf(
        "SELECT m.ROWID, m.guid, m.text, m.date, m.is_from_me, m.service, m.cache_has_attachments, "
        "COALESCE(h.id, '') AS handle_id, COALESCE(c.chat_identifier, '') AS chat_identifier, "
        "COALESCE(c.display_name, '') AS display_name "
        "FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
        "LEFT JOIN chat_message_join cmj ON m.ROWID = cmj.message_id "
        "LEFT JOIN chat c ON cmj.chat_id = c.ROWID "
        "WHERE m.ROWID > %lld AND m.is_from_me = 0 ORDER BY m.ROWID ASC",
        static_cast<long long>(baseline));
}

std::string attachments_sql(std::int64_t message_rowid) {
    return qv::strprintf(
        "SELECT a.filename, a.mime_type, a.transfer_name FROM attachment a "
        "JOIN message_attachment_join maj ON a.ROWID = maj.attachment_id WHERE maj.message_id = %lld",
        static_cast<long long>(message_rowid));
}

}  // namespace imessage
