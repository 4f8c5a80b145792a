// Audit snapshots: "NNN-before.json" (the conversation as loaded) and
// "NNN-after.json" (the kept part) in a snapshot folder, numbered on from the
// largest number that begins a name there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compact/conversation.hpp"

namespace compact {

// The number the next snapshot in dir gets: one more than the largest number
// that begins an entry's name (read as "%d" reads it), 1 when there is none
// or the folder cannot be read.
long long next_snapshot_number(const std::string& dir);

// Creates dir (one level), then writes the whole conversation as
// NNN-before.json and the part from cut on as NNN-after.json, each replaced
// atomically. The number, or none after a warning naming the file that could
// not be written. The kept part, once rendered, is handed back through *after
// (left empty when it was not rendered), so the caller writes the same bytes
// without holding two large copies at once.
std::optional<long long> write_snapshot(const std::string& dir, const Conversation& conv, std::size_t cut,
                                        std::string* after);

}  // namespace compact
