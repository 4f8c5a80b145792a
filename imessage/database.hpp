// The Messages database ("chat.db"), read through the outside `sqlite3`
// program: no database library is linked. Every query starts one sqlite3
// (the first on PATH, the one status reports) with the database opened
// read-only, the path and the statement as separate arguments (no shell),
// and reads its standard output; a run that fails, or does not answer within
// the outside programs' time limit, comes back as an error that names the
// cause in sqlite3's own words. Nothing here writes to the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace imessage {

inline constexpr const char* kDefaultDatabasePath = "~/Library/Messages/chat.db";
inline constexpr std::size_t kPathMax = 4095;

// The database path for a configured value (none or empty: the default):
// a leading "~/" is replaced by home when home is given.
std::string expand_database_path(const std::optional<std::string>& configured, const char* home);

// The process-wide database path: IMSG_DB_PATH (or the default) expanded
// with HOME, located on the first call and reused afterwards.
const std::string& database_path();

// A leading "~/" replaced by HOME when HOME is set; other paths unchanged.
std::string expand_home(std::string_view path);

// True when path names a regular file.
bool regular_file_exists(const std::string& path);

// The sqlite3 every query runs: the first on PATH, looked up once; none when
// there is none.
const std::optional<std::string>& sqlite_program();

// Why a query gave no answer.
struct QueryError {
    std::string text;          // sqlite3's error line, or what kept it from answering
    bool cannot_open = false;  // the database could not be opened (on a Mac: Full Disk Access)
};

// The error on standard error: "✗ Cannot read chat.db: <why>", and the hint
// about Full Disk Access when the database could not be opened.
void print_query_error(const QueryError& err);

// Runs a statement whose answer is one number (a count, the newest row id):
// the leading signed decimal number of the first output line, -1 when the
// answer is empty (NULL); none on failure, with err filled.
std::optional<std::int64_t> scalar_query(const std::string& db, const std::string& sql, QueryError* err);

// Runs a statement with `sqlite3 -json`: the whole output (an array of row
// objects, or empty text when there are no rows); none on failure, with err
// filled.
std::optional<std::string> row_query(const std::string& db, const std::string& sql, QueryError* err);

// An outside value as an SQL string literal: in single quotes, each single
// quote inside doubled. The value is escaped into at most 255 bytes
// (copying stops once more than 253 bytes are written); a doubled quote is
// never split.
std::string sql_string_literal(std::string_view value);

// The statements the commands run. Rows whose text column is NULL or empty
// carry the attributedBody column as hexadecimal in "body".
inline constexpr const char* kMessageCountSql = "SELECT COUNT(*) FROM message";
inline constexpr const char* kNewestRowIdSql = "SELECT MAX(ROWID) FROM message";
inline constexpr const char* kChatCountSql = "SELECT COUNT(*) FROM chat";
inline constexpr const char* kContactCountSql = "SELECT COUNT(*) FROM handle";
std::string recent_chats_sql(int limit);
// Each message once, also when it belongs to several chats.
std::string history_sql(std::string_view handle, int limit);
// Incoming messages above the baseline, each once, with the first chat it
// belongs to.
std::string new_messages_sql(std::int64_t baseline);
std::string attachments_sql(std::int64_t message_rowid);
// Outgoing messages above the baseline to a handle or chat, oldest first.
std::string sent_messages_sql(std::string_view recipient, std::int64_t baseline);

}  // namespace imessage
