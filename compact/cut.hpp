// Where to cut a conversation so that no tool call is separated from its
// result, and what is still wrong with the kept part afterwards.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "compact/conversation.hpp"

namespace compact {

// The index of the first message kept when keeping the last keep messages.
// It moves earlier while the kept part would begin with a tool_result, and
// while a kept tool_result answers a tool_use (the same tool_id) that would
// be dropped, so a result is never separated from its call.
std::size_t cut_point(const Conversation& conv, long long keep);

// What is wrong with the kept part (from first on) that no cut can mend,
// because the conversation already holds it: a tool_result without its
// tool_use before it, a tool_use without a tool_result when a message other
// than a tool call or result follows it. One text per fault, naming the
// message by its number in the whole conversation (tool ids shown
// terminal-safe). Messages without a tool_id are not paired.
std::vector<std::string> unpaired_calls(const Conversation& conv, std::size_t first);

}  // namespace compact
