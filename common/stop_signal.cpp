/*
 * Turns signals into a flag and a readable pipe end, so that waiting loops notice a stop request
 * promptly. A signal runs on_stop, then record_stop, which sets the flag and calls wake to write a
 * byte; sleep_unless_stopped tests the flag, polls the read end and drains it. The state is
 * process-wide, and the pipe is kept once made.
 */
#include "common/stop_signal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "common/time.hpp"

namespace qv {

namespace {

volatile sig_atomic_t g_stop_signal = 0;
// Written by the handlers, so only plain ints that are set once.
volatile sig_atomic_t g_wake_read = -1;
volatile sig_atomic_t g_wake_write = -1;

void on_stop(int sig) {
    record_stop(sig);
}

}  // namespace

bool open_wake_pipe() {
    if (g_wake_read >= 0) return true;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_wake_read = fds[0];
    g_wake_write = fds[1];
    return true;
}

bool install_stop_handlers(std::initializer_list<int> signals, int sa_flags) {
    // The pipe comes before the handlers, so a signal that arrives right after sigaction already
    // finds a write end.
    bool piped = open_wake_pipe();
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = sa_flags;
    for (int sig : signals) ::sigaction(sig, &sa, nullptr);
    return piped;
}

void record_stop(int sig) {
    // The flag is set before the byte is written, so a reader woken by the byte finds the request.
    if (g_stop_signal == 0) g_stop_signal = sig;
    wake();
}

void wake() {
    // write may change errno, which the interrupted code may be about to read.
    int saved = errno;
    int fd = g_wake_write;
    if (fd >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);  // a full pipe wakes the reader already
    }
    errno = saved;
}

int stop_signal() {
    return g_stop_signal;
}

int wake_fd() {
    return g_wake_read;
}

void drain_wake() {
    int fd = g_wake_read;
    if (fd < 0) return;
    char buf[64];
    // The read end is non-blocking, so an empty pipe ends this loop with -1 instead of hanging it.
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

void sleep_unless_stopped(long long timeout_ms) {
    long long deadline = monotonic_ms() + timeout_ms;
    while (!stop_requested()) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) return;
        // The cap keeps the wait within poll's int; 150000 ms is slept as 60000, 60000 and 30000.
        int wait = left > 60000 ? 60000 : static_cast<int>(left);
        if (wake_fd() < 0) {
            // No wake pipe: a plain sleep, which a signal still interrupts.
            ::poll(nullptr, 0, wait);
            continue;
        }
        pollfd p{wake_fd(), POLLIN, 0};
        // An undrained byte would make every later poll return at once and turn the sleep into a
        // busy loop.
        if (::poll(&p, 1, wait) > 0) drain_wake();
    }
}

}  // namespace qv
