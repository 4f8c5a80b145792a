// The client side of the gateway: finds the server of this project through
// its pid file and makes one HTTP request to it on 127.0.0.1.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace host {

struct ClientReply {
    int status;        // 0 when the answer did not begin with "HTTP/1.1 "
    std::string body;  // everything after the first blank line
};

// How long a request may take before the client gives up on the server.
inline constexpr int kClientTimeoutSeconds = 10;

// Makes the request; body null for none. None when there is no reply: the
// reason has been printed on standard error, or the answer was empty or had
// no blank line after its headers (silently).
std::optional<ClientReply> http_request(const char* method, const std::string& path, const std::string* body);

// One frame of the event stream: its kind ("event", "state", "lost"), its
// id (empty when none) and its one line of data.
struct StreamFrame {
    std::string event;
    std::string id;
    std::string data;
};

// Opens the event stream at path and hands each frame to on_frame until the
// server ends the stream. False when it could not be opened: a failure to
// reach the server has been reported as for a request, and an answer other
// than 200 ends it silently.
bool read_event_stream(const std::string& path, const std::function<void(const StreamFrame&)>& on_frame);

}  // namespace host
