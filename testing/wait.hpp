// Waiting for a condition with a deadline, whether a process is gone, and
// TCP sockets on 127.0.0.1.
#pragma once

#include <chrono>
#include <functional>

#include "common/fd.hpp"

namespace qv::testing {

// Polls cond until it holds or the timeout passes; true when it held.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// True when no process has that id any more, or only its unreaped remains.
bool process_gone(int pid);

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int free_loopback_port();

// A socket listening on 127.0.0.1 at a port the kernel picks, written to *port.
// Throws when the socket cannot be made.
UniqueFd listen_loopback(int backlog, int* port);

// A socket connected to 127.0.0.1:port; empty when nothing accepts there.
UniqueFd connect_loopback(int port);

}  // namespace qv::testing
