// The runner's signal handling. SIGINT (and SIGTERM, so a runner that is
// process 1 of a container still stops when asked) is recorded as the stop
// request (qv::stop_signal()) and sends SIGTERM to the child once it runs.
// SIGCHLD only wakes the loops, so a wait ends the moment the child exits.
// Every handled signal makes qv::wake_fd() readable; the loops poll it beside
// their descriptors.
#pragma once

#include <sys/types.h>

namespace sdk::signals {

// Installs the handlers and creates the wake pipe. False when the pipe
// cannot be made.
bool install();

// Records the child that an interrupt sends SIGTERM to. An interrupt that
// came before the child was recorded is passed on now.
void set_child(pid_t pid);
void clear_child();

}  // namespace sdk::signals
