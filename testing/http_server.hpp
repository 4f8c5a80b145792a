// A small HTTP/1.0 file server on 127.0.0.1 for tests that need a real
// server: curl and wget download from it, and "curl -I" gets the headers of
// a HEAD request. It serves the files below one folder (index.html for a
// folder), runs on a thread of the test and stops with its owner.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fd.hpp"

namespace qv::testing {

class HttpServer {
public:
    // Serves root on an ephemeral loopback port. Throws when it cannot listen.
    explicit HttpServer(std::string root);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path.
    std::string url(std::string_view path = "/") const;
    // The requests so far, as "GET /path" or "HEAD /path" (path as sent).
    std::vector<std::string> requests() const;
    void clear_requests();

private:
    void serve();
    void handle(int fd);

    std::string root_;
    UniqueFd listen_;
    UniqueFd stop_read_, stop_write_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

}  // namespace qv::testing
