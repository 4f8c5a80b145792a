// A small Messages database ("chat.db") for tests, built and filled with the
// real sqlite3 program. It holds the tables and columns that quelvane-imessage
// reads (message, handle, chat, chat_message_join, attachment,
// message_attachment_join) in write-ahead-log mode, as Messages keeps it, so
// rows can be added while a reader polls. Every text reaches the database
// byte for byte (as a hex literal), whatever quotes or bytes it holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/process.hpp"

namespace qv::testing {

// Messages time (nanoseconds since 2001-01-01 UTC) of a Unix time.
std::int64_t apple_time(std::int64_t unix_seconds);

// An SQL expression for a text: NULL for none, else the exact bytes as a
// TEXT value.
std::string sql_text(std::optional<std::string_view> text);

// An SQL expression for bytes: NULL for none, else a BLOB literal.
std::string sql_blob(std::optional<std::string_view> bytes);

// An attributedBody as Messages archives a message's text (typedstream): the
// header, the class chain of the attributed string, the string object with
// its "+" value (the length in its shortest form: one byte, 0x81 and 16 bits,
// 0x82 and 32 bits) and an attribute run after it.
std::string typedstream_body(std::string_view text);

struct ChatMessage {
    std::optional<std::string> text;
    std::optional<std::string> body = std::nullopt;  // attributedBody, the archive's bytes
    std::int64_t handle = 0;                         // ROWID in handle; 0: none
    std::int64_t chat = 0;                           // ROWID in chat; 0: not joined to a chat
    std::int64_t date = 0;                           // Messages time
    bool from_me = false;
    std::optional<std::string> service = std::string("iMessage");
    std::string guid = {};  // empty: a fresh one
    bool has_attachments = false;
};

class ChatDb {
  public:
    // Creates the database at path (and its folder) with the schema. Throws
    // when sqlite3 fails.
    explicit ChatDb(std::string path);

    const std::string& path() const { return path_; }

    std::int64_t add_handle(std::string_view id, std::string_view service = "iMessage");
    std::int64_t add_chat(std::optional<std::string_view> identifier,
                          std::optional<std::string_view> display_name,
                          std::optional<std::string_view> service = "iMessage", std::int64_t last_read = 0);
    std::int64_t add_message(const ChatMessage& m);
    // An attachment of a message (joined through message_attachment_join).
    std::int64_t add_attachment(std::int64_t message, std::optional<std::string_view> filename,
                                std::string_view mime_type = "application/octet-stream",
                                std::optional<std::string_view> transfer_name = std::nullopt);

    // Runs SQL and returns sqlite3's output; throws when sqlite3 fails.
    std::string exec(const std::string& sql) const;

    // Switches from the write-ahead log to a rollback journal, in which a
    // writer's exclusive lock shuts every reader out.
    void use_rollback_journal() const;

  private:
    std::int64_t insert(const std::string& sql) const;

    std::string path_;
    int next_guid_ = 1;
};

// Another sqlite3 process holding a database under BEGIN EXCLUSIVE (having
// run sql inside the transaction) until release() or the end of the object,
// which commits.
class DbLock {
  public:
    // Throws when the lock is not taken within 30 s.
    DbLock(const std::string& db_path, const std::string& sql = {});
    ~DbLock();
    DbLock(const DbLock&) = delete;
    DbLock& operator=(const DbLock&) = delete;

    // Commits and waits for the process to end.
    void release();

  private:
    Child child_;
};

}  // namespace qv::testing
