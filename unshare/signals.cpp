#include "unshare/signals.hpp"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace unshare {

namespace {

constexpr int kChildGraceMs = 2000;

}  // namespace

long long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool StopSignals::start() {
    if (started_) return fd_.valid();
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGWINCH}) sigaddset(&set, sig);
    if (::sigprocmask(SIG_BLOCK, &set, &old_mask_) != 0) return false;
    started_ = true;
    fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    return fd_.valid();
}

StopSignals::~StopSignals() {
    if (started_) ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
}

int StopSignals::take(bool* winch) {
    signalfd_siginfo si{};
    while (fd_ && ::read(fd_.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
        int sig = static_cast<int>(si.ssi_signo);
        if ((sig == SIGINT || sig == SIGTERM || sig == SIGHUP) && !stop_) stop_ = sig;
        if (sig == SIGWINCH && winch) *winch = true;
    }
    return stop_;
}

StopSignals& stop_signals() {
    static StopSignals s;
    return s;
}

std::optional<int> wait_or_stop(pid_t pid) {
    StopSignals& sigs = stop_signals();
    long long kill_at = -1;
    for (;;) {
        int raw = 0;
        pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r == pid || (r < 0 && errno == ECHILD)) {
            if (sigs.stopped()) return std::nullopt;
            return raw;
        }
        if (sigs.take() && kill_at < 0) {
            ::kill(-pid, SIGTERM);
            kill_at = now_ms() + kChildGraceMs;
        }
        int timeout = -1;
        if (kill_at >= 0) {
            long long left = kill_at - now_ms();
            if (left <= 0) {
                ::kill(-pid, SIGKILL);
                kill_at = now_ms() + 3600000;
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd p{sigs.fd(), POLLIN, 0};
        ::poll(&p, sigs.fd() < 0 ? 0 : 1, sigs.fd() < 0 ? 20 : timeout);
    }
}

}  // namespace unshare
