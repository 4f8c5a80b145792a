// chats: the most recently read chats as a table.
#include <cstdio>

#include "common/terminal_text.hpp"
#include "common/time.hpp"
#include "common/utf8_width.hpp"
#include "imessage/apple_time.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"

namespace imessage {

// Returns 0 only when at least one chat was printed; a missing database, a failed query and an
// empty result each give 1 with a message.
int run_chats(int limit) {
    const std::string& db = database_path();
    if (!regular_file_exists(db)) {
        std::fprintf(stderr, msg::kDbNotFound, db.c_str());
        return 1;
    }
    QueryError err;
    auto rows = row_query(db, recent_chats_sql(limit), &err);
    if (!rows) {
        print_query_error(err);
        return 1;
    }
    // The header waits for the first row, so an empty result leaves standard output empty.
    bool header = false;
    walk_rows(*rows, [&](std::string_view row) {
        if (!header) {
            std::printf(msg::kChatColumns, "IDENTIFIER", "NAME", "SERVICE", "LAST ACTIVITY");
            // Each rule character takes three bytes in UTF-8, and printf counts a field's width in
            // bytes, so the padding is done beforehand.
            std::printf(msg::kChatColumns, qv::pad_to_width("──────────", 24).c_str(),
                        qv::pad_to_width("────", 20).c_str(), qv::pad_to_width("───────", 10).c_str(),
                        "─────────────");
            header = true;
        }
        // Names come from other people: shown terminal-safe.
        std::string identifier = qv::visible(text_field(row, "chat_identifier").value_or("unknown"));
        std::string name = qv::visible(text_field(row, "display_name").value_or(""));
        // Tested after the conversion, so a missing name and an empty one read the same.
        if (name.empty()) name = "(no name)";
        std::string service = qv::visible(text_field(row, "service_name").value_or(""));
        // Padded by display cells, so names in other scripts keep the columns.
        std::printf(msg::kChatRow, qv::pad_to_width(identifier, 24).c_str(),
                    qv::pad_to_width(name, 20).c_str(), qv::pad_to_width(service, 10).c_str());
        std::int64_t last_read = number_field(row, "last_read_message_timestamp");
        // A time of 0 would be printed as the start of 2001; the column is left blank instead.
        if (last_read > 0)
            std::printf(msg::kChatTime,
                        qv::local_time_text(apple_to_unix(last_read), "%Y-%m-%d %H:%M").value_or("").c_str());
        // Ends the row whether or not a time was printed.
        std::putchar('\n');
    });
    if (!header) {
        std::fputs(msg::kNoChats, stderr);
        return 1;
    }
    return 0;
}

}  // namespace imessage
