// `quelvane-host serve`: the gateway's HTTP server on 127.0.0.1. One process,
// one thread, one connection at a time from accept to close.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ServeOptions {
    int port = 7432;
    bool daemon = false;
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
