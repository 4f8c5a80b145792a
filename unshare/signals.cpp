/*
 * Turns signals into flags and wake-ups, so that a wait can sleep in poll and look at the flags
 * afterwards. The handlers do no more than that; the real work happens in the loops that call
 * poll_with_wake, such as wait_or_stop. HoldSignals stands apart from this and blocks signals for
 * the length of a scope.
 */
#include "unshare/signals.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/stop_signal.hpp"
#include "common/time.hpp"

namespace unshare {

namespace {

constexpr int kChildGraceMs = 2000;
// Without a wake pipe a wait looks again this often.
constexpr int kFallbackPollMs = 20;

volatile sig_atomic_t g_window_changed = 0;

void on_window_change(int) {
    g_window_changed = 1;
    qv::wake();
}

void on_child(int) {
    qv::wake();
}

}  // namespace

bool watch_signals() {
    static bool watching = false;
    static bool piped = false;
    // Later calls install nothing and repeat the first call's result.
    if (watching) return piped;
    watching = true;
    // Restarting keeps reads and writes whole; the waits use poll, which a
    // signal ends whatever the flag says.
    piped = qv::install_stop_handlers({SIGINT, SIGTERM, SIGHUP}, SA_RESTART);
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_window_change;
    ::sigaction(SIGWINCH, &sa, nullptr);
    // With SA_NOCLDSTOP a child that is merely stopped sends no SIGCHLD.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sa.sa_handler = on_child;
    ::sigaction(SIGCHLD, &sa, nullptr);
    return piped;
}

int stop_signal() {
    return qv::stop_signal();
}

bool take_window_change() {
    if (!g_window_changed) return false;
    // Cleared before the caller acts, so a change that comes in meanwhile sets it again.
    g_window_changed = 0;
    return true;
}

int poll_with_wake(pollfd* fds, int count, int timeout_ms) {
    std::vector<pollfd> all(fds, fds + count);
    // The wake pipe goes last, which keeps the caller's indexes unchanged. The result counts it
    // too, so a positive value does not prove that one of fds is ready.
    all.push_back({qv::wake_fd(), POLLIN, 0});
    // Without a pipe, -1 or 500 becomes 20, while 5 stays 5.
    if (qv::wake_fd() < 0 && (timeout_ms < 0 || timeout_ms > kFallbackPollMs)) timeout_ms = kFallbackPollMs;
    int r = ::poll(all.data(), static_cast<nfds_t>(all.size()), timeout_ms);
    for (int i = 0; i < count; ++i) fds[i].revents = all[static_cast<std::size_t>(i)].revents;
    qv::drain_wake();
    return r;
}

HoldSignals::HoldSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH, SIGCHLD})
        sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, &before_);
}

HoldSignals::~HoldSignals() {
    ::sigprocmask(SIG_SETMASK, &before_, nullptr);
}

std::optional<int> wait_or_stop(pid_t pid) {
    long long kill_at = -1;
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        // ECHILD means no such child is left, so waiting on would never end.
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (stop_signal()) return std::nullopt;
            return raw;
        }
        // kill_at is below 0 only until the first SIGTERM, which is therefore sent once. With a
        // stop at 10000 ms it becomes 12000, and a wake at 10500 polls for 1500 more.
        if (stop_signal() && kill_at < 0) {
            ::kill(-pid, SIGTERM);
            kill_at = qv::monotonic_ms() + kChildGraceMs;
        }
        int timeout = -1;
        if (kill_at >= 0) {
            long long left = kill_at - qv::monotonic_ms();
            if (left <= 0) {
                ::kill(-pid, SIGKILL);
                // Moves the deadline an hour on, so the loop sleeps until the killed child can be
                // reaped instead of sending SIGKILL on every turn.
                kill_at = qv::monotonic_ms() + 3600000;
                continue;
            }
            timeout = static_cast<int>(left);
        }
        poll_with_wake(nullptr, 0, timeout);
    }
}

}  // namespace unshare
