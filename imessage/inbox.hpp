// The inbox: one folder per incoming message, named after its time and
// sender, holding message.txt, meta.json and copies of its attachments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imessage {

// One row of the new-messages statement, each text cut to its field.
struct IncomingMessage {
    std::string text;             // at most 4095 bytes
    std::string sender;           // handle, at most 255; "unknown" when missing
    std::string chat_identifier;  // at most 255
    std::string display_name;     // at most 255
    std::string service;          // at most 31; "iMessage" when missing
    std::string guid;             // at most 255
    std::int64_t time = 0;        // Unix seconds
    std::int64_t rowid = -1;
    bool has_attachments = false;
    // Attachments named outside the Messages attachments folder: not copied,
    // listed in meta.json.
    std::vector<std::string> refused_attachments;
};

// Reads a row; a message without a positive time gets now. The text comes
// from attributedBody where the text column has none.
IncomingMessage read_message(std::string_view row, std::int64_t now);

// True for a message worth a folder: it has text or attachments.
bool worth_delivering(const IncomingMessage& m);

// The handle as one safe folder-name component: a leading "+" is dropped;
// space, "+", ".", ":", "@", "/", "\" and control characters become "_", so
// no handle can climb out of the inbox or hide its folder.
std::string sanitize_handle(std::string_view handle);

// "<time>_<sanitised sender>".
std::string folder_name(const IncomingMessage& m);

// The content of meta.json: valid JSON whatever the texts hold.
std::string meta_json(const IncomingMessage& m);

// Creates a new folder named name inside inbox, or name_2, name_3, ... when
// that name is taken, so no message ever shares (and overwrites) another's
// folder. The folder's path, or none with errno set.
std::optional<std::string> create_message_folder(const std::string& inbox, const std::string& name);

// Writes message.txt and meta.json into the folder, each replaced atomically.
// A file that cannot be written is left out.
void write_message_files(const std::string& folder, const IncomingMessage& m);

// The folder Messages keeps attachments in, "~/Library/Messages/Attachments"
// with HOME and every link resolved; none when it does not exist.
std::optional<std::string> attachments_root();

// Copies every attachment named in the result of the attachments statement
// that is still a regular file inside root (after "~" and links are
// resolved) into the folder, under its base name (a name already present
// there gets a numeric suffix; nothing is replaced), readable by its owner
// alone. An attachment that exists outside root is not copied: its name is
// added to refused. Returns the number copied.
int copy_attachments(const std::string& folder, std::string_view attachment_rows,
                     const std::optional<std::string>& root, std::vector<std::string>* refused);

// The line shown on standard error for a delivered message.
std::string notice_line(const IncomingMessage& m);

}  // namespace imessage
