/*
 * Starts the server as a child process that writes to a temporary file, and talks HTTP to it over
 * plain sockets. The constructor watches that file for the banner and returns only once it has
 * appeared and the child is still alive. http_exchange() uses a connection once and gathers bytes
 * until it closes, while HttpConnection keeps unread bytes in buf_, from which next_answer() and
 * read_until() cut what they return and leave the rest for the next call.
 */
#include "testing/gateway.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "testing/run_binary.hpp"
#include "testing/wait.hpp"

namespace qv::testing {

Gateway::Gateway(const std::string& project_dir, const std::vector<std::string>& extra_args,
                 const std::vector<std::string>& extra_env)
    : out_(temp_dir(), "qv-gateway-out-") {
    if (!out_.valid()) throw std::runtime_error("cannot create the gateway's output file");
    // Another test may take the free port before the server binds it: retry
    // with a fresh one.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port_ = free_loopback_port();
        std::vector<std::string> argv{bin_path("quelvane-host"), "serve", "--port", std::to_string(port_)};
        argv.insert(argv.end(), extra_args.begin(), extra_args.end());
        // The child writes through this same open file, so the offset is shared. Without the
        // truncation an earlier attempt's "cannot bind" would still be found; without the rewind
        // new output would start behind a gap.
        if (::ftruncate(out_.fd(), 0) != 0 || ::lseek(out_.fd(), 0, SEEK_SET) != 0)
            throw std::runtime_error("cannot reset the gateway's output file");
        SpawnOptions so;
        so.cwd = project_dir;
        so.in = Stdio::null();
        so.out = Stdio::from_fd(out_.fd());
        so.err_to_out = true;
        // so.env is set only when there is something to add, and then it has to hold the whole
        // inherited environment as well, not just the extra entries.
        if (!extra_env.empty()) {
            std::vector<std::string> env;
            for (char** e = environ; *e; ++e) env.emplace_back(*e);
            env.insert(env.end(), extra_env.begin(), extra_env.end());
            so.env = env;
        }
        std::string err;
        auto child = spawn(argv, so, &err);
        if (!child) throw std::runtime_error("cannot start quelvane-host: " + err);
        child_ = std::move(*child);
        // An early exit ends the wait too, so a failed start does not cost the full 30 s.
        bool ready = wait_until(
            [&] {
                return !child_.running() || child_.poll() ||
                       output().find("CTRL+C to stop") != std::string::npos;
            },
            std::chrono::seconds(30));
        // The wait also succeeds when the child has ended, so its state is checked again before
        // the start counts as done.
        if (ready && child_.running() && !child_.poll()) return;
        // Only a lost port is worth another attempt; other failures, a timeout included, go
        // straight to the throw with the output as the reason.
        if (output().find("cannot bind") == std::string::npos) break;
    }
    throw std::runtime_error("quelvane-host did not start: " + output());
}

Gateway::~Gateway() {
    if (child_.running()) stop();
}

std::string Gateway::output() const {
    // Reads by path instead of through out_.fd(), whose offset the running server shares. A file
    // that cannot be read gives an empty string.
    return read_file(out_.path()).value_or("");
}

ExitStatus Gateway::stop(std::chrono::milliseconds timeout) {
    if (!child_.running()) return child_.wait();
    child_.kill(SIGTERM);
    if (auto st = wait_exit(timeout)) return *st;
    // SIGKILL cannot be caught or ignored, so the wait after it needs no time limit.
    child_.kill(SIGKILL);
    return child_.wait();
}

std::optional<ExitStatus> Gateway::wait_exit(std::chrono::milliseconds timeout) {
    std::optional<ExitStatus> st;
    // The lambda keeps the status that poll() hands over, as wait_until() itself only tells
    // whether the condition came true.
    wait_until([&] { return (st = child_.poll()).has_value(); }, timeout, std::chrono::milliseconds(5));
    return st;
}

HttpAnswer http_exchange(int port, const std::vector<std::string>& pieces, std::chrono::milliseconds pause,
                         std::chrono::milliseconds timeout) {
    HttpAnswer a;
    UniqueFd s = connect_loopback(port);
    if (!s) throw std::runtime_error("connect failed");
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test program. After a failed send the reading still takes place, so
        // an answer sent before the server closed is not lost.
        if (!pieces[i].empty() && ::send(s.get(), pieces[i].data(), pieces[i].size(), MSG_NOSIGNAL) < 0)
            break;
    }
    // The time starts after the last piece, so pauses do not use it up. Close, error and timeout
    // all end the loop alike, and raw keeps what had arrived.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{s.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[65536];
        ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
        if (n <= 0) break;
        a.raw.append(buf, static_cast<std::size_t>(n));
    }
    // Skips the 9 characters of "HTTP/1.1 "; atoi stops at the next space, so "HTTP/1.1 404 Not
    // Found" gives 404.
    if (a.raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(a.raw.c_str() + 9);
    auto sep = a.raw.find("\r\n\r\n");
    if (sep != std::string::npos) {
        a.head = a.raw.substr(0, sep + 4);
        a.body = a.raw.substr(sep + 4);
    }
    return a;
}

HttpAnswer http_call(int port, const std::string& method, const std::string& path, const std::string& body,
                     const std::string& extra_headers) {
    // extra_headers goes in as it stands, so each header in it must end with its own CRLF.
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra_headers;
    if (!body.empty())
        req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    // http_exchange() reads until the server closes; on a connection kept alive it would sit out
    // its whole timeout.
    req += "Connection: close\r\n\r\n" + body;
    return http_exchange(port, {req});
}

HttpConnection::HttpConnection(int port) : s_(connect_loopback(port)) {
    if (!s_) throw std::runtime_error("connect failed");
}

bool HttpConnection::send(std::string_view bytes) {
    // send() may take only part of the bytes, so the rest is offered again. On false, some of them
    // may already have gone out.
    while (!bytes.empty()) {
        ssize_t n = ::send(s_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool HttpConnection::fill(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The deadline is a fixed point in time, so callers can call this in a loop without extending
    // their timeout.
    if (left.count() <= 0) return false;
    pollfd p{s_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(s_.get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    buf_.append(buf, static_cast<std::size_t>(n));
    return true;
}

std::optional<HttpAnswer> HttpConnection::next_answer(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto sep = buf_.find("\r\n\r\n");
        if (sep != std::string::npos) {
            std::string head = buf_.substr(0, sep + 4);
            // Without a Content-Length the answer ends at its head. For an event stream that
            // returns the head alone and leaves the events in buf_ for read_until().
            std::size_t length = 0;
            if (auto at = head.find("Content-Length: "); at != std::string::npos)
                length = std::stoul(head.substr(at + 16));
            // With the blank line at 40 and a length of 5, 49 bytes are needed. Any beyond them
            // belong to the next pipelined answer and stay in buf_.
            if (buf_.size() >= sep + 4 + length) {
                HttpAnswer a;
                a.raw = buf_.substr(0, sep + 4 + length);
                a.head = head;
                a.body = a.raw.substr(sep + 4);
                if (a.raw.rfind("HTTP/1.1 ", 0) == 0) a.status = std::atoi(a.raw.c_str() + 9);
                buf_.erase(0, a.raw.size());
                return a;
            }
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

std::optional<std::string> HttpConnection::read_until(std::string_view needle,
                                                      std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto at = buf_.find(needle); at != std::string::npos) {
            std::string got = buf_.substr(0, at + needle.size());
            buf_.erase(0, got.size());
            return got;
        }
        // On a timeout or close buf_ keeps what was read, so a later call can still find it.
        if (!fill(deadline)) return std::nullopt;
    }
}

bool HttpConnection::closed_by_server(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{s_.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        ssize_t n = ::recv(s_.get(), buf, sizeof buf, 0);
        // fill() reports close and timeout alike, so this reads for itself. A reset counts as
        // closed; bytes that arrive first are kept in buf_.
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
        if (n > 0) buf_.append(buf, static_cast<std::size_t>(n));
    }
}

void install_remote_host(const std::string& remote_bin) {
    std::string link = remote_bin + "/quelvane-host";
    // create_symlink() fails when the name exists, while remove() accepts a missing one, so this
    // can be run repeatedly on the same folder.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(bin_path("quelvane-host"), link);
}

void fire_example_event(const std::string& project_dir, const std::string& session,
                        const std::string& event) {
    Runner agent;
    agent.program = "qv-example";
    agent.cwd = project_dir;
    // The script is a single line: the event "ping 1" becomes "fire ping 1".
    agent.env["QV_EXAMPLE_SCRIPT_TEXT"] = "fire " + event + "\n";
    agent.env["QV_EXAMPLE_HOST"] = bin_path("quelvane-host");
    Outcome o = agent.run({"--session-id", session, "-p", "work"});
    if (o.status != 0) throw std::runtime_error("qv-example: " + o.err);
}

}  // namespace qv::testing
