// The compactor's view of a conversation file: the whole text and the span of
// every message object in it, however many there are. Messages are decoded
// only when written, one at a time, so a large file costs little more than
// its own size in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "compact/files.hpp"
#include "libqvutil/qv_conversation.hpp"

namespace compact {

class Conversation {
  public:
    Conversation() = default;
    // The message views point into text_: never copied or moved.
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Takes a file's bytes and finds its messages: true when they are one
    // JSON object whose "messages" member is an array of objects; false with
    // *error ("<what> at line L, column C (byte O)") otherwise. id is the
    // object's "id" member; cwd is our own working directory (the file's is
    // not carried).
    bool assign(FileText text, std::string* error);

    const std::string& id() const { return id_; }
    const std::string& cwd() const { return cwd_; }
    std::size_t count() const { return messages_.size(); }
    std::string_view message(std::size_t i) const { return messages_[i]; }

  private:
    FileText text_;
    std::string id_;
    std::string cwd_;
    std::vector<std::string_view> messages_;
};

// The role of a message object: its "role", else its "type" (user when
// neither is a string).
qv_role role_of(std::string_view message);

// The conversation from message first on, in the output layout. Every member
// of a message is carried: role, content, tool_id, tool_name, tool_input and
// (for a tool_result) is_error in the store's layout, strings decoded and
// written again, any other value and every other member as it stands.
std::string render(const Conversation& conv, std::size_t first);

}  // namespace compact
