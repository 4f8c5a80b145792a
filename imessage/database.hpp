// The Messages database ("chat.db"), read through the outside `sqlite3`
// program: no database library is linked. Every query starts one sqlite3
// process with the database path and the statement as separate arguments (no
// shell) and reads its standard output; its error output is discarded and
// its exit status is not consulted. Nothing here writes to the database.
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

// Runs a statement whose answer is one number (a count, the newest row id):
// the leading signed decimal number of the first output line; -1 when sqlite3
// cannot be started or prints nothing.
std::int64_t scalar_query(const std::string& db, const std::string& sql);

// Runs a statement with `sqlite3 -json`: the whole output (an array of row
// objects, or empty text when there are no rows or the database cannot be
// read); none when sqlite3 cannot be started.
std::optional<std::string> row_query(const std::string& db, const std::string& sql);

// An outside value as an SQL string literal: in single quotes, each single
// quote inside doubled. The value is escaped into at most 255 bytes
// (copying stops once more than 253 bytes are written); a doubled quote is
// never split.
std::string sql_string_literal(std::string_view value);

// The statements the commands run.
inline constexpr const char* kMessageCountSql = "SELECT COUNT(*) FROM message";
inline constexpr const char* kNewestRowIdSql = "SELECT MAX(ROWID) FROM message";
inline constexpr const char* kChatCountSql = "SELECT COUNT(*) FROM chat";
inline constexpr const char* kContactCountSql = "SELECT COUNT(*) FROM handle";
std::string recent_chats_sql(int limit);
std::string history_sql(std::string_view handle, int limit);
std::string new_messages_sql(std::int64_t baseline);
std::string attachments_sql(std::int64_t message_rowid);

}  // namespace imessage
