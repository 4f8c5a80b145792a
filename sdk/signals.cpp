#include "sdk/signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace sdk::signals {

namespace {

volatile sig_atomic_t g_interrupted = 0;
volatile sig_atomic_t g_child = 0;
int g_wake_read = -1;
int g_wake_write = -1;

void wake() {
    if (g_wake_write >= 0) {
        [[maybe_unused]] ssize_t n = ::write(g_wake_write, "x", 1);
    }
}

void on_interrupt(int sig) {
    int saved = errno;
    if (!g_interrupted) g_interrupted = sig;
    pid_t child = g_child;
    if (child > 0) ::kill(child, SIGTERM);
    wake();
    errno = saved;
}

void on_child(int) {
    int saved = errno;
    wake();
    errno = saved;
}

}  // namespace

bool install() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    g_wake_read = fds[0];
    g_wake_write = fds[1];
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

int interrupted() {
    return g_interrupted;
}

void set_child(pid_t pid) {
    g_child = pid;
    if (g_interrupted && pid > 0) ::kill(pid, SIGTERM);
}

void clear_child() {
    g_child = 0;
}

int wake_fd() {
    return g_wake_read;
}

void drain() {
    char buf[64];
    while (g_wake_read >= 0 && ::read(g_wake_read, buf, sizeof buf) > 0) {
    }
}

}  // namespace sdk::signals
