/*
 * Talks HTTP to a server on the loopback address over plain sockets. Both entry points go the same
 * way: connect_to_server gets the port from the pid file and opens a non-blocking socket,
 * send_request writes the request, and a recv loop collects what comes back. Whatever would block
 * goes through wait_for, which polls against a deadline set once at the start. http_request
 * gathers the whole answer before splitting it, while read_event_stream cuts frames out of the
 * data as it arrives.
 */
#include "host/http_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// Clock::time_point::max() waits without a deadline.
Wait wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline != Clock::time_point::max()) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // duration_cast drops the fraction, so 0.7 ms left becomes 0 and counts as expired.
            // Without this test a negative rest would reach poll, which takes it as no limit at
            // all.
            if (left <= 0) return Wait::timeout;
            timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
        }
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, timeout);
        // Ready also covers POLLERR and POLLHUP, which poll reports unasked. The caller's next
        // socket call then brings out the actual error.
        if (rc > 0) return Wait::ready;
        if (rc == 0) return Wait::timeout;
        // A signal only restarts the loop, and the time left is worked out afresh there, so
        // repeated signals cannot stretch the deadline.
        if (errno != EINTR) return Wait::failed;
    }
}

void no_answer() {
    std::fprintf(stderr, msg::kNoAnswer, msg::kRed, msg::kReset, kClientTimeoutSeconds);
}

}  // namespace

namespace {

// Finds the server through the pid file and connects to it. An invalid
// descriptor when that fails, after the reason was printed.
qv::UniqueFd connect_to_server(int* port, Clock::time_point deadline) {
    using namespace msg;
    auto pf = read_pid_file();
    if (!pf) {
        std::fprintf(stderr, kNotRunning, kRed, kReset);
        return {};
    }
    if (!process_exists(pf->pid)) {
        std::fprintf(stderr, kStalePid, kRed, kReset);
        ::unlink(kPidFilePath);
        return {};
    }
    *port = pf->port;
    // Non-blocking is what makes the deadline work: connect, send and recv return at once and
    // leave the waiting to wait_for.
    qv::UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        std::fprintf(stderr, kNoSocket, kRed, kReset);
        return {};
    }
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
                return {};
            }
            // Writable only says that the attempt is over. SO_ERROR tells how it ended and
            // overwrites err: 0 for a connection, or a code such as ECONNREFUSED.
            socklen_t len = sizeof err;
            if (w == Wait::failed || ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                err = errno;
        }
        if (err != 0 && err != EINPROGRESS) {
            std::fprintf(stderr, kCannotConnect, kRed, kReset, pf->port, std::strerror(err));
            return {};
        }
    }
    return s;
}

// Sends all of data before the deadline. False on a timeout (reported).
enum class Sent { all, timeout, broken };
// Callers tell the two failures apart: http_request still reads after broken, read_event_stream
// gives up on either. Nothing is printed for broken.
Sent send_request(int fd, std::string_view left, Clock::time_point deadline) {
    while (!left.empty()) {
        ssize_t n = ::send(fd, left.data(), left.size(), MSG_NOSIGNAL);
        if (n > 0) {
            // send may take only a part: if 300 of 1000 bytes went out, the view moves on and the
            // next round offers the remaining 700.
            left.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            Wait w = wait_for(fd, POLLOUT, deadline);
            if (w == Wait::ready) continue;
            if (w == Wait::timeout) {
                no_answer();
                return Sent::timeout;
            }
        }
        return Sent::broken;
    }
    return Sent::all;
}

}  // namespace

std::optional<ClientReply> http_request(const char* method, const std::string& path,
                                        const std::string* body) {
    // A server that accepts and never answers must not hold the client:
    // connecting, sending and receiving share one deadline.
    auto deadline = Clock::now() + std::chrono::seconds(kClientTimeoutSeconds);
    int port = 0;
    qv::UniqueFd s = connect_to_server(&port, deadline);
    if (!s) return std::nullopt;

    std::string req;
    req.reserve(1024);
    // Both forms ask for Connection: close, because the loop below takes the end of the connection
    // as the end of the answer and does not look at the reply's Content-Length.
    if (body) {
        qv::append_printf(req,
                          "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                          "Content-Length: %zu\r\nConnection: close\r\n\r\n",
                          method, path.c_str(), port, body->size());
        req += *body;
    } else {
        qv::append_printf(req, "%s %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nConnection: close\r\n\r\n", method,
                          path.c_str(), port);
    }
    // A server that went away before reading everything may still have
    // answered: read what is there.
    if (send_request(s.get(), req, deadline) == Sent::timeout) return std::nullopt;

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
        // Other receive errors end the reading like a normal close, and what has arrived so far is
        // still parsed.
        break;
    }
    s.reset();
    if (answer.empty()) return std::nullopt;
    ClientReply reply{0, {}};
    // Skips the 9 characters of the prefix: from "HTTP/1.1 404 Not Found" atoi reads 404 and stops
    // at the blank.
    if (answer.starts_with("HTTP/1.1 ")) reply.status = std::atoi(answer.c_str() + 9);
    std::size_t sep = answer.find("\r\n\r\n");
    if (sep == std::string::npos) return std::nullopt;
    reply.body = answer.substr(sep + 4);
    return reply;
}

// on_frame runs between reads, so a slow callback delays the next recv. Once the head has been
// accepted, the end of the stream counts as success, even when a receive error caused it.
bool read_event_stream(const std::string& path, const std::function<void(const StreamFrame&)>& on_frame) {
    auto deadline = Clock::now() + std::chrono::seconds(kClientTimeoutSeconds);
    int port = 0;
    qv::UniqueFd s = connect_to_server(&port, deadline);
    if (!s) return false;
    std::string req = qv::strprintf(
        "GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nAccept: text/event-stream\r\n\r\n", path.c_str(), port);
    if (send_request(s.get(), req, deadline) != Sent::all) return false;

    std::string buf;
    bool head_done = false;
    StreamFrame frame;
    char chunk[4096];
    for (;;) {
        ssize_t n = ::recv(s.get(), chunk, sizeof chunk, 0);
        if (n == 0) return head_done;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return head_done;
            // Until the head arrives the usual deadline holds; then the
            // stream may stay quiet as long as it likes.
            Wait w = wait_for(s.get(), POLLIN, head_done ? Clock::time_point::max() : deadline);
            if (w == Wait::timeout) {
                no_answer();
                return false;
            }
            if (w == Wait::failed) return head_done;
            continue;
        }
        buf.append(chunk, static_cast<std::size_t>(n));
        if (!head_done) {
            std::size_t sep = buf.find("\r\n\r\n");
            if (sep == std::string::npos) continue;
            if (!buf.starts_with("HTTP/1.1 200 ")) return false;
            head_done = true;
            // Bytes that came in the same read as the head stay in buf and are cut into lines
            // right below.
            buf.erase(0, sep + 4);
        }
        std::size_t at = 0;
        for (std::size_t nl; (nl = buf.find('\n', at)) != std::string::npos; at = nl + 1) {
            std::string_view line(buf.data() + at, nl - at);
            if (line.empty()) {
                // A blank line closes the frame. One with neither event nor data, such as a lone
                // id, is dropped, and the reset keeps old values out of the next frame.
                if (!frame.data.empty() || !frame.event.empty()) on_frame(frame);
                frame = StreamFrame{};
            } else if (line.starts_with("id: ")) {
                frame.id = std::string(line.substr(4));
            } else if (line.starts_with("event: ")) {
                frame.event = std::string(line.substr(7));
            } else if (line.starts_with("data: ")) {
                frame.data = std::string(line.substr(6));
            }
        }
        // Removes only the complete lines. With "data: a\nda" in buf, at is 8 and "da" waits for
        // the next read; frame lives outside the loop for the same reason.
        buf.erase(0, at);
    }
}

}  // namespace host
