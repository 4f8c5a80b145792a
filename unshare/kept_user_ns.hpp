// A user namespace with a subordinate-range mapping, kept alive between runs
// by a small process of its own (the keeper), so that a run joins it instead
// of mapping a new one. Mapping a range goes through newuidmap and newgidmap,
// two setuid programs that take 10 ms or more to start; root and a single id
// write their maps directly and keep nothing.
//
// The keeper's pid is recorded in HOME/userns. A recorded process is joined
// only while it is alive, its user namespace sits directly below ours, is
// owned by us, and has exactly the caller's mapping; anything else is passed
// over and a new keeper started. Every run that joins renews the record; the
// keeper ends once no run renewed it for QUELVANE_USERNS_IDLE seconds (600
// when unset; 0 keeps no namespace at all), as soon as the record names
// another process or is gone, and at --clean.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <sys/types.h>

#include <string>

#include "common/fd.hpp"
#include "unshare/id_map.hpp"

namespace unshare {

// A descriptor of the kept user namespace for setns(), starting a keeper
// when none is usable and may_start is set. Invalid when the mapping is not a
// subordinate range, keeping is off, the kernel has no pidfd (before 5.3),
// or no keeper could be started (err says why).
qv::UniqueFd kept_user_namespace(const IdMapping& map, const std::string& home, bool may_start,
                                 std::string* err);

// Ends the keeper the home's record names (only when it is one of ours) and
// removes the record.
void end_keeper(const std::string& home);

}  // namespace unshare
