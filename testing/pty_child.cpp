/*
 * Runs a program on a pseudo-terminal and collects what it prints. start opens the terminal pair
 * and gives the slave side to the child; pump moves pending output from the master into output_,
 * which read_until searches and wait keeps filling until the child exits. Output is read only
 * inside these calls, so a child that prints a lot can stall between them.
 */
#include "testing/pty_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "common/io.hpp"
#include "testing/run_binary.hpp"

namespace qv::testing {

std::optional<PtyChild> PtyChild::start(const std::vector<std::string>& argv, const PtyOptions& opts) {
    int master = -1, slave = -1;
    winsize ws{};
    ws.ws_row = opts.rows;
    ws.ws_col = opts.cols;
    if (::openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return std::nullopt;
    // Owned from here on, so a failed spawn closes both ends. The parent's slave end also closes
    // when start returns, which lets the master report a hangup once the child side is gone.
    UniqueFd m(master), s(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    SpawnOptions so;
    so.controlling_tty = s.get();
    so.cwd = opts.cwd;
    if (!opts.env.empty()) so.env = opts.env;
    auto child = spawn(argv, so);
    if (!child) return std::nullopt;
    PtyChild pc;
    pc.master_ = std::move(m);
    pc.child_ = std::move(*child);
    return pc;
}

bool PtyChild::write(const std::string& bytes) { return qv::write_all(master_.get(), bytes); }

void PtyChild::pump(std::chrono::milliseconds timeout) {
    pollfd p{master_.get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return;
    // Read everything that is there now, without waiting again.
    for (;;) {
        char buf[65536];
        ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n <= 0) return;  // EIO once the child side is closed
        output_.append(buf, static_cast<std::size_t>(n));
        pollfd q{master_.get(), POLLIN, 0};
        if (::poll(&q, 1, 0) <= 0) return;
    }
}

bool PtyChild::read_until(const std::string& needle, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // The search covers all output so far, including text that arrived before this call.
    while (output_.find(needle) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{master_.get(), POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        // A hangup with nothing left to read means the text can no longer come, so the rest of the
        // timeout is not waited out.
        if (rc > 0 && (p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return false;
        if (rc > 0) pump(std::chrono::milliseconds(0));
    }
    return true;
}

bool PtyChild::resize(unsigned short rows, unsigned short cols) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = cols;
    return ::ioctl(master_.get(), TIOCSWINSZ, &ws) == 0;
}

std::optional<ExitStatus> PtyChild::wait(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Draining while waiting keeps the child from blocking on a full terminal buffer.
        pump(std::chrono::milliseconds(10));
        if (auto st = child_.poll()) {
            // Picks up what was printed between the last pump and the exit.
            pump(std::chrono::milliseconds(0));
            return st;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    }
}

}  // namespace qv::testing
