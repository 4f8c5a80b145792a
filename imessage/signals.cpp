#include "imessage/signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace imessage {

namespace {

volatile sig_atomic_t g_stop = 0;
// Written by the handler so a sleep that began just before the signal still
// wakes; the flag alone could be missed between the test and the sleep.
int g_wake[2] = {-1, -1};

void on_stop(int) {
    int saved = errno;
    g_stop = 1;
    if (g_wake[1] >= 0) {
        char b = 1;
        [[maybe_unused]] ssize_t n = ::write(g_wake[1], &b, 1);
    }
    errno = saved;
}

long long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

void install_stop_handlers() {
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
    struct sigaction sa{};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    struct sigaction ign{};
    ign.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ign, nullptr);
}

bool stop_requested() { return g_stop != 0; }

void sleep_unless_stopped(int seconds) {
    long long deadline = now_ms() + static_cast<long long>(seconds) * 1000;
    while (!g_stop) {
        long long left = deadline - now_ms();
        if (left <= 0) return;
        if (g_wake[0] < 0) {
            // No wake pipe: a plain sleep, which a signal still interrupts.
            timespec ts{static_cast<time_t>(left / 1000), static_cast<long>(left % 1000) * 1000000};
            ::nanosleep(&ts, nullptr);
            continue;
        }
        pollfd p{g_wake[0], POLLIN, 0};
        int wait = left > 60000 ? 60000 : static_cast<int>(left);
        if (::poll(&p, 1, wait) > 0) {
            char buf[64];
            while (::read(g_wake[0], buf, sizeof buf) > 0) {
            }
        }
    }
}

}  // namespace imessage
