#include "sdk/signals.hpp"

#include <signal.h>

#include <cerrno>

#include "common/stop_signal.hpp"

namespace sdk::signals {

namespace {

volatile sig_atomic_t g_child = 0;

void on_interrupt(int sig) {
    int saved = errno;
    qv::record_stop(sig);
    pid_t child = g_child;
    if (child > 0) ::kill(child, SIGTERM);
    errno = saved;
}

void on_child(int) {
    qv::wake();
}

}  // namespace

bool install() {
    if (!qv::open_wake_pipe()) return false;
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // Restarting keeps the writes of the relay and of stdio whole; the waits
    // use poll, which a signal ends whatever the flag says.
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_interrupt;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sa.sa_handler = on_child;
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &sa, nullptr);
    return true;
}

void set_child(pid_t pid) {
    g_child = pid;
    if (qv::stop_requested() && pid > 0) ::kill(pid, SIGTERM);
}

void clear_child() {
    g_child = 0;
}

}  // namespace sdk::signals
