/*
 * Serves the files below a root folder over HTTP from one background thread and records the
 * request lines it receives. loop() waits on the listening socket and on a pipe, and passes each
 * accepted connection to handle(), which answers one request before the next is accepted. The
 * recorded lines are shared with the calling thread and guarded by mu_; the destructor writes to
 * the pipe to end the loop, then joins the thread.
 */
#include "testing/http_file_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/text.hpp"
#include "testing/wait.hpp"

namespace qv::testing {

namespace {

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// The decoded path of a request target; empty when it is not a plain
// absolute path inside the served folder.
std::string decode_path(std::string_view target) {
    target = target.substr(0, target.find_first_of("?#"));
    std::string out;
    for (std::size_t i = 0; i < target.size(); ++i) {
        // A percent sign without two hex digits after it is kept as it stands. "/a%20b?x=1" loses
        // its query above and becomes "/a b".
        if (target[i] == '%' && i + 2 < target.size() && hex_digit_value(target[i + 1]) >= 0 &&
            hex_digit_value(target[i + 2]) >= 0) {
            out += static_cast<char>(hex_digit_value(target[i + 1]) * 16 + hex_digit_value(target[i + 2]));
            i += 2;
        } else {
            out += target[i];
        }
    }
    // A NUL would cut the path short once it is passed to open() as a C string.
    if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos) return {};
    // The parts are compared after decoding, so "/%2e%2e/x" is refused like "/../x", while a name
    // such as "a..b" passes.
    for (const std::string& part : split(out, '/'))
        if (part == "..") return {};
    return out;
}

void reply_status(int fd, int code, const char* reason) {
    // The length sent is that of this text: "404 Not Found" and its newline make 14 bytes.
    std::string body = strprintf("%d %s\n", code, reason);
    send_all(fd, strprintf("HTTP/1.1 %d %s\r\nContent-Type: text/plain\r\nContent-Length: %zu\r\n"
                           "Connection: close\r\n\r\n",
                           code, reason, body.size()) +
                     body);
}

}  // namespace

HttpFileServer::HttpFileServer(std::string root) : root_(std::move(root)) {
    listen_ = listen_loopback(16, &port_);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    stop_read_.reset(fds[0]);
    stop_write_.reset(fds[1]);
    // Started last, because loop() uses the listening socket and the pipe at once.
    thread_ = std::thread([this] { loop(); });
}

HttpFileServer::~HttpFileServer() {
    // The byte wakes a poll() that has no timeout. A request being handled is finished first, and
    // the descriptors are closed only after the join.
    [[maybe_unused]] ssize_t n = ::write(stop_write_.get(), "x", 1);
    if (thread_.joinable()) thread_.join();
}

std::string HttpFileServer::url(std::string_view path) const {
    // A string_view need not end in NUL, so its length goes along. path should begin with a slash,
    // as none is added.
    return strprintf("http://127.0.0.1:%d%.*s", port_, static_cast<int>(path.size()), path.data());
}

std::vector<std::string> HttpFileServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void HttpFileServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

void HttpFileServer::loop() {
    for (;;) {
        pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listening socket, so connections still waiting do not delay the stop.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (conn) handle(conn.get());
    }
}

void HttpFileServer::handle(int fd) {
    // A client that stalls cannot hold the server for long.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    // A head that reaches 64 KiB without its blank line is no longer read but still handled by its
    // first line.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    {
        // Recorded before the answer goes out, so a client that has its answer finds the request
        // in requests(). Refused requests are recorded too; those that break off before the head
        // is whole are not.
        std::lock_guard<std::mutex> lock(mu_);
        requests_.push_back(line);
    }
    auto parts = split(line, ' ');
    if (parts.size() != 3) return reply_status(fd, 400, "Bad Request");
    const std::string& method = parts[0];
    if (method != "GET" && method != "HEAD") return reply_status(fd, 405, "Method Not Allowed");
    std::string path = decode_path(parts[1]);
    if (path.empty()) return reply_status(fd, 404, "Not Found");
    UniqueFd file(::open((root_ + path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file && ::fstat(file.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        // A folder is served by its index page, as listings are.
        file.reset(::openat(file.get(), "index.html", O_RDONLY | O_CLOEXEC));
        if (file && ::fstat(file.get(), &st) != 0) file.reset();
    }
    if (!file || !S_ISREG(st.st_mode)) return reply_status(fd, 404, "Not Found");
    if (!send_all(fd, strprintf("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                "Content-Length: %lld\r\nConnection: close\r\n\r\n",
                                static_cast<long long>(st.st_size))))
        return;
    // HEAD gets the same header as GET, Content-Length included, but no body.
    if (method == "HEAD") return;
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // The header is already out, so a read error can only end the body early.
        if (n <= 0 || !send_all(fd, std::string_view(buf, static_cast<std::size_t>(n)))) return;
    }
}

}  // namespace qv::testing
