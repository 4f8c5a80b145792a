// status: is the database there, what it holds, and can we send.
#include <cstdio>

#include "common/terminal_text.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/messages.hpp"

namespace imessage {

// Returns 0 only when the database file exists, the four queries all answer and a sqlite program
// is found. A missing osascript changes the line printed but not the code, since reading works
// without it.
int run_status() {
    const std::string& db = database_path();
    std::fprintf(stderr, msg::kStatusTitle, msg::kVersion);
    if (!regular_file_exists(db)) {
        std::fprintf(stderr, msg::kStatusDbMissing, db.c_str());
        std::fputs(msg::kStatusDbHint, stderr);
        return 1;
    }
    std::fprintf(stderr, msg::kStatusDb, db.c_str());
    // The first query that fails says why; the others would only fail (or
    // wait) the same way.
    QueryError err;
    bool readable = false;
    if (auto messages = scalar_query(db, kMessageCountSql, &err)) {
        auto newest = scalar_query(db, kNewestRowIdSql, &err);
        // The optional is tested and not the number, so a count of 0 is an answer: a database
        // without chats still goes on to the contacts and stays readable.
        auto chats = newest ? scalar_query(db, kChatCountSql, &err) : std::nullopt;
        auto contacts = chats ? scalar_query(db, kContactCountSql, &err) : std::nullopt;
        if (contacts) {
            readable = true;
            std::fprintf(stderr, msg::kStatusMessages, static_cast<long long>(*messages),
                         static_cast<long long>(*newest));
            std::fprintf(stderr, msg::kStatusChats, static_cast<long long>(*chats));
            std::fprintf(stderr, msg::kStatusContacts, static_cast<long long>(*contacts));
        }
    }
    if (!readable) {
        std::fprintf(stderr, msg::kStatusQueryFailed, qv::visible(err.text).c_str());
        if (err.cannot_open) std::fputs(msg::kFullDiskHint, stderr);
    }
    // Reached after a failed read too, as the two programs are looked up apart from the database.
    std::fputs(regular_file_exists(kOsascriptPath) ? msg::kStatusOsascript : msg::kStatusNoOsascript, stderr);
    if (!sqlite_program()) {
        std::fputs(msg::kStatusNoSqlite, stderr);
        return 1;
    }
    std::fputs(msg::kStatusSqlite, stderr);
    return readable ? 0 : 1;
}

}  // namespace imessage
