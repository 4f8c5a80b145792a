// Which ids a container sees: started by root, ids 0-65535 as themselves;
// started by a user with a subordinate range (/etc/subuid, /etc/subgid) and
// newuidmap/newgidmap at hand, the user as root and the range as ids
// 1-65536; otherwise the user alone as root. And the helpers that act inside
// a user namespace with that mapping: unpacking (so an image's owners come
// out right) and removing what such a run left (files of mapped ids).
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace unshare {

struct IdRange {
    unsigned long inside = 0, outside = 0, count = 0;
    bool operator==(const IdRange&) const = default;
};

struct IdMapping {
    enum class Kind { root, subordinate, single };
    Kind kind = Kind::single;
    std::vector<IdRange> uids, gids;
    // For a single mapping: what will not work, said once per run.
    std::string limitation;
};

// The subordinate range ("start", "count") of a user in the text of
// /etc/subuid or /etc/subgid, found by name or by numeric id; none when the
// file names none.
std::optional<std::pair<unsigned long, unsigned long>> subordinate_range(const std::string& text,
                                                                         const std::string& name,
                                                                         unsigned long id);

// The mapping for this process's user.
const IdMapping& caller_id_mapping();

// The uid_map/gid_map text of ranges ("inside outside count" lines).
std::string map_text(const std::vector<IdRange>& ranges);

// The mapping of a user namespace made inside one that has outer's mapping:
// the same ids inside, mapped as themselves, written directly by a process
// of the outer namespace (no helper).
IdMapping nested_mapping(const IdMapping& outer);

// Writes the maps of the user namespace of pid (setgroups too, where a
// single mapping needs it). False with err when the kernel or a helper
// refused.
bool apply_id_mapping(pid_t pid, const IdMapping& map, std::string* err);

// Starts a child in a session and user namespace of its own with the mapping
// applied, where it is root; it runs body and exits with its result. A kept
// user namespace with that mapping is joined instead, and started when
// may_start_keeper is set. Returns the child's pid, or -1 (err says why).
pid_t start_in_user_namespace(const IdMapping& map, const std::function<int()>& body, std::string* err,
                              bool may_start_keeper = true);

// Removes a tree that a run or an unpacking left: as ourselves first, and
// where files of other mapped ids remain, inside a user namespace with the
// caller's mapping. True when it is gone.
bool remove_mapped_tree(const std::string& path);

}  // namespace unshare
