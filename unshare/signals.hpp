// The signals of a run. SIGINT, SIGTERM and SIGHUP (a closed terminal, a lost
// connection) stop it: the shared stop handlers record the first one. They,
// SIGCHLD and SIGWINCH all wake the shared wake pipe, so a wait that polls
// qv::wake_fd() beside its own descriptors misses none of them, and every
// child the run starts (curl, tar, the container) can be stopped with it.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <poll.h>
#include <signal.h>
#include <sys/types.h>

#include <optional>

namespace unshare {

// Installs the handlers (once). False when the wake pipe cannot be made;
// the waits then fall back to short poll intervals.
bool watch_signals();

// The stop signal that arrived, 0 while none did.
int stop_signal();

// Whether the window size changed since the last call.
bool take_window_change();

// Waits for the wake pipe (or timeout_ms, -1 for none) together with fds,
// then empties the pipe. Returns poll's result.
int poll_with_wake(pollfd* fds, int count, int timeout_ms);

// Blocks the signals that the container's init forwards, for as long as it
// lives, so they wait for init's own handling rather than reach the
// handlers it inherits while it is set up.
class HoldSignals {
  public:
    HoldSignals();
    ~HoldSignals();
    HoldSignals(const HoldSignals&) = delete;
    HoldSignals& operator=(const HoldSignals&) = delete;
    // The mask before: what the container's command starts with.
    const sigset_t& before() const { return before_; }

  private:
    sigset_t before_{};
};

// Waits for the child pid, the leader of a process group of its own, and
// reaps it. A stop signal ends its group (SIGTERM, then SIGKILL after a
// grace period). Returns its wait status, or none when a stop signal ended
// the wait (the child is gone then too).
std::optional<int> wait_or_stop(pid_t pid);

}  // namespace unshare
