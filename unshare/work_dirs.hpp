// What a run keeps under "work" of the runtime home. Each run has a record,
// "qv<seconds>-XXXXXX": an empty file that the run (and its container) holds
// locked for as long as it lives, with the run's process and root file system
// in an extended attribute, so a later start can tell a live run from one
// that ended without its clean-up (a lost terminal, kill -9) and remove only
// the latter. An overlay run adds two folders beside it, "<record>.upper"
// and "<record>.work".
//
// On a disk mounted with discard every freed block waits for the device, and
// an empty file frees none: only folders cost. So the folders a run no longer
// needs are emptied and kept in "work/spare" for later runs instead of being
// removed, the overlay's own work folders included.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <string>
#include <vector>

#include "common/fd.hpp"
namespace unshare {

struct WorkDir {
    std::string path;   // the record
    qv::UniqueFd lock;  // the record, flock()ed while the run lives
};

// Creates the record "<work_root>/qv<seconds>-XXXXXX" (mode 0600), locks it
// and records this process and the root file system it runs. False with
// errno set.
bool create_work_dir(const std::string& work_root, const std::string& rootfs, WorkDir* out);

// The overlay's folders of a run.
std::string upper_dir_of(const std::string& record);
std::string overlay_work_dir_of(const std::string& record);

// Makes an empty folder at path (mode 0700): a spare one when there is one,
// else a new one. False with errno set.
bool take_folder(const std::string& work_root, const std::string& path);

// Removes a run's overlay folders and then its record. The folders' contents
// go; the emptied folders are kept as spares.
void remove_run(const std::string& work_root, const std::string& record);

// Removes the spare folders beyond the few that are kept.
void trim_spares(const std::string& work_root);

struct LiveRun {
    std::string work_dir;
    long pid = 0;
    std::string rootfs;
};

// The runs whose records are still locked.
std::vector<LiveRun> live_runs(const std::string& work_root);

// Removes what runs that are gone left.
void remove_stale_work_dirs(const std::string& work_root);

}  // namespace unshare
