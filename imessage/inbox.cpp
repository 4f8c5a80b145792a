#include "imessage/inbox.hpp"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/json.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "imessage/apple_time.hpp"
#include "imessage/database.hpp"
#include "imessage/json_rows.hpp"
#include "imessage/messages.hpp"

namespace imessage {

namespace {

constexpr int kMaxNameTries = 10000;
constexpr const char* kAttachmentsFolder = "~/Library/Messages/Attachments";
constexpr std::size_t kFolderNameMax = 240;

std::string field(std::string_view row, const char* key, std::size_t max) {
    return qv::cut_field_utf8(text_field(row, key).value_or(""), max);
}

// Appends a line `  "name": "value",` (the comma unless last) with the value
// escaped, and valid UTF-8 whatever bytes the database held. Built by
// appending: g++ 12 at -O3 warns falsely about chains of operator+.
void append_string_member(std::string& out, std::string_view name, std::string_view value,
                          bool last = false) {
    out.append("  \"").append(name).append("\": ");
    qv::json::quote_utf8_append(out, value);
    out.append(last ? "\n" : ",\n");
}

// name for n == 1, else name with "_<n>" before its extension ("a.jpg" ->
// "a_2.jpg"; "a" -> "a_2"). A leading dot does not start an extension.
std::string numbered(const std::string& name, int n) {
    if (n == 1) return name;
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name + "_" + std::to_string(n);
    return name.substr(0, dot) + "_" + std::to_string(n) + name.substr(dot);
}

// Copies src (a resolved path: no link is followed) into a new file at dst,
// readable by its owner alone; a partly written copy is removed.
bool copy_new_file(const std::string& src, const std::string& dst, int* err) {
    qv::UniqueFd in(::open(src.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat st{};
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        *err = in ? EINVAL : errno;
        return false;
    }
    qv::UniqueFd out(::open(dst.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out) {
        *err = errno;
        return false;
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !qv::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n)))) {
            *err = errno;
            out.reset();
            ::unlink(dst.c_str());
            return false;
        }
    }
    if (::close(out.release()) != 0) {
        *err = errno;
        ::unlink(dst.c_str());
        return false;
    }
    return true;
}

}  // namespace

IncomingMessage read_message(std::string_view row, std::int64_t now) {
    IncomingMessage m;
    m.text = qv::cut_field_utf8(message_text(row).value_or(""), 4095);
    m.sender = field(row, "handle_id", 255);
    // The statement turns a missing handle into an empty text.
    if (m.sender.empty()) m.sender = "unknown";
    m.chat_identifier = field(row, "chat_identifier", 255);
    m.display_name = field(row, "display_name", 255);
    m.service = qv::cut_field_utf8(text_field(row, "service").value_or("iMessage"), 31);
    m.guid = field(row, "guid", 255);
    std::int64_t date = number_field(row, "date");
    m.time = date > 0 ? apple_to_unix(date) : now;
    m.rowid = number_field(row, "ROWID");
    m.has_attachments = number_field(row, "cache_has_attachments") > 0;
    return m;
}

bool worth_delivering(const IncomingMessage& m) {
    return !m.text.empty() || m.has_attachments;
}

std::string sanitize_handle(std::string_view handle) {
    // The plus of an international number is dropped rather than replaced:
    // +15551234567 files as 1700000000_15551234567.
    if (handle.starts_with('+')) handle.remove_prefix(1);
    std::string out(handle);
    for (char& c : out) {
        auto u = static_cast<unsigned char>(c);
        if (c == ' ' || c == '+' || c == '.' || c == ':' || c == '@' || c == '/' || c == '\\' || u < 0x20 ||
            u == 0x7f)
            c = '_';
    }
    return out;
}

std::string folder_name(const IncomingMessage& m) {
    std::string name =
        qv::strprintf("%lld_%s", static_cast<long long>(m.time), sanitize_handle(m.sender).c_str());
    // File systems take names of at most 255 bytes; keep room for a suffix.
    return qv::cut_field_utf8(name, kFolderNameMax);
}

std::string meta_json(const IncomingMessage& m) {
    std::string out = "{\n";
    append_string_member(out, "from", m.sender);
    append_string_member(out, "chatIdentifier", m.chat_identifier);
    if (!m.display_name.empty()) append_string_member(out, "displayName", m.display_name);
    append_string_member(out, "service", m.service);
    out.append(qv::strprintf("  \"timestamp\": %lld,\n", static_cast<long long>(m.time)));
    out.append(qv::strprintf("  \"rowid\": %lld,\n", static_cast<long long>(m.rowid)));
    append_string_member(out, "guid", m.guid);
    out.append("  \"hasAttachments\": ").append(m.has_attachments ? "true" : "false");
    if (!m.refused_attachments.empty()) {
        out.append(",\n  \"refusedAttachments\": [");
        for (std::size_t i = 0; i < m.refused_attachments.size(); ++i) {
            if (i > 0) out.append(", ");
            qv::json::quote_utf8_append(out, m.refused_attachments[i]);
        }
        out.append("]");
    }
    out.append("\n}\n");
    return out;
}

std::optional<std::string> create_message_folder(const std::string& inbox, const std::string& name) {
    for (int n = 1; n <= kMaxNameTries; ++n) {
        std::string path = inbox + "/" + (n == 1 ? name : name + "_" + std::to_string(n));
        if (::mkdir(path.c_str(), 0755) == 0) return path;
        if (errno != EEXIST) return std::nullopt;
    }
    errno = EEXIST;
    return std::nullopt;
}

void write_message_files(const std::string& folder, const IncomingMessage& m) {
    std::string err;
    qv::write_file_atomic(folder + "/message.txt", m.text, &err);
    qv::write_file_atomic(folder + "/meta.json", meta_json(m), &err);
}

std::optional<std::string> attachments_root() {
    char resolved[PATH_MAX];
    if (!::realpath(expand_home(kAttachmentsFolder).c_str(), resolved)) return std::nullopt;
    return std::string(resolved);
}

int copy_attachments(const std::string& folder, std::string_view attachment_rows,
                     const std::optional<std::string>& root, std::vector<std::string>* refused) {
    int copied = 0;
    walk_rows(attachment_rows, [&](std::string_view row) {
        auto filename = text_field(row, "filename");
        if (!filename) return;
        std::string named = qv::cut_field(*filename, kPathMax);
        // The name comes from the database, which a sender's message fills:
        // only what really lies in the attachments folder is copied.
        char resolved[PATH_MAX];
        if (!::realpath(expand_home(named).c_str(), resolved)) return;  // gone
        std::string src = resolved;
        if (!root || !src.starts_with(*root + "/")) {
            refused->push_back(named);
            return;
        }
        if (!regular_file_exists(src)) return;
        std::string base = src.substr(src.rfind('/') + 1);
        for (int n = 1; n <= kMaxNameTries; ++n) {
            int err = 0;
            if (copy_new_file(src, folder + "/" + numbered(base, n), &err)) {
                ++copied;
                return;
            }
            if (err != EEXIST) return;  // a failed copy is skipped
        }
    });
    return copied;
}

std::string notice_line(const IncomingMessage& m) {
    // Everything here comes from the sender: shown terminal-safe.
    std::string name = qv::visible(m.display_name.empty() ? m.sender : m.display_name);
    std::string service = qv::visible(m.service);
    if (m.text.empty()) return qv::strprintf(msg::kAttachmentNotice, name.c_str(), service.c_str());
    std::string preview = qv::cut_field_utf8(m.text, 99);
    for (char& c : preview)
        if (c == '\r' || c == '\n') c = ' ';
    preview = qv::visible(qv::cut_field_utf8(preview, 80));
    return qv::strprintf(msg::kTextNotice, name.c_str(), service.c_str(), preview.c_str(),
                         m.text.size() > 80 ? "..." : "");
}

}  // namespace imessage
