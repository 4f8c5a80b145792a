// The client side of the gateway: finds the server of this project through
// its pid file and makes one HTTP request to it on 127.0.0.1.
#pragma once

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

}  // namespace host
