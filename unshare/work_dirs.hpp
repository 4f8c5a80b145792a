// The per-run work directories under "work" of the runtime home. Each run
// holds a lock on its folder for as long as it (or its container) lives and
// records its process there, so a later start can tell a live run from one
// that ended without its clean-up (a lost terminal, kill -9) and remove only
// the latter.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <string>
#include <vector>

#include "common/fd.hpp"
namespace unshare {

struct WorkDir {
    std::string path;
    qv::UniqueFd lock;  // the folder, flock()ed while the run lives
};

// Creates "<work_root>/qv<seconds>-XXXXXX" (mode 0700), locks it and records
// this process and the root file system it runs. False with errno set.
bool create_work_dir(const std::string& work_root, const std::string& rootfs, WorkDir* out);

struct LiveRun {
    std::string work_dir;
    long pid = 0;
    std::string rootfs;
};

// The runs whose work directories are still locked.
std::vector<LiveRun> live_runs(const std::string& work_root);

// Removes the work directories whose run is gone.
void remove_stale_work_dirs(const std::string& work_root);

}  // namespace unshare
