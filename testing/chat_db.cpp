/*
 * Turns C++ values into SQL text and feeds it to the sqlite3 program, one new process for each
 * exec(). Texts and blobs are written as hex by sql_text() and sql_blob(), and each add_ method
 * hands its statements to insert(), which reads the new row's id from the last line of output. As
 * connection state does not outlive an exec(), an insert and the query for its id must travel in
 * one string. DbLock instead keeps a single sqlite3 running on open pipes, so that its transaction
 * stays open until release().
 */
#include "testing/chat_db.hpp"

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace qv::testing {

namespace {

std::string read_schema() {
    std::string path = std::string(QV_SOURCE_DIR) + "/testing/chat_db_schema.sql";
    auto text = qv::read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    return *text;
}

}  // namespace

// The epoch is moved before scaling: Unix time 978307260 becomes 60 * 1000000000 = 60000000000.
// Times before 2001 come out negative.
std::int64_t apple_time(std::int64_t unix_seconds) {
    return (unix_seconds - 978307200) * 1000000000;
}

std::string sql_blob(std::optional<std::string_view> bytes) {
    if (!bytes) return "NULL";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "X'";
    for (char c : *bytes) {
        // Where char is signed, the byte 0xe9 would be negative and index in front of kHex. As 233
        // it gives 14 and 9, so "e9".
        auto u = static_cast<unsigned char>(c);
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out + "'";
}

std::string sql_text(std::optional<std::string_view> text) {
    // An empty text is not none: it becomes CAST(X'' AS TEXT), an empty string rather than NULL.
    if (!text) return "NULL";
    return "CAST(" + sql_blob(text) + " AS TEXT)";
}

std::string typedstream_body(std::string_view text) {
    using namespace std::string_literals;
    // A class as the archive introduces it: its name's length, the name and
    // the class version.
    auto cls = [](std::string_view name, char version) {
        // The version is appended as a char, so version 0 adds a real NUL byte, which std::string
        // carries along.
        return "\x84"s + static_cast<char>(name.size()) + std::string(name) + version;
    };
    std::string out = "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84"s;
    out += cls("NSMutableAttributedString", 0) + cls("NSAttributedString", 0) + cls("NSObject", 0);
    out += "\x85\x92\x84\x84"s + cls("NSString", 1) + "\x94\x84\x01+"s;
    std::size_t n = text.size();
    // The length counts bytes, not characters. 128 still takes the one-byte form; 129 is the first
    // to take the 0x81 form.
    if (n < 0x81) {
        out += static_cast<char>(n);
    } else if (n <= 0xffff) {
        out += '\x81';
        // Low byte first: a text of 300 bytes (0x012c) is written as 81 2c 01.
        for (int i = 0; i < 2; ++i) out += static_cast<char>(n >> (8 * i) & 0xff);
    } else {
        out += '\x82';
        for (int i = 0; i < 4; ++i) out += static_cast<char>(n >> (8 * i) & 0xff);
    }
    out += text;
    // The attribute run: one part over the whole text.
    out += "\x86\x84\x02iI\x01"s + static_cast<char>(n & 0x7f) + "\x92\x84\x84"s + cls("NSDictionary", 0) +
           "\x94\x84\x01i\x01\x92\x86\x86"s;
    return out;
}

ChatDb::ChatDb(std::string path) : path_(std::move(path)) {
    // sqlite3 creates the database file but not the folders above it, so they must exist before
    // the schema runs.
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path());
    exec(read_schema());
}

std::string ChatDb::exec(const std::string& sql) const {
    SpawnOptions opts;
    opts.in = Stdio::pipe();
    opts.out = Stdio::pipe();
    opts.err = Stdio::pipe();
    RunResult r;
    std::string err;
    // A reader may hold the database for a moment; wait for it rather than
    // fail. The statements go through standard input, so a text that starts
    // with "--" is never taken for an option.
    if (!run({"sqlite3", "-bail", "-cmd", ".timeout 5000", path_}, opts, sql + "\n", &r, &err, 30000))
        throw std::runtime_error("sqlite3: " + err);
    // With -bail sqlite3 stops at the first failing statement. Anything on standard error counts
    // as a failure too, even with exit code 0.
    if (r.status.code() != 0 || !r.err.empty())
        throw std::runtime_error("sqlite3 failed on [" + sql + "]: " + r.err);
    return r.out;
}

void ChatDb::use_rollback_journal() const {
    exec("PRAGMA journal_mode=DELETE;");
}

DbLock::DbLock(const std::string& db_path, const std::string& sql) {
    SpawnOptions opts;
    opts.in = Stdio::pipe();
    opts.out = Stdio::pipe();
    opts.err = Stdio::null();
    std::string err;
    auto child = spawn({"sqlite3", "-cmd", ".timeout 5000", db_path}, opts, &err);
    if (!child) throw std::runtime_error("sqlite3: " + err);
    child_ = std::move(*child);
    if (!write_all(child_.in.get(), "BEGIN EXCLUSIVE;\n" + sql + "\nSELECT 'locked';\n"))
        throw std::runtime_error("sqlite3 took no statements");
    // Taken once sqlite3 answers the statement after BEGIN.
    std::string out;
    long long deadline = monotonic_ms() + 30000;
    // Output is gathered across reads, since one read may bring only part of the word, or rows
    // that sql printed before it. One deadline covers the whole wait, so a trickle of output
    // cannot stretch the 30 s.
    while (out.find("locked") == std::string::npos) {
        long long left = deadline - monotonic_ms();
        pollfd pfd{child_.out.get(), POLLIN, 0};
        if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) <= 0)
            throw std::runtime_error("no exclusive lock on " + db_path);
        char buf[256];
        ssize_t n = ::read(child_.out.get(), buf, sizeof buf);
        if (n <= 0) throw std::runtime_error("sqlite3 ended before it held " + db_path);
        out.append(buf, static_cast<std::size_t>(n));
    }
}

DbLock::~DbLock() {
    release();
}

void DbLock::release() {
    // Once the child no longer counts as running there is nothing to commit, so the destructor may
    // follow an explicit release().
    if (!child_.running()) return;
    write_all(child_.in.get(), "COMMIT;\n");
    // sqlite3 exits at the end of its input, after it has run the COMMIT; until then it would wait
    // for more statements.
    child_.in.reset();
    finish(child_, {}, 30000);
}

std::int64_t ChatDb::insert(const std::string& sql) const {
    std::string out = exec(sql);
    // The search for the last line starts before the final newline. In "12\n" it finds none, and
    // npos + 1 wraps to 0, so the whole text is parsed as 12. Empty output makes stoll throw.
    return std::stoll(out.substr(out.rfind('\n', out.size() - 2) + 1));
}

std::int64_t ChatDb::add_handle(std::string_view id, std::string_view service) {
    return insert("INSERT INTO handle (id, service) VALUES (" + sql_text(id) + ", " + sql_text(service) +
                  "); SELECT last_insert_rowid();");
}

std::int64_t ChatDb::add_chat(std::optional<std::string_view> identifier,
                              std::optional<std::string_view> display_name,
                              std::optional<std::string_view> service, std::int64_t last_read) {
    // One counter serves chats, messages and attachments, so chat-1 may be followed by msg-2.
    std::string guid = strprintf("chat-%d", next_guid_++);
    return insert(
        strprintf("INSERT INTO chat (guid, chat_identifier, service_name, display_name, "
                  "last_read_message_timestamp) VALUES (%s, %s, %s, %s, %lld); SELECT last_insert_rowid();",
                  sql_text(guid).c_str(), sql_text(identifier).c_str(), sql_text(service).c_str(),
                  sql_text(display_name).c_str(), static_cast<long long>(last_read)));
}

std::int64_t ChatDb::add_message(const ChatMessage& m) {
    // The row is found again by this guid at the end, because the join insert can move
    // last_insert_rowid() on to its own row. A guid set by the caller should therefore be unique
    // in the table.
    std::string guid = m.guid.empty() ? strprintf("msg-%d", next_guid_++) : m.guid;
    std::string sql = strprintf(
        "INSERT INTO message (guid, text, attributedBody, handle_id, service, date, is_from_me, "
        "cache_has_attachments) VALUES (%s, %s, %s, %lld, %s, %lld, %d, %d);",
        sql_text(guid).c_str(), sql_text(m.text).c_str(), sql_blob(m.body).c_str(),
        static_cast<long long>(m.handle), sql_text(m.service).c_str(), static_cast<long long>(m.date),
        m.from_me ? 1 : 0, m.has_attachments ? 1 : 0);
    // Has to follow the message insert directly, while last_insert_rowid() is still the message's.
    if (m.chat != 0)
        sql += strprintf(
            " INSERT INTO chat_message_join (chat_id, message_id) VALUES (%lld, last_insert_rowid());",
            static_cast<long long>(m.chat));
    // One transaction, so a reader never sees the message without its chat.
    return insert("BEGIN; " + sql + " COMMIT; SELECT ROWID FROM message WHERE guid = " + sql_text(guid) +
                  ";");
}

std::int64_t ChatDb::add_attachment(std::int64_t message, std::optional<std::string_view> filename,
                                    std::string_view mime_type,
                                    std::optional<std::string_view> transfer_name) {
    std::string guid = strprintf("att-%d", next_guid_++);
    return insert(
        strprintf("BEGIN; INSERT INTO attachment (guid, filename, mime_type, transfer_name) VALUES (%s, "
                  "%s, %s, %s); INSERT INTO message_attachment_join (message_id, attachment_id) VALUES "
                  "(%lld, last_insert_rowid()); COMMIT; SELECT ROWID FROM attachment WHERE guid = %s;",
                  sql_text(guid).c_str(), sql_text(filename).c_str(), sql_text(mime_type).c_str(),
                  sql_text(transfer_name).c_str(), static_cast<long long>(message), sql_text(guid).c_str()));
}

}  // namespace qv::testing
