// status: is the database there, what it holds, and can we send.
#include <cstdio>

#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/messages.hpp"

namespace imessage {

int run_status() {
    const std::string& db = database_path();
    std::fprintf(stderr, msg::kStatusTitle, msg::kVersion);
    if (!regular_file_exists(db)) {
        std::fprintf(stderr, msg::kStatusDbMissing, db.c_str());
        std::fputs(msg::kStatusDbHint, stderr);
        return 1;
    }
    std::fprintf(stderr, msg::kStatusDb, db.c_str());
    long long messages = scalar_query(db, kMessageCountSql);
    long long newest = scalar_query(db, kNewestRowIdSql);
    std::fprintf(stderr, msg::kStatusMessages, messages, newest);
    std::fprintf(stderr, msg::kStatusChats, static_cast<long long>(scalar_query(db, kChatCountSql)));
    std::fprintf(stderr, msg::kStatusContacts, static_cast<long long>(scalar_query(db, kContactCountSql)));
    std::fputs(regular_file_exists(kOsascriptPath) ? msg::kStatusOsascript : msg::kStatusNoOsascript, stderr);
    if (!regular_file_exists(kSqlitePath)) {
        std::fputs(msg::kStatusNoSqlite, stderr);
        return 1;
    }
    std::fputs(msg::kStatusSqlite, stderr);
    return 0;
}

}  // namespace imessage
