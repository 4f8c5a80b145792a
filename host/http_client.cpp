#include "host/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "host/messages.hpp"
#include "host/pid_file.hpp"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

enum class Wait { ready, timeout, failed };

Wait wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::timeout;
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left));
        if (rc > 0) return Wait::ready;
        if (rc == 0) return Wait::timeout;
        if (errno != EINTR) return Wait::failed;
    }
}

void no_answer() {
    std::fprintf(stderr, msg::kNoAnswer, msg::kRed, msg::kReset, kClientTimeoutSeconds);
}

}  // namespace

std::optional<ClientReply> http_request(const char* method, const std::string& path,
                                        const std::string* body) {
    using namespace msg;
    auto pf = read_pid_file();
    if (!pf) {
        std::fprintf(stderr, kNotRunning, kRed, kReset);
        return std::nullopt;
    }
    if (!process_exists(pf->pid)) {
        std::fprintf(stderr, kStalePid, kRed, kReset);
        ::unlink(kPidFilePath);
        return std::nullopt;
    }
    qv::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        std::fprintf(stderr, kNoSocket, kRed, kReset);
        return std::nullopt;
    }
    // A server that accepts and never answers must not hold the client:
    // connecting, sending and receiving share one deadline.
    auto deadline = Clock::now() + std::chrono::seconds(kClientTimeoutSeconds);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(pf->port));
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        if (err == EINPROGRESS) {
            Wait w = wait_for(s.get(), POLLOUT, deadline);
            if (w == Wait::timeout) {
                no_answer();
                return std::nullopt;
            }
            socklen_t len = sizeof err;
            if (w == Wait::failed || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        if (err != 0 && err != EINPROGRESS) {
            std::fprintf(stderr, kCannotConnect, kRed, kReset, pf->port, std::strerror(err));
            return std::nullopt;
        }
    }

    std::string req;
    req.reserve(1024);
    if (body) {
        qv::append_printf(req,
                          "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                          "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                          method, path.c_str(), pf->port, body->size());
        req += *body;
    } else {
        qv::append_printf(req, "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", method,
                          path.c_str(), pf->port);
    }
    std::string_view left = req;
    while (!left.empty()) {
        ssize_t n = ::send(s.get(), left.data(), left.size(), MSG_NOSIGNAL);
        if (n > 0) {
            left.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait w = wait_for(s.get(), POLLOUT, deadline);
            if (w == Wait::ready) continue;
            if (w == Wait::timeout) {
                no_answer();
                return std::nullopt;
            }
        }
        // A server that went away before reading everything may still have
        // answered: read what is there.
        break;
    }

    std::string answer;
    answer.reserve(4096);
    char buf[4095];
    for (;;) {
        ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n > 0) {
            answer.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            Wait w = wait_for(s.get(), POLLIN, deadline);
            if (w == Wait::ready) continue;
            if (w == Wait::timeout) {
                no_answer();
                return std::nullopt;
            }
        }
        break;
    }
    s.reset();
    if (answer.empty()) return std::nullopt;
    ClientReply reply{0, {}};
    if (answer.starts_with("HTTP/1.1 ")) reply.status = std::atoi(answer.c_str() + 9);
    std::size_t sep = answer.find("\r\n\r\n");
    if (sep == std::string::npos) return std::nullopt;
    reply.body = answer.substr(sep + 4);
    return reply;
}

}  // namespace host
