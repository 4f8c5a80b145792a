// The signals that stop a run: SIGINT, SIGTERM and SIGHUP (a closed
// terminal, a lost connection) are taken through a signalfd from the start
// of a run, so none is lost between a check and a wait, and every child the
// run starts (curl, tar, the container) can be stopped with it.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <signal.h>

#include <optional>

#include "common/fd.hpp"
namespace unshare {

class StopSignals {
  public:
    // Blocks the stop signals, SIGCHLD and SIGWINCH and opens the signalfd.
    bool start();
    ~StopSignals();
    StopSignals() = default;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    int fd() const { return fd_.get(); }
    // Reads what arrived: the first stop signal (kept until the run ends) and
    // whether the window size changed. Returns the stop signal or 0.
    int take(bool* winch = nullptr);
    int stopped() const { return stop_; }
    // The mask the program had before start(): what children start with.
    const sigset_t& old_mask() const { return old_mask_; }

  private:
    sigset_t old_mask_{};
    qv::UniqueFd fd_;
    int stop_ = 0;
    bool started_ = false;
};

// The one watch of this process, started by the run path.
StopSignals& stop_signals();

// Waits for the child pid, the leader of a process group of its own, and
// reaps it. A stop signal ends its group (SIGTERM, then SIGKILL after a
// grace period). Returns its wait status, or none when a stop signal ended
// the wait (the child is gone then too).
std::optional<int> wait_or_stop(pid_t pid);

// Monotonic milliseconds.
long long now_ms();

}  // namespace unshare
