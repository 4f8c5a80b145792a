#include "host/http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/fd.hpp"
#include "common/stop_signal.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "host/api.hpp"
#include "host/event_loop.hpp"
#include "host/gateway_time.hpp"
#include "host/http_request.hpp"
#include "host/messages.hpp"
#include "host/pid_file.hpp"
#include "host/registry.hpp"
#include "host/request_log.hpp"

namespace host {

namespace {

void install_handlers() {
    qv::install_stop_handlers({SIGINT, SIGTERM}, 0);  // no SA_RESTART: a wait ends at once
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, nullptr);
}

// Each connection is a descriptor: take as many as the hard limit allows.
void raise_descriptor_limit() {
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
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
    // A pid file that names a live process is only believed when that
    // process is a gateway serving its port: after a reboot the number may
    // belong to anything.
    if (auto running = read_pid_file(); running && is_gateway_serving(running->pid, running->port)) {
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
    raise_descriptor_limit();
    // Every connection is taken at once, so the queue only has to hold a
    // burst of new ones.
    if (::listen(ls.get(), SOMAXCONN) != 0) {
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

    ::fcntl(ls.get(), F_SETFL, ::fcntl(ls.get(), F_GETFL) | O_NONBLOCK);
    LoopTimeouts timeouts = o.timeouts;
    // Tests and odd setups shorten how long an idle connection is kept.
    if (const char* v = std::getenv(kIdleTimeoutVariable)) {
        long long seconds = 0;
        if (qv::parse_int(v, 1, 86400, &seconds)) timeouts.idle_ms = seconds * 1000;
    }
    {
        Api api(registry, o.port, start);
        RequestLog log(!o.daemon);
        EventLoop loop(ls.get(), api, registry, log, timeouts);
        loop.run();
        // No new connection and no pid file before the open ones close: a
        // follower that reconnects learns that the server is gone.
        ls.reset();
        remove_pid_file_of(pid);
    }

    if (!o.daemon) {
        std::printf(kServerStopped, kRed, kReset);
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace host
