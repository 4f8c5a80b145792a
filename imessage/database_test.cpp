#include "imessage/database.hpp"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "imessage/apple_time.hpp"
#include "imessage/json_rows.hpp"
#include "testing/chat_db.hpp"
#include "testing/temp_project.hpp"

namespace imessage {
namespace {

using qv::testing::apple_time;
using qv::testing::ChatDb;
using qv::testing::ChatMessage;
using qv::testing::TempProject;

TEST(DatabasePath, ExpandsALeadingTildeWithHome) {
    const struct {
        std::optional<std::string> configured;
        const char* home;
        std::string expected;
    } cases[] = {
        {"~/x.db", "/Users/a", "/Users/a/x.db"},
        {"~/x.db", nullptr, "~/x.db"},  // no HOME: unchanged
        {std::nullopt, "/Users/a", "/Users/a/Library/Messages/chat.db"},
        {"", "/Users/a", "/Users/a/Library/Messages/chat.db"},  // empty counts as absent
        {"/srv/chat.db", "/Users/a", "/srv/chat.db"},
        {"~x/chat.db", "/Users/a", "~x/chat.db"},  // only "~/" expands
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured.value_or("(none)"));
        EXPECT_EQ(expand_database_path(c.configured, c.home), c.expected);
    }
    EXPECT_EQ(expand_database_path("/" + std::string(5000, 'd'), nullptr).size(), kPathMax);
}

TEST(AppleTime, ConvertsNanosecondsSince2001WithTruncation) {
    EXPECT_EQ(apple_to_unix(1500000000), 978307201);
    EXPECT_EQ(apple_to_unix(0), 978307200);
    EXPECT_EQ(apple_to_unix(apple_time(1700000000)), 1700000000);
    EXPECT_EQ(apple_to_unix(-1500000000), 978307199);  // toward zero, not down
}

TEST(SqlStringLiteral, DoublesQuotesAndCutsWithoutSplittingOne) {
    EXPECT_EQ(sql_string_literal("+15551234567"), "'+15551234567'");
    EXPECT_EQ(sql_string_literal("o'brien"), "'o''brien'");
    EXPECT_EQ(sql_string_literal("'"), "''''");
    EXPECT_EQ(sql_string_literal(""), "''");
    // Copying stops once more than 253 bytes are written: at most 255.
    EXPECT_EQ(sql_string_literal(std::string(300, 'a')), "'" + std::string(254, 'a') + "'");
    EXPECT_EQ(sql_string_literal(std::string(253, 'a') + "'zz"), "'" + std::string(253, 'a') + "'''");
    std::string quotes = sql_string_literal(std::string(300, '\''));
    EXPECT_EQ(quotes, "'" + std::string(254, '\'') + "'");  // 127 doubled quotes, never a lone one
}

// A database with the texts that trip up quoting and escaping.
class RealDatabase : public ::testing::Test {
protected:
    TempProject project;
    ChatDb db{project / "chat.db"};
};

TEST_F(RealDatabase, ScalarQueriesCountAndFailAsMinusOne) {
    EXPECT_EQ(scalar_query(db.path(), kMessageCountSql), 0);
    EXPECT_EQ(scalar_query(db.path(), kNewestRowIdSql), 0);  // MAX of nothing prints an empty line
    std::int64_t h = db.add_handle("+15551234567");
    db.add_message({.text = "one", .handle = h});
    std::int64_t last = db.add_message({.text = "two", .handle = h});
    EXPECT_EQ(scalar_query(db.path(), kMessageCountSql), 2);
    EXPECT_EQ(scalar_query(db.path(), kNewestRowIdSql), last);
    EXPECT_EQ(scalar_query(db.path(), kContactCountSql), 1);
    EXPECT_EQ(scalar_query(db.path(), kChatCountSql), 0);

    std::string not_a_db = project.write("garbage.db", "this is not a database\n");
    EXPECT_EQ(scalar_query(not_a_db, kMessageCountSql), -1);
    EXPECT_EQ(row_query(not_a_db, recent_chats_sql(10)), "");
}

TEST_F(RealDatabase, TextsComeBackByteForByte) {
    const std::vector<std::string> texts = {
        "it's \"quoted\"",
        "back\\slash \\n not a newline",
        "two\nlines\r\nand\ttab",
        "multi-byte: \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe4\xb8\xad",
        std::string("bell\x07 esc\x1b[31m end"),
        "{\"looks\": [\"like\", \"json\"]}",
    };
    std::int64_t h = db.add_handle("a@example.com");
    std::map<std::int64_t, std::string> by_rowid;
    for (const auto& t : texts) by_rowid[db.add_message({.text = t, .handle = h})] = t;
    db.add_message({.text = std::nullopt, .handle = h, .service = std::nullopt});

    auto json = row_query(db.path(), new_messages_sql(0));
    ASSERT_TRUE(json);
    std::size_t seen = 0;
    walk_rows(*json, [&](std::string_view row) {
        std::int64_t id = number_field(row, "ROWID");
        SCOPED_TRACE(id);
        if (by_rowid.count(id)) {
            EXPECT_EQ(text_field(row, "text"), by_rowid[id]);
            EXPECT_EQ(text_field(row, "service"), "iMessage");
        } else {
            EXPECT_EQ(text_field(row, "text"), std::nullopt);  // NULL columns read as absent
            EXPECT_EQ(text_field(row, "service"), std::nullopt);
        }
        EXPECT_EQ(text_field(row, "handle_id"), "a@example.com");
        ++seen;
    });
    EXPECT_EQ(seen, texts.size() + 1);
}

TEST_F(RealDatabase, NewMessagesAreIncomingRowsAboveTheBaselineWithEmptyTextsForMissingJoins) {
    std::int64_t h = db.add_handle("+15551234567");
    std::int64_t chat = db.add_chat("chat42", "Team \"A\"");
    std::int64_t first = db.add_message({.text = "in chat", .handle = h, .chat = chat, .date = 5});
    db.add_message({.text = "mine", .handle = h, .chat = chat, .from_me = true});
    std::int64_t loose = db.add_message({.text = "no handle, no chat"});

    auto json = row_query(db.path(), new_messages_sql(0)).value_or("");
    std::vector<std::int64_t> ids;
    walk_rows(json, [&](std::string_view row) {
        ids.push_back(number_field(row, "ROWID"));
        if (ids.back() == first) {
            EXPECT_EQ(text_field(row, "chat_identifier"), "chat42");
            EXPECT_EQ(text_field(row, "display_name"), "Team \"A\"");
            EXPECT_EQ(number_field(row, "date"), 5);
            EXPECT_EQ(number_field(row, "is_from_me"), 0);
            EXPECT_EQ(number_field(row, "cache_has_attachments"), 0);
            EXPECT_TRUE(text_field(row, "guid"));
        } else {
            EXPECT_EQ(text_field(row, "handle_id"), "");
            EXPECT_EQ(text_field(row, "chat_identifier"), "");
            EXPECT_EQ(text_field(row, "display_name"), "");
        }
    });
    EXPECT_EQ(ids, (std::vector<std::int64_t>{first, loose}));

    ids.clear();
    walk_rows(row_query(db.path(), new_messages_sql(first)).value_or(""),
              [&](std::string_view row) { ids.push_back(number_field(row, "ROWID")); });
    EXPECT_EQ(ids, (std::vector<std::int64_t>{loose}));
}

TEST_F(RealDatabase, HistoryMatchesAHandleOrChatWithQuotesDoubledAndNothingInjected) {
    std::int64_t quoted = db.add_handle("o'brien@example.com");
    std::int64_t other = db.add_handle("+15550000000");
    std::int64_t chat = db.add_chat("it's a chat", std::nullopt);
    db.add_message({.text = "from o'brien", .handle = quoted});
    db.add_message({.text = "", .handle = quoted});            // empty texts are left out
    db.add_message({.text = std::nullopt, .handle = quoted});  // and so are missing ones
    db.add_message({.text = "to o'brien", .handle = quoted, .from_me = true});
    db.add_message({.text = "someone else", .handle = other});
    db.add_message({.text = "in the chat", .handle = other, .chat = chat});

    auto texts = [&](std::string_view handle, int limit) {
        std::vector<std::string> out;
        walk_rows(row_query(db.path(), history_sql(handle, limit)).value_or(""),
                  [&](std::string_view row) { out.push_back(text_field(row, "text").value_or("?")); });
        return out;
    };
    EXPECT_EQ(texts("o'brien@example.com", 20), (std::vector<std::string>{"to o'brien", "from o'brien"}));
    EXPECT_EQ(texts("o'brien@example.com", 1), (std::vector<std::string>{"to o'brien"}));
    EXPECT_EQ(texts("it's a chat", 20), (std::vector<std::string>{"in the chat"}));
    // A handle that tries to widen the statement matches nothing at all.
    EXPECT_TRUE(texts("x' OR '1'='1", 20).empty());
    EXPECT_TRUE(texts("' OR 1=1 --", 20).empty());
    EXPECT_TRUE(texts("'; DROP TABLE message; --", 20).empty());
    EXPECT_EQ(scalar_query(db.path(), kMessageCountSql), 6);
}

TEST_F(RealDatabase, AttachmentsOfOneMessage) {
    std::int64_t m = db.add_message({.text = "pics", .has_attachments = true});
    std::int64_t other = db.add_message({.text = "other", .has_attachments = true});
    db.add_attachment(m, "~/Library/Messages/Attachments/a b.jpg", "image/jpeg", "a b.jpg");
    db.add_attachment(m, std::nullopt);
    db.add_attachment(other, "/elsewhere.png");
    std::vector<std::optional<std::string>> names;
    walk_rows(row_query(db.path(), attachments_sql(m)).value_or(""),
              [&](std::string_view row) { names.push_back(text_field(row, "filename")); });
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"~/Library/Messages/Attachments/a b.jpg", std::nullopt}));
}

TEST(RegularFileExists, OnlyRegularFilesCount) {
    TempProject project;
    EXPECT_TRUE(regular_file_exists(project.write("f", "x")));
    EXPECT_FALSE(regular_file_exists(project.mkdir("d")));
    EXPECT_FALSE(regular_file_exists(project / "missing"));
    EXPECT_FALSE(regular_file_exists("/dev/null"));
}

}  // namespace
}  // namespace imessage
