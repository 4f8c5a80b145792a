// `quelvane-host serve`: the gateway's HTTP server on 127.0.0.1. One process
// and one thread serve every connection at once (host/event_loop.hpp).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/event_loop.hpp"

namespace host {

// Seconds an idle connection is kept open, when set (default 60).
inline constexpr const char* kIdleTimeoutVariable = "QUELVANE_HOST_IDLE_TIMEOUT";

struct ServeOptions {
    int port = 7432;
    bool daemon = false;
    LoopTimeouts timeouts;
};

// Reads the words after "serve": "--port N" (1 to 65535; "--port" as the
// last word is ignored), "--daemon" or "-d"; other words are ignored. False
// on an invalid port.
bool parse_serve_args(const std::vector<std::string_view>& words, ServeOptions* out);

// Serves until SIGINT, SIGTERM or POST /stop. Returns the exit status: 0
// after a normal stop (and in a daemon's parent), 1 when serving cannot start.
int serve(const ServeOptions& options);

// The banner shown when serving in the foreground.
std::string banner_text(int port, int sessions);

}  // namespace host
