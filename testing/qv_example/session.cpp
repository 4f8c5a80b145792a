/*
 * Keeps one agent session in memory and writes it as files below ".quelvane/sessions", relative to
 * the working directory. The public writers call setup() first, which works once, so the
 * directory, meta.json and the first conversation.json precede other files. Whole texts go through
 * write_complete(), while events are appended to a log. Staging points dir() at a hidden sibling
 * directory until publish() moves it to the final name, so stage() must come before the first
 * write. Failures return false with a text in err.
 */
#include "testing/qv_example/session.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

namespace qv_example {

namespace fs = std::filesystem;

namespace {

std::string json_quoted(const std::string& s) {
    return qv::json::quote(s);
}

std::string utc_stamp() {
    return qv::utc_time_text(std::time(nullptr), "%04Y-%m-%dT%H:%M:%SZ").value_or("");
}

// Reads errno, so call it right after the failing step; its false result lets callers return it
// directly.
bool fail(std::string* err, const std::string& what) {
    *err = what + ": " + std::strerror(errno);
    return false;
}

// Writes a file under a temporary name in the same folder and renames it,
// so it is complete whenever it carries its final name.
bool write_complete(const std::string& dir, const std::string& name, const std::string& text,
                    std::string* err) {
    qv::TempFile tmp(dir, ".tmp-");
    if (!tmp.valid()) {
        // TempFile keeps its own error number, while fail() looks only at errno.
        errno = tmp.err_no();
        return fail(err, "create a temporary file in " + dir);
    }
    ::fchmod(tmp.fd(), 0644);
    // The close is checked before the rename because some file systems report a failed write only
    // then.
    if (!qv::write_all(tmp.fd(), text) || !tmp.close_fd()) return fail(err, "write " + name);
    if (!tmp.commit_to(dir + "/" + name)) return fail(err, "rename to " + name);
    return true;
}

}  // namespace

std::string local_timestamp() {
    return qv::local_time_text(std::time(nullptr), "%04Y-%m-%d %H:%M:%S").value_or("");
}

Session::Session(std::string id, std::string model, std::string provider, std::string prompt)
    : id_(std::move(id)), prompt_(std::move(prompt)) {
    std::error_code ec;
    // Values are held as finished JSON: start_epoch is a bare number, the others are quoted. When
    // the working directory cannot be read, current_path(ec) yields an empty path instead of
    // throwing.
    meta_ = {{"model", json_quoted(model)},
             {"provider", json_quoted(provider)},
             {"cwd", json_quoted(fs::current_path(ec).string())},
             {"start_epoch", std::to_string(static_cast<long long>(std::time(nullptr)))}};
}

std::string Session::final_dir() const {
    return ".quelvane/sessions/" + id_;
}

std::string Session::dir() const {
    // The process id keeps two processes that stage the same session apart: id "a" in process 42
    // gives ".stage-a-42".
    if (staging_) return ".quelvane/sessions/.stage-" + id_ + "-" + std::to_string(::getpid());
    return final_dir();
}

void Session::set_meta(const std::string& key, const std::string& value) {
    std::string json = key == "start_epoch" ? value : json_quoted(value);
    for (auto& kv : meta_) {
        if (kv.first == key) {
            // The entry stays with an empty value, which setup() skips, so a later set_meta() can
            // fill it again in the same place.
            kv.second = value == "omit" ? "" : json;
            return;
        }
    }
    if (value != "omit") meta_.emplace_back(key, json);
}

bool Session::setup(std::string* err) {
    if (set_up_) return true;
    std::error_code ec;
    // A directory that exists already is no error here, so a session can be set up in one made
    // earlier.
    fs::create_directories(dir(), ec);
    if (ec) {
        *err = "create " + dir() + ": " + ec.message();
        return false;
    }
    std::string meta = "{";
    bool first = true;
    for (const auto& [k, v] : meta_) {
        if (v.empty()) continue;
        // Skipped entries make the index useless for placing commas: with the first key omitted,
        // the second must still start without one.
        if (!first) meta += ",";
        meta += json_quoted(k) + ":" + v;
        first = false;
    }
    meta += "}\n";
    if (!write_complete(dir(), "meta.json", meta, err)) return false;
    created_ = utc_stamp();
    ConversationMessage user;
    user.role = "user";
    user.content = prompt_;
    user.has_content = true;
    conversation_.push_back(user);
    set_up_ = true;
    return write_conversation(err);
}

bool Session::stage(std::string* err) {
    // After the set-up the files already lie in the final directory, and later writes would go to
    // a staging directory nobody created.
    if (set_up_) {
        *err = "stage must come before anything is written";
        return false;
    }
    staging_ = true;
    return true;
}

bool Session::publish(std::string* err) {
    if (!staging_) return true;
    // Taken before staging_ is cleared, since dir() gives the final directory afterwards.
    std::string from = dir();
    staging_ = false;
    // With nothing written yet, setup() now fills the final directory itself. The rename then
    // finds no staging directory, the loop sees no entries, and the result is true.
    if (!set_up_ && !setup(err)) return false;
    // rename() also replaces an empty directory; one with entries makes it fail and leads to the
    // loop.
    if (::rename(from.c_str(), final_dir().c_str()) == 0) return true;
    // The session directory exists already: move the files one by one.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(from, ec)) {
        // A file of the same name in the final directory is replaced.
        fs::rename(e.path(), fs::path(final_dir()) / e.path().filename(), ec);
        if (ec) {
            *err = "publish " + e.path().string() + ": " + ec.message();
            return false;
        }
    }
    fs::remove(from, ec);
    return true;
}

bool Session::write_message(const std::string& kind, const std::string& text, std::string* err) {
    if (!setup(err)) return false;
    std::string ext = extension_ == "-" ? "" : extension_;
    // One counter serves all kinds: kinds "a" and "b" in a new session give msg_1_a.txt and
    // msg_2_b.txt. With the extension "-" the first would be msg_1_a. A failed write still uses up
    // its number.
    return write_complete(dir(), qv::strprintf("msg_%ld_%s%s", next_number_++, kind.c_str(), ext.c_str()),
                          text, err);
}

bool Session::write_named(const std::string& name, const std::string& text, std::string* err) {
    if (!setup(err)) return false;
    return write_complete(dir(), name, text, err);
}

bool Session::make_fifo(const std::string& name, std::string* err) {
    if (!setup(err)) return false;
    // Unlike write_named(), this fails when the name is taken, as does make_link().
    if (::mkfifo((dir() + "/" + name).c_str(), 0644) != 0) return fail(err, "mkfifo " + name);
    return true;
}

bool Session::make_link(const std::string& name, const std::string& target, std::string* err) {
    if (!setup(err)) return false;
    if (::symlink(target.c_str(), (dir() + "/" + name).c_str()) != 0) return fail(err, "symlink " + name);
    return true;
}

bool Session::add_conversation(const ConversationMessage& m, std::string* err) {
    if (!setup(err)) return false;
    // The prompt counts as the first, so 199 can be added; further ones are dropped and still
    // reported as success.
    if (conversation_.size() >= 200) return true;  // a conversation holds at most 200 messages
    conversation_.push_back(m);
    return write_conversation(err);
}

bool Session::write_conversation(std::string* err) {
    std::string s = "{\n";
    s += "  \"id\": " + json_quoted(id_) + ",\n";
    // Only the first write, holding just the prompt, carries "created"; each later rewrite has
    // "updated" in its place.
    s += conversation_.size() <= 1 ? "  \"created\": " + json_quoted(created_) + ",\n"
                                   : "  \"updated\": " + json_quoted(utc_stamp()) + ",\n";
    std::error_code ec;
    s += "  \"cwd\": " + json_quoted(fs::current_path(ec).string()) + ",\n";
    s += "  \"messages\": [\n";
    for (std::size_t i = 0; i < conversation_.size(); ++i) {
        const ConversationMessage& m = conversation_[i];
        s += "    {\n      \"role\": " + json_quoted(m.role);
        // The flags decide, not the text, so an empty content can be written as an empty string.
        if (m.has_content) s += ",\n      \"content\": " + json_quoted(m.content);
        if (m.has_tool_id) s += ",\n      \"tool_id\": " + json_quoted(m.tool_id);
        if (m.has_tool_name) s += ",\n      \"tool_name\": " + json_quoted(m.tool_name);
        if (m.has_tool_input) s += ",\n      \"tool_input\": " + json_quoted(m.tool_input);
        if (m.role == "tool_result")
            s += std::string(",\n      \"is_error\": ") + (m.is_error ? "true" : "false");
        s += i + 1 < conversation_.size() ? "\n    },\n" : "\n    }\n";
    }
    s += "  ]\n}\n";
    return write_complete(dir(), "conversation.json", s, err);
}

bool Session::append_log(const std::string& event, const std::string& data, std::string* err) {
    if (!setup(err)) return false;
    std::string line = "{\"ts\":\"" + local_timestamp() + "\",\"event\":" + json_quoted(event);
    if (!data.empty()) line += ",\"data\":" + json_quoted(data);
    line += "}\n";
    // One write of the whole line to a file opened for appending.
    int fd = ::open((dir() + "/events.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(err, "open events.jsonl");
    bool ok = qv::write_all(fd, line);
    ::close(fd);
    return ok || fail(err, "append to events.jsonl");
}

bool Session::mark_done(std::string* err) {
    if (!setup(err)) return false;
    // Without O_EXCL, marking a session done twice succeeds.
    int fd = ::open((dir() + "/done").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return fail(err, "create done");
    ::close(fd);
    done_ = true;
    return true;
}

}  // namespace qv_example
