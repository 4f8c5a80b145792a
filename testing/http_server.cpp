/*
 * Serves the files below a folder over HTTP on loopback, one connection at a time, from a
 * background thread. The constructor binds, learns its port, opens a stop pipe and starts the
 * thread; serve polls the socket and the pipe and passes an accepted connection to handle, which
 * reads one request and answers it. The request log is shared between that thread and the callers
 * and guarded by mu_. Closing the pipe's write end in the destructor ends the loop.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "io.hpp"
#include "text.hpp"

namespace qv::testing {

namespace {

std::string url_decode(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A percent sign needs two characters after it, otherwise it is copied as is: "a%20b"
        // becomes "a b" and "50%" stays "50%".
        if (s[i] == '%' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

}  // namespace

HttpServer::HttpServer(std::string root) : root_(std::move(root)) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listen_) throw std::runtime_error("HttpServer: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still zero, so the kernel picks a free one and getsockname reads it
    // back.
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.get(), 64) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("HttpServer: cannot listen");
    port_ = ntohs(addr.sin_port);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("HttpServer: pipe failed");
    stop_read_.reset(fds[0]);
    stop_write_.reset(fds[1]);
    // Started last, because serve uses the descriptors set up above.
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    stop_write_.reset();  // the serving thread sees the pipe close
    if (thread_.joinable()) thread_.join();
}

std::string HttpServer::url(std::string_view path) const {
    return strprintf("http://127.0.0.1:%d", port_) + std::string(path);
}

std::vector<std::string> HttpServer::requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
}

void HttpServer::clear_requests() {
    std::lock_guard<std::mutex> lock(mu_);
    requests_.clear();
}

void HttpServer::serve() {
    for (;;) {
        pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {stop_read_.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // A closed write end shows up as POLLHUP, which poll reports without being asked, so any
        // event here means stop.
        if (fds[1].revents) return;
        if (fds[0].revents & POLLIN) {
            UniqueFd conn(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn) handle(conn.get());
        }
    }
}

void HttpServer::handle(int fd) {
    // Without a receive timeout a silent client would hold the only serving thread, and the
    // destructor's join with it.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) return;
        head.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = head.substr(0, head.find("\r\n"));
    auto parts = split(line, ' ');
    if (parts.size() < 2) return;
    const std::string& method = parts[0];
    std::string target = parts[1].substr(0, parts[1].find('?'));
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Logged before the answer goes out, so a client that has its response finds its request
        // here; "GET /a?x=1 HTTP/1.1" is kept as "GET /a".
        requests_.push_back(method + " " + target);
    }
    std::string path = url_decode(target);
    std::optional<std::string> body;
    // Checked after decoding, so "%2e%2e" is refused like ".."; a refused path ends in the 404
    // below.
    if (path.find("..") == std::string::npos && !path.empty() && path[0] == '/') {
        std::string file = root_ + path;
        struct stat st{};
        if (::stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) file += "/index.html";
        // For a folder this stat looks at its index file, so a folder without one gives 404.
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) body = read_file(file);
    }
    std::string response;
    if (!body) {
        std::string text = "not found\n";
        response = strprintf("HTTP/1.0 404 Not Found\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n", text.size());
        if (method != "HEAD") response += text;
    } else {
        bool html = ends_with(path, "/") || ends_with(path, ".html");
        response = strprintf("HTTP/1.0 200 OK\r\nContent-Type: %s\r\nContent-Length: %zu\r\nConnection: close\r\n\r\n",
                             html ? "text/html" : "application/octet-stream", body->size());
        if (method != "HEAD") response += *body;
    }
    write_all(fd, response);
}

}  // namespace qv::testing
