/*
 * Builds the SQL for reading the Messages database and runs it through the outside sqlite3
 * program. The *_sql functions only make text; scalar_query and row_query hand it to run_sqlite,
 * which starts one process per call and returns either its whole output or a filled QueryError.
 * Outside strings enter a statement only through sql_string_literal, numbers only through integer
 * formats. The database path and the program's location are looked up once and then kept for the
 * life of the process, so later changes to the environment have no effect on them.
 */
#include "imessage/database.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "common/process.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "imessage/messages.hpp"
#include "imessage/outside.hpp"
#include "imessage/settings.hpp"

namespace imessage {

// Expansion comes before the cut, so the limit of kPathMax bytes applies to the finished path.
// substr(1) drops the tilde and keeps the slash: "~/x.db" with "/Users/a" gives "/Users/a/x.db".
std::string expand_database_path(const std::optional<std::string>& configured, const char* home) {
    std::string path = configured && !configured->empty() ? *configured : kDefaultDatabasePath;
    if (path.starts_with("~/") && home) path = std::string(home) + path.substr(1);
    return qv::cut_field(path, kPathMax);
}

const std::string& database_path() {
    static const std::string path = expand_database_path(setting("IMSG_DB_PATH"), std::getenv("HOME"));
    return path;
}

// Unlike expand_database_path, this has no default for an empty path and does not limit the
// length.
std::string expand_home(std::string_view path) {
    const char* home = std::getenv("HOME");
    if (path.starts_with("~/") && home) return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

bool regular_file_exists(const std::string& path) {
    struct stat st{};
    // stat() follows symbolic links, so a link to a regular file counts. A folder, a device or any
    // failure of stat(), such as a folder that may not be searched, gives false.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const std::optional<std::string>& sqlite_program() {
    // A failed lookup is kept as well: a sqlite3 installed while the program runs is not noticed
    // until the next start.
    static const std::optional<std::string> program = qv::find_program("sqlite3");
    return program;
}

namespace {

// sqlite3's error line without its "Error: " and "in prepare, " heads:
// "file is not a database (26)".
std::string error_line(const std::string& err) {
    std::string_view line = err;
    while (!line.empty() && (line.front() == '\n' || line.front() == '\r')) line.remove_prefix(1);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The heads are tried once each in this order, so "Error: in prepare, file is not a database
    // (26)" loses both.
    for (std::string_view head : {"Error: ", "in prepare, "})
        if (line.starts_with(head)) line.remove_prefix(head.size());
    return std::string(line);
}

// Shared by both kinds of query. err is written on each failing path and left alone on success, so
// it must not be null, and a caller should read it only when nothing came back.
std::optional<std::string> run_sqlite(const std::string& db, const std::string& sql, bool json,
                                      QueryError* err) {
    const auto& program = sqlite_program();
    if (!program) {
        *err = {"sqlite3 not found", false};
        return std::nullopt;
    }
    std::vector<std::string> argv{*program, "-readonly"};
    if (json) argv.push_back("-json");
    argv.insert(argv.end(), {db, sql});
    qv::SpawnOptions opts;
    // With no input of its own, sqlite3 cannot wait at the terminal or take input meant for this
    // program.
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::pipe();
    qv::RunResult result;
    std::string why;
    if (!run_outside(argv, opts, &result, &why)) {
        *err = {"cannot run " + *program + ": " + why, false};
        return std::nullopt;
    }
    // Tested before the exit status, so a run that was cut off reports the time limit and not the
    // status its stopping left behind.
    if (result.timed_out) {
        *err = {qv::strprintf("sqlite3 gave no answer within %d s and was stopped", kOutsideTimeoutMs / 1000),
                false};
        return std::nullopt;
    }
    if (result.status.shell_code() != 0) {
        std::string text = error_line(result.err);
        if (text.empty()) text = qv::strprintf("sqlite3 failed (exit %d)", result.status.shell_code());
        // Worked out before text is moved into the error. These wordings decide whether
        // print_query_error adds the Full Disk Access hint; a locked or damaged database does not
        // get it.
        bool cannot_open = text.find("unable to open") != std::string::npos ||
                           text.find("authorization denied") != std::string::npos ||
                           text.find("not authorized") != std::string::npos;
        *err = {std::move(text), cannot_open};
        return std::nullopt;
    }
    // The move is needed: a member of a local object is not moved on return by itself, and the
    // output can be large.
    return std::move(result.out);
}

}  // namespace

void print_query_error(const QueryError& err) {
    // The reason can quote a path or other outside text, so it passes through visible before it
    // reaches the terminal.
    std::fprintf(stderr, msg::kDbUnreadable, qv::visible(err.text).c_str());
    if (err.cannot_open) std::fputs(msg::kFullDiskHint, stderr);
}

std::optional<std::int64_t> scalar_query(const std::string& db, const std::string& sql, QueryError* err) {
    auto out = run_sqlite(db, sql, false, err);
    if (!out) return std::nullopt;
    std::string line = qv::cut_field(out->substr(0, out->find('\n')), 255);
    // MAX(ROWID) of an empty table is NULL, which sqlite3 prints as an empty line; -1 keeps that
    // apart from a failure and lies below the row ids Messages uses.
    if (line.empty()) return -1;
    return qv::leading_int(line);
}

std::optional<std::string> row_query(const std::string& db, const std::string& sql, QueryError* err) {
    return run_sqlite(db, sql, true, err);
}

std::string sql_string_literal(std::string_view value) {
    std::string out = "'";
    std::size_t written = 0;
    for (char c : value) {
        // Tested before each character, so a quote met at 253 bytes still fits with its double and
        // makes 255, while at 254 nothing more is taken. Both quotes are written in one step,
        // which keeps the pair whole.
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

// SQLite ranks NULL below every number, so chats without a timestamp come last.
std::string recent_chats_sql(int limit) {
    return qv::strprintf(
        "SELECT chat_identifier, display_name, service_name, last_read_message_timestamp FROM chat "
        "ORDER BY last_read_message_timestamp DESC LIMIT %d",
        limit);
}

namespace {

// The text of a message, and its attributedBody (as hexadecimal) only where
// the text is NULL or empty: Messages then keeps the text there alone.
constexpr const char* kTextColumns =
    "m.text, CASE WHEN m.text IS NULL OR m.text = '' THEN hex(m.attributedBody) END AS body";

}  // namespace

// The same literal is compared with handles and with chat identifiers, so one argument can name
// either. Rows with neither text nor attributedBody are dropped before LIMIT counts, so they do
// not use up the limit.
std::string history_sql(std::string_view handle, int limit) {
    std::string h = sql_string_literal(handle);
    // The chats are asked about apart from the join, so a message in two
    // chats is still one row.
    return qv::strprintf(
        "SELECT m.ROWID, %s, m.date, m.is_from_me, m.service FROM message m "
        "LEFT JOIN handle h ON m.handle_id = h.ROWID "
        "WHERE (h.id = %s OR m.ROWID IN (SELECT cmj.message_id FROM chat_message_join cmj "
        "JOIN chat c ON cmj.chat_id = c.ROWID WHERE c.chat_identifier = %s)) "
        "AND ((m.text IS NOT NULL AND m.text != '') OR m.attributedBody IS NOT NULL) "
        "ORDER BY m.ROWID DESC LIMIT %d",
        kTextColumns, h.c_str(), h.c_str(), limit);
}

// MIN(chat_id) settles on one chat, so the join cannot multiply rows, and the LEFT JOINs keep
// messages that have no handle or chat. Ascending order makes the last row's id the next baseline.
std::string new_messages_sql(std::int64_t baseline) {
    return qv::strprintf(
        "SELECT m.ROWID, m.guid, %s, m.date, m.is_from_me, m.service, m.cache_has_attachments, "
        "COALESCE(h.id, '') AS handle_id, COALESCE(c.chat_identifier, '') AS chat_identifier, "
        "COALESCE(c.display_name, '') AS display_name "
        "FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
        "LEFT JOIN chat c ON c.ROWID = "
        "(SELECT MIN(cmj.chat_id) FROM chat_message_join cmj WHERE cmj.message_id = m.ROWID) "
        "WHERE m.ROWID > %lld AND m.is_from_me = 0 ORDER BY m.ROWID ASC",
        kTextColumns, static_cast<long long>(baseline));
}

std::string attachments_sql(std::int64_t message_rowid) {
    return qv::strprintf(
        "SELECT a.filename, a.mime_type, a.transfer_name FROM attachment a "
        "JOIN message_attachment_join maj ON a.ROWID = maj.attachment_id WHERE maj.message_id = %lld",
        static_cast<long long>(message_rowid));
}

// Has no condition on the text, unlike history_sql: a sent message with neither text nor body
// still gives a row.
std::string sent_messages_sql(std::string_view recipient, std::int64_t baseline) {
    std::string r = sql_string_literal(recipient);
    return qv::strprintf(
        "SELECT m.ROWID, %s FROM message m LEFT JOIN handle h ON m.handle_id = h.ROWID "
        "WHERE m.ROWID > %lld AND m.is_from_me = 1 AND (h.id = %s OR m.ROWID IN "
        "(SELECT cmj.message_id FROM chat_message_join cmj JOIN chat c ON cmj.chat_id = c.ROWID "
        "WHERE c.chat_identifier = %s)) ORDER BY m.ROWID ASC",
        kTextColumns, static_cast<long long>(baseline), r.c_str(), r.c_str());
}

}  // namespace imessage
