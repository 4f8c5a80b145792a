#include "host/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/fd.hpp"
#include "common/terminal_text.hpp"
#include "common/service_manager.hpp"
#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "host/api.hpp"
#include "host/gateway_time.hpp"
#include "host/http_request.hpp"
#include "host/messages.hpp"
#include "host/pid_file.hpp"
#include "host/registry.hpp"

namespace host {

namespace {

constexpr int kReceiveTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Waits until fd is ready for events or the deadline passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int rc = ::poll(&p, 1, ms_left(deadline));
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR || qv::stop_requested()) return false;  // a stop signal ends the wait
    }
}

// Reads one request: until the head has arrived and then until the body its
// Content-Length announces is complete, all within one receive timeout.
// Returns the number of bytes received.
std::size_t receive_request(int fd, char* buf, std::size_t cap) {
    auto deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
    std::size_t len = 0;
    std::size_t need = 0;  // the whole request's length once the head is known
    std::size_t searched = 0;
    for (;;) {
        ssize_t n = ::recv(fd, buf + len, cap - len, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return len;
            if (!wait_ready(fd, POLLIN, deadline)) return len;
            continue;
        }
        if (n == 0) return len;  // the client closed its side
        len += static_cast<std::size_t>(n);
        if (need == 0) {
            std::size_t from = searched > 3 ? searched - 3 : 0;
            std::size_t head = request_head_length(std::string_view(buf + from, len - from));
            searched = len;
            if (head == 0) {
                if (len >= kMaxHead) return len;
                continue;
            }
            head += from;
            long cl = request_content_length(std::string_view(buf, head));
            // A body above the limit is refused without waiting for it.
            if (cl < 0 || cl > static_cast<long>(kMaxBody)) return len;
            need = head + static_cast<std::size_t>(cl);
        }
        if (len >= need || len >= cap) return len;
    }
}

bool send_all(int fd, std::string_view data, int flags, Clock::time_point deadline) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_ready(fd, POLLOUT, deadline)) continue;
        return false;  // the client went away or stopped reading
    }
    return true;
}

class Server {
  public:
    Server(int port, bool foreground, Registry& registry, std::int64_t start)
        : foreground_(foreground), api_(registry, port, start), buf_(new char[kBufSize]) {}

    void run(int listen_fd) {
        while (!qv::stop_requested()) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // A stop signal wakes the wait through the wake pipe.
                    pollfd p[2] = {{listen_fd, POLLIN, 0}, {qv::wake_fd(), POLLIN, 0}};
                    if (::poll(p, 2, 1000) > 0 && p[1].revents) qv::drain_wake();
                } else if (errno != EINTR && errno != ECONNABORTED) {
                    ::poll(nullptr, 0, 10);  // out of descriptors: do not spin
                }
                continue;
            }
            qv::UniqueFd conn(fd);
            handle(fd);
            ::shutdown(fd, SHUT_RDWR);
            if (api_.stop_requested()) return;
        }
    }

  private:
    // The head may take up to kMaxHead bytes and the body kMaxBody more.
    static constexpr std::size_t kBufSize = kMaxHead + kMaxBody + 1;

    void handle(int fd) {
        std::size_t len = receive_request(fd, buf_.get(), kBufSize - 1);
        if (len == 0) return;
        buf_[len] = '\0';
        Request req;
        if (!parse_request(std::string_view(buf_.get(), len), &req)) return;
        if (foreground_) {
            // Method and path are the client's, refused requests' too: shown
            // terminal-safe.
            std::printf(msg::kRequestLog, msg::kDim, gateway_timestamp(now_seconds()).text, msg::kReset,
                        msg::kGreen, qv::visible(req.method).c_str(), msg::kReset,
                        qv::visible(req.path).c_str());
            std::fflush(stdout);
        }
        Reply reply = api_.handle(req);
        char header[512];
        std::string_view head = Api::format_header(reply, header, sizeof header);
        auto deadline = Clock::now() + std::chrono::milliseconds(kSendTimeoutMs);
        // Header and body leave in one segment: the header waits for the body.
        if (!send_all(fd, head, reply.body.empty() ? 0 : MSG_MORE, deadline)) return;
        if (!reply.body.empty()) send_all(fd, reply.body, 0, deadline);
    }

    bool foreground_;
    Api api_;
    std::unique_ptr<char[]> buf_;
};

void install_handlers() {
    qv::install_stop_handlers({SIGINT, SIGTERM}, 0);  // no SA_RESTART: a wait ends at once
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
}

std::string repeat(const char* piece, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += piece;
    return s;
}

}  // namespace

bool parse_serve_args(const std::vector<std::string_view>& words, ServeOptions* out) {
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w == "--port") {
            if (i + 1 >= words.size()) continue;  // "--port" as the last word is ignored
            long long port = 0;
            if (!qv::parse_int(words[++i], 1, 65535, &port)) return false;
            out->port = static_cast<int>(port);
        } else if (w == "--daemon" || w == "-d") {
            out->daemon = true;
        }
    }
    return true;
}

std::string banner_text(int port, int sessions) {
    using namespace msg;
    std::string rule = repeat("\u2500", 38);
    std::string s = "\n";
    qv::append_printf(s, "  %s\u250c%s\u2510%s\n", kCyan, rule.c_str(), kReset);
    qv::append_printf(s, "  %s\u2502%s  %squelvane-host%s  v%s                %s\u2502%s\n", kCyan, kReset,
                      kBold, kReset, kVersion, kCyan, kReset);
    qv::append_printf(s, "  %s\u2502%s  http://127.0.0.1:%-19d %s\u2502%s\n", kCyan, kReset, port, kCyan,
                      kReset);
    qv::append_printf(s, "  %s\u2502%s  %d sessions discovered              %s\u2502%s\n", kCyan, kReset,
                      sessions, kCyan, kReset);
    qv::append_printf(s, "  %s\u2514%s\u2518%s\n", kCyan, rule.c_str(), kReset);
    qv::append_printf(s, "\n  %sCTRL+C to stop%s\n\n", kDim, kReset);
    return s;
}

int serve(const ServeOptions& o) {
    using namespace msg;
    if (auto running = read_pid_file(); running && process_exists(running->pid)) {
        std::fprintf(stderr, kAlreadyRunning, kYellow, kReset, running->pid, running->port);
        return 1;
    }
    qv::UniqueFd ls(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!ls) {
        std::fprintf(stderr, kNoSocket, kRed, kReset);
        return 1;
    }
    int one = 1;
    ::setsockopt(ls.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(o.port));
    if (::bind(ls.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::fprintf(stderr, kCannotBind, kRed, kReset, o.port, std::strerror(errno));
        return 1;
    }
    if (::listen(ls.get(), 32) != 0) {
        std::fprintf(stderr, kListenFailed, kRed, kReset);
        return 1;
    }

    // A daemon's parent returns only once the child serves, so a command run
    // right after `serve --daemon` finds the pid file.
    qv::UniqueFd ready;
    if (o.daemon) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) {
            std::fprintf(stderr, kForkFailed, kRed, kReset);
            return 1;
        }
        qv::UniqueFd rd(p[0]), wr(p[1]);
        std::fflush(nullptr);
        pid_t child = ::fork();
        if (child < 0) {
            std::fprintf(stderr, kForkFailed, kRed, kReset);
            return 1;
        }
        if (child > 0) {
            wr.reset();
            char c = 0;
            ssize_t n;
            do {
                n = ::read(rd.get(), &c, 1);
            } while (n < 0 && errno == EINTR);
            if (n != 1) {
                std::fprintf(stderr, kDaemonFailed, kRed, kReset);
                return 1;
            }
            std::printf(kDaemonStarted, kGreen, kReset, static_cast<int>(child), o.port);
            return 0;
        }
        rd.reset();
        ready = std::move(wr);
        ::setsid();
        int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            if (devnull > 2) ::close(devnull);
        }
    }

    install_handlers();
    std::int64_t start = now_seconds();
    ::mkdir(".quelvane", 0755);
    int pid = static_cast<int>(::getpid());
    write_pid_file(pid, o.port);  // serving goes on without it when it fails

    Registry registry(".");
    int found = registry.scan();
    if (ready) {
        char c = 1;
        (void)!::write(ready.get(), &c, 1);
        ready.reset();
    }
    if (!o.daemon) {
        std::fputs(banner_text(o.port, found < 0 ? 0 : found).c_str(), stdout);
        std::fflush(stdout);
    }
    qv::notify_service_manager("READY=1");  // started by systemd: serving from here on

    ::fcntl(ls.get(), F_SETFL, ::fcntl(ls.get(), F_GETFL) | O_NONBLOCK);
    Server server(o.port, !o.daemon, registry, start);
    server.run(ls.get());
    qv::notify_service_manager("STOPPING=1");

    if (!o.daemon) {
        std::printf(kServerStopped, kRed, kReset);
        std::fflush(stdout);
    }
    ls.reset();
    remove_pid_file_of(pid);
    return 0;
}

}  // namespace host
