/*
 * Starts a program on a new pseudo-terminal, relays what it writes there and waits for it to end.
 * find_program picks the path, start_on_pty fills a PtyProcess, and wait_for and terminate then
 * alternate between draining the master and checking the child. The waits go through wait_input,
 * which also polls the wake pipe that the signal handlers fill. Once hung_up is set, the master is
 * neither read nor polled again.
 */
#include "sdk/pty.hpp"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/stop_signal.hpp"
#include "common/time.hpp"
#include "sdk/messages.hpp"
#include "sdk/signals.hpp"

namespace sdk {

unsigned wait_input(const std::vector<int>& fds, long timeout_ms) {
    std::vector<pollfd> p;
    p.reserve(fds.size() + 1);
    for (int fd : fds) p.push_back({fd, POLLIN, 0});  // poll ignores negative fds
    // The wake pipe goes last so that p[i] still matches fds[i]; it has no bit in the result.
    p.push_back({qv::wake_fd(), POLLIN, 0});
    int rc = ::poll(p.data(), p.size(), static_cast<int>(timeout_ms < 0 ? 0 : timeout_ms));
    // Emptied before the early return, or an old wake would end the next wait at once.
    qv::drain_wake();
    unsigned ready = 0;
    if (rc <= 0) return 0;
    // A hang-up or error sets revents too, so it counts as ready and the caller's read finds out
    // which. With fds {5, -1, 7} and only 7 ready, the mask is 4.
    for (std::size_t i = 0; i < fds.size(); ++i)
        if (p[i].revents) ready |= 1u << i;
    return ready;
}

Program find_program(const std::string& name) {
    Program p{name, name, ""};
    char buf[PATH_MAX];
    // readlink adds no terminating NUL, so the length it returns bounds the string.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return p;
    std::string self(buf, static_cast<std::size_t>(n));
    p.beside = self.substr(0, self.rfind('/') + 1) + name;
    struct stat st {};
    if (::stat(p.beside.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.beside.c_str(), X_OK) == 0)
        p.path = p.beside;
    return p;
}

int start_on_pty(const Program& program, const std::vector<std::string>& args, PtyProcess* out) {
    std::vector<std::string> argv{program.path};
    argv.insert(argv.end(), args.begin(), args.end());
    int master = -1, slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        std::fprintf(stderr, msg::kForkptyFailed, std::strerror(errno));
        return 1;
    }
    // From here both ends have owners, so the failure returns below close them.
    qv::UniqueFd m(master), s(slave);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    qv::SpawnOptions so;
    so.controlling_tty = slave;
    qv::SpawnStage stage = qv::SpawnStage::start;
    auto child = qv::spawn(argv, so, nullptr, &stage);
    if (!child) {
        // Saved first, because printing may change errno.
        int e = errno;
        if (stage == qv::SpawnStage::exec) {
            std::fprintf(stderr, msg::kExecFailed, program.name.c_str(), std::strerror(e));
            // The path equals the bare name only when nothing usable was found beside the runner,
            // so PATH was searched as well.
            if (e == ENOENT && program.path == program.name) {
                if (program.beside.empty())
                    std::fprintf(stderr, msg::kLookedOnPath, program.name.c_str());
                else
                    std::fprintf(stderr, msg::kLookedBesideThenPath, program.beside.c_str(),
                                 program.name.c_str());
            }
            return 127;
        }
        std::fprintf(stderr, msg::kForkptyFailed, std::strerror(e));
        return 1;
    }
    // While this process kept its copy open, the master would not report the hang-up that drain
    // looks for.
    s.reset();  // the child holds the terminal now
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    signals::set_child(child->pid());
    out->child = std::move(*child);
    out->master = std::move(m);
    out->hung_up = false;
    return 0;
}

void PtyProcess::drain(const Sink& sink) {
    if (hung_up || !master) return;
    char buf[4096];
    for (int pieces = 0; pieces < 256; ++pieces) {
        ssize_t n = ::read(master.get(), buf, sizeof buf);
        if (n > 0) {
            if (sink) sink(std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        hung_up = true;  // EIO: the terminal's last holder is gone
        return;
    }
}

// Draining on each round keeps a child from blocking on a full terminal and so never reaching its
// exit.
std::optional<qv::ExitStatus> PtyProcess::wait_for(long timeout_ms, const Sink& sink) {
    long long deadline = qv::monotonic_ms() + timeout_ms;
    for (;;) {
        drain(sink);
        if (auto st = child.poll()) {
            // Picks up what the child wrote between the drain above and its exit.
            drain(sink);
            return st;
        }
        // The clock is checked after the child, so a timeout of 0 still reports one that has
        // already ended.
        long long left = deadline - qv::monotonic_ms();
        if (left <= 0) return std::nullopt;
        // SIGCHLD wakes this early; 50 ms bounds the wait should it be missed.
        wait_input({poll_fd()}, left < 50 ? left : 50);
    }
}

// A child that has already ended gets no signal. Output left after SIGKILL does not reach sink.
qv::ExitStatus PtyProcess::terminate(const Sink& sink) {
    if (auto st = child.poll()) return *st;
    child.kill(SIGTERM);
    if (auto st = wait_for(5000, sink)) return *st;
    child.kill(SIGKILL);
    return child.wait();
}

}  // namespace sdk
