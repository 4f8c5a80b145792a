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

namespace compact {

class Conversation {
public:
    Conversation() = default;
    // The message views point into text_: never copied or moved.
    Conversation(const Conversation&) = delete;
    Conversation& operator=(const Conversation&) = delete;

    // Takes a file's bytes and finds its messages. id is the file's "id"
    // field; cwd is our own working directory (the file's is not carried).
    void assign(FileText text);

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

// The index of the first message kept when keeping the last keep messages:
// moved earlier while it would begin the kept part with a tool_result, so a
// result is never separated from its call.
std::size_t cut_point(const Conversation& conv, long long keep);

// The conversation from message first on, in the output layout.
std::string render(const Conversation& conv, std::size_t first);

}  // namespace compact
