// history: the newest messages exchanged with one handle or chat.
#include <cstdio>

#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "imessage/apple_time.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"

namespace imessage {

namespace {

// The text as one terminal line: at most 120 bytes (longer ones end in "..."
// after at most 117 bytes, never inside a character), line breaks as spaces,
// any other control character shown escaped.
std::string history_text(std::string text) {
    if (text.size() > 120) text = qv::cut_field_utf8(text, 117) + "...";
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return qv::visible(text);
}

}  // namespace

int run_history(const std::string& handle, int limit) {
    const std::string& db = database_path();
    if (!regular_file_exists(db)) {
        std::fprintf(stderr, msg::kDbNotFound, db.c_str());
        return 1;
    }
    QueryError err;
    auto rows = row_query(db, history_sql(handle, limit), &err);
    if (!rows) {
        print_query_error(err);
        return 1;
    }
    bool title = false;
    walk_rows(*rows, [&](std::string_view row) {
        if (!title) {
            std::fprintf(stderr, msg::kHistoryTitle, qv::visible(handle).c_str());
            std::fflush(stderr);
            title = true;
        }
        bool mine = number_field(row, "is_from_me") != 0;
        std::string text = history_text(message_text(row).value_or("(no text)"));
        std::int64_t date = number_field(row, "date");
        std::string when =
            date > 0 ? qv::local_time_text(apple_to_unix(date), "%m-%d %H:%M").value_or("") : "";
        std::string service = qv::visible(qv::cut_field_utf8(text_field(row, "service").value_or(""), 15));
        std::printf(msg::kHistoryLine, mine ? msg::kSentColour : msg::kReceivedColour,
                    mine ? msg::kSentArrow : msg::kReceivedArrow, text.c_str(), qv::ansi::kReset,
                    qv::ansi::kGrey, when.c_str(), service.c_str(), qv::ansi::kReset);
    });
    if (!title) {
        std::fprintf(stderr, msg::kNoMessages, qv::visible(handle).c_str());
        return 1;
    }
    return 0;
}

}  // namespace imessage
