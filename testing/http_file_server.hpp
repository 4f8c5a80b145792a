// A small HTTP server for tests: serves the files of one folder on
// 127.0.0.1 at a port of its own, from a thread of the test, until it goes
// out of scope. For downloads by curl or wget (tools, images) without
// reaching any other host.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/fd.hpp"

namespace qv::testing {

class HttpFileServer {
public:
    // Starts serving root (GET and HEAD; a folder serves its index.html; 404
    // for what is not a regular file below root, 405 for other methods).
    // Throws when it cannot listen.
    explicit HttpFileServer(std::string root);
    ~HttpFileServer();
    HttpFileServer(const HttpFileServer&) = delete;
    HttpFileServer& operator=(const HttpFileServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by path (which starts with "/").
    std::string url(std::string_view path = "/") const;
    // The request lines seen so far ("GET /x HTTP/1.1"), in order.
    std::vector<std::string> requests() const;
    void clear_requests();

private:
    void loop();
    void handle(int fd);

    std::string root_;
    UniqueFd listen_;
    UniqueFd stop_read_, stop_write_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> requests_;
};

}  // namespace qv::testing
