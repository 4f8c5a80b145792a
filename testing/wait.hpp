// Waiting for a condition with a deadline, and a free loopback port.
#pragma once

#include <chrono>
#include <functional>

namespace qv::testing {

// Polls cond until it holds or the timeout passes; true when it held.
bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call.
int free_loopback_port();

}  // namespace qv::testing
