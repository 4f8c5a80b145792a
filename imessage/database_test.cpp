/*
 * Checks the database layer in two ways: path expansion, time conversion and SQL quoting as plain
 * functions, and the statements by running them through the real sqlite3 on a temporary database.
 * The RealDatabase tests fill tables with ChatDb, pass a statement to row_query or scalar_query,
 * and read the JSON rows back with walk_rows and the field readers, so quoting, SQL and JSON
 * decoding are tested together. Row ids returned by the add functions are kept and compared, which
 * ties each expected row to the insert that made it.
 */
#include "imessage/database.hpp"

#include <gtest/gtest.h>

#include <cctype>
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
        // Names the configured value in a failure message, with "(none)" standing for an absent
        // one so that it differs from the empty string.
        SCOPED_TRACE(c.configured.value_or("(none)"));
        EXPECT_EQ(expand_database_path(c.configured, c.home), c.expected);
    }
    // The input has 5001 bytes and no tilde, so only the cut to 4095 can change its length.
    EXPECT_EQ(expand_database_path("/" + std::string(5000, 'd'), nullptr).size(), kPathMax);
}

// 1500000000 ns is 1.5 s after the start of 2001, which is 978307200 in Unix time; the half second
// is dropped and gives 978307201. Before that start, -1.5 s becomes -1 and gives 978307199, where
// rounding down would give 978307198.
TEST(AppleTime, ConvertsNanosecondsSince2001WithTruncation) {
    EXPECT_EQ(apple_to_unix(1500000000), 978307201);
    EXPECT_EQ(apple_to_unix(0), 978307200);
    EXPECT_EQ(apple_to_unix(apple_time(1700000000)), 1700000000);
    EXPECT_EQ(apple_to_unix(-1500000000), 978307199);  // toward zero, not down
}

TEST(SqlStringLiteral, DoublesQuotesAndCutsWithoutSplittingOne) {
    EXPECT_EQ(sql_string_literal("+15551234567"), "'+15551234567'");
    EXPECT_EQ(sql_string_literal("o'brien"), "'o''brien'");
    // Four quotes: one to open, the value's quote doubled, and one to close.
    EXPECT_EQ(sql_string_literal("'"), "''''");
    EXPECT_EQ(sql_string_literal(""), "''");
    // Copying stops once more than 253 bytes are written: at most 255.
    EXPECT_EQ(sql_string_literal(std::string(300, 'a')), "'" + std::string(254, 'a') + "'");
    // After 253 letters the quote is still taken and written twice, which makes 255 bytes; the
    // "zz" is left out. The three quotes at the end are the doubled one and the closing one.
    EXPECT_EQ(sql_string_literal(std::string(253, 'a') + "'zz"), "'" + std::string(253, 'a') + "'''");
    std::string quotes = sql_string_literal(std::string(300, '\''));
    EXPECT_EQ(quotes, "'" + std::string(254, '\'') + "'");  // 127 doubled quotes, never a lone one
}

// A database with the texts that trip up quoting and escaping.
class RealDatabase : public ::testing::Test {
  protected:
    // Must stay above db, which is created inside this folder and so needs it built first and
    // removed last.
    TempProject project;
    ChatDb db{project / "chat.db"};

    // The rows of a statement that must succeed.
    std::string rows(const std::string& sql) const {
        QueryError err;
        auto out = row_query(db.path(), sql, &err);
        // A failed query marks the test as failed with sqlite3's reason but does not stop it; the
        // caller then walks an empty text and sees no rows.
        EXPECT_TRUE(out) << err.text;
        return out.value_or("");
    }
    // Keeps the optional, so a comparison with a number also fails when the query gave no answer
    // at all, and -1 for an empty answer stays distinct from that.
    std::optional<std::int64_t> scalar(const std::string& sql) const {
        QueryError err;
        auto out = scalar_query(db.path(), sql, &err);
        EXPECT_TRUE(out) << err.text;
        return out;
    }
};

TEST_F(RealDatabase, ScalarQueriesCountAndAnEmptyAnswerIsMinusOne) {
    EXPECT_EQ(scalar(kMessageCountSql), 0);
    EXPECT_EQ(scalar(kNewestRowIdSql), -1);  // MAX of nothing prints an empty line
    std::int64_t h = db.add_handle("+15551234567");
    db.add_message({.text = "one", .handle = h});
    std::int64_t last = db.add_message({.text = "two", .handle = h});
    EXPECT_EQ(scalar(kMessageCountSql), 2);
    EXPECT_EQ(scalar(kNewestRowIdSql), last);
    EXPECT_EQ(scalar(kContactCountSql), 1);
    EXPECT_EQ(scalar(kChatCountSql), 0);
}

// Separates a file that opens but is no database from one that cannot be opened: only the second
// sets cannot_open, which decides about the Full Disk Access hint.
TEST_F(RealDatabase, FailuresComeBackWithSqlitesReason) {
    const struct {
        std::string db;
        std::string text;
        bool cannot_open;
    } cases[] = {
        {project.write("garbage.db", "this is not a database\n"), "file is not a database (26)", false},
        {project / "missing.db",
         "unable to open database \"" + project / "missing.db" + "\": unable to open database file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.db);
        QueryError err;
        EXPECT_EQ(scalar_query(c.db, kMessageCountSql, &err), std::nullopt);
        EXPECT_EQ(err.text, c.text);
        EXPECT_EQ(err.cannot_open, c.cannot_open);
        // Cleared between the two queries, so the text checked next must come from row_query and
        // cannot be left over from scalar_query.
        err = {};
        EXPECT_EQ(row_query(c.db, recent_chats_sql(10), &err), std::nullopt);
        EXPECT_EQ(err.text, c.text);
    }
    // The database is opened read-only: a statement that writes fails.
    QueryError err;
    // The handle table is empty and the statement would remove nothing, yet it must fail: the
    // refusal comes from the way the database is opened, not from the data.
    EXPECT_EQ(scalar_query(db.path(), "DELETE FROM handle", &err), std::nullopt);
    EXPECT_NE(err.text.find("readonly"), std::string::npos) << err.text;
}

// Each text goes into a real column, out through sqlite3's JSON and back through text_field. The
// samples hold what JSON has to escape, such as quotes, backslashes, line breaks and control
// characters, along with characters of two to four bytes.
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
    // The row id ties each text to its row, so the comparison does not depend on the order in
    // which the rows arrive.
    for (const auto& t : texts) by_rowid[db.add_message({.text = t, .handle = h})] = t;
    // Its id is left out of the map, which sends it to the branch for NULL columns below.
    db.add_message({.text = std::nullopt, .handle = h, .service = std::nullopt});

    std::size_t seen = 0;
    walk_rows(rows(new_messages_sql(0)), [&](std::string_view row) {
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
    // The checks above run only for rows that are visited, so without this count an empty result
    // would pass. Six texts and the message without text make seven.
    EXPECT_EQ(seen, texts.size() + 1);
}

TEST_F(RealDatabase, NewMessagesAreIncomingRowsAboveTheBaselineWithEmptyTextsForMissingJoins) {
    std::int64_t h = db.add_handle("+15551234567");
    std::int64_t chat = db.add_chat("chat42", "Team \"A\"");
    std::int64_t first = db.add_message({.text = "in chat", .handle = h, .chat = chat, .date = 5});
    db.add_message({.text = "mine", .handle = h, .chat = chat, .from_me = true});
    // Has neither handle nor chat. With inner joins it would vanish from the result; it must stay,
    // with empty strings in the joined columns.
    std::int64_t loose = db.add_message({.text = "no handle, no chat"});

    std::vector<std::int64_t> ids;
    walk_rows(rows(new_messages_sql(0)), [&](std::string_view row) {
        ids.push_back(number_field(row, "ROWID"));
        if (ids.back() == first) {
            EXPECT_EQ(text_field(row, "chat_identifier"), "chat42");
            EXPECT_EQ(text_field(row, "display_name"), "Team \"A\"");
            // The date comes back as stored, in the database's own unit; turning it into Unix time
            // is left to apple_to_unix.
            EXPECT_EQ(number_field(row, "date"), 5);
            EXPECT_EQ(number_field(row, "is_from_me"), 0);
            EXPECT_EQ(number_field(row, "cache_has_attachments"), 0);
            EXPECT_TRUE(text_field(row, "guid"));
        } else {
            // Empty and not absent: COALESCE turns the NULL of a missing join into '', while a
            // NULL in the message's own columns reads as nullopt.
            EXPECT_EQ(text_field(row, "handle_id"), "");
            EXPECT_EQ(text_field(row, "chat_identifier"), "");
            EXPECT_EQ(text_field(row, "display_name"), "");
        }
    });
    // The outgoing message lies between these two and is skipped, and the ids rise, oldest first.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{first, loose}));

    ids.clear();
    // The baseline itself is excluded, so passing the last handled id does not give that message
    // again.
    walk_rows(rows(new_messages_sql(first)),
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

    // Returns the texts in the order of the rows; "?" marks a row without a readable text, so one
    // that slipped through would show up in the comparison.
    auto texts = [&](std::string_view handle, int limit) {
        std::vector<std::string> out;
        walk_rows(rows(history_sql(handle, limit)),
                  [&](std::string_view row) { out.push_back(message_text(row).value_or("?")); });
        return out;
    };
    EXPECT_EQ(texts("o'brien@example.com", 20), (std::vector<std::string>{"to o'brien", "from o'brien"}));
    EXPECT_EQ(texts("o'brien@example.com", 1), (std::vector<std::string>{"to o'brien"}));
    // This message came from the other handle, so it can only be found through its chat, and the
    // quote in the chat's identifier has to be doubled as well.
    EXPECT_EQ(texts("it's a chat", 20), (std::vector<std::string>{"in the chat"}));
    // A handle that tries to widen the statement matches nothing at all.
    EXPECT_TRUE(texts("x' OR '1'='1", 20).empty());
    EXPECT_TRUE(texts("' OR 1=1 --", 20).empty());
    EXPECT_TRUE(texts("'; DROP TABLE message; --", 20).empty());
    // All six inserted messages are still there, also the two that history leaves out, so the DROP
    // TABLE above was treated as part of a name.
    EXPECT_EQ(scalar(kMessageCountSql), 6);
}

// A message can belong to several chats; every statement still gives it
// once (new messages with its first chat), and the attributedBody comes along
// only where the text column has no text.
TEST_F(RealDatabase, EachMessageOnceAndItsBodyOnlyWithoutText) {
    std::int64_t h = db.add_handle("+15551234567");
    std::int64_t c1 = db.add_chat("+15551234567", "Direct");
    std::int64_t c2 = db.add_chat("group1", "Group");
    std::int64_t both = db.add_message({.text = "in two chats", .handle = h, .chat = c1});
    // Joined to c1 by add_message and to c2 here. The new messages must name c1, since the lowest
    // chat id is chosen.
    db.exec("INSERT INTO chat_message_join (chat_id, message_id) VALUES (" + std::to_string(c2) + ", " +
            std::to_string(both) + ");");
    std::string body = qv::testing::typedstream_body("archived");
    db.add_message({.text = std::nullopt, .body = body, .handle = h, .chat = c2});
    db.add_message({.text = "", .body = body, .handle = h});
    // Has both a text and a body: the text wins and the body column must be absent, so hexadecimal
    // is carried only where it is needed.
    db.add_message({.text = "plain", .body = body, .handle = h});

    std::vector<std::string> seen;
    walk_rows(rows(new_messages_sql(0)), [&](std::string_view row) {
        seen.push_back(message_text(row).value_or("?") + "|" +
                       text_field(row, "chat_identifier").value_or("?") + "|" +
                       text_field(row, "body").value_or("(no body)"));
    });
    // As SQLite's hex() writes it: upper case.
    std::string hex = qv::testing::sql_blob(body).substr(2, body.size() * 2);
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each entry reads text|chat|body. The third and fourth messages belong to no chat, hence the
    // empty middle part.
    EXPECT_EQ(seen, (std::vector<std::string>{"in two chats|+15551234567|(no body)", "archived|group1|" + hex,
                                              "archived||" + hex, "plain||(no body)"}));
    for (const std::string handle : {"+15551234567", "group1"}) {
        SCOPED_TRACE(handle);
        std::vector<std::string> texts;
        walk_rows(rows(history_sql(handle, 20)),
                  [&](std::string_view row) { texts.push_back(message_text(row).value_or("?")); });
        // The number is a handle as well as the identifier of c1, and all four messages carry that
        // handle. "group1" is only a chat and finds the two messages joined to c2.
        std::vector<std::string> expected = {"plain", "archived", "archived", "in two chats"};
        if (handle == "group1") expected = {"archived", "in two chats"};
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(RealDatabase, AttachmentsOfOneMessage) {
    std::int64_t m = db.add_message({.text = "pics", .has_attachments = true});
    std::int64_t other = db.add_message({.text = "other", .has_attachments = true});
    db.add_attachment(m, "~/Library/Messages/Attachments/a b.jpg", "image/jpeg", "a b.jpg");
    // An attachment without a file name still gives a row, so a caller has to expect nullopt here.
    db.add_attachment(m, std::nullopt);
    db.add_attachment(other, "/elsewhere.png");
    std::vector<std::optional<std::string>> names;
    walk_rows(rows(attachments_sql(m)),
              [&](std::string_view row) { names.push_back(text_field(row, "filename")); });
    // The third attachment belongs to the other message and must not appear, which shows that the
    // rows are chosen through the join table.
    EXPECT_EQ(names, (std::vector<std::optional<std::string>>{"~/Library/Messages/Attachments/a b.jpg",
                                                              std::nullopt}));
}

// /dev/null exists and can be opened but is a device, so the test on the file type, not mere
// existence, gives false.
TEST(RegularFileExists, OnlyRegularFilesCount) {
    TempProject project;
    EXPECT_TRUE(regular_file_exists(project.write("f", "x")));
    EXPECT_FALSE(regular_file_exists(project.mkdir("d")));
    EXPECT_FALSE(regular_file_exists(project / "missing"));
    EXPECT_FALSE(regular_file_exists("/dev/null"));
}

}  // namespace
}  // namespace imessage
