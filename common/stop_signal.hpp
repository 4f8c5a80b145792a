// The process's stop request and its wake pipe. Signal handlers record the
// request (or only wake) and write a byte to the pipe, so a loop that polls
// wake_fd() beside its own descriptors wakes at once, also when the signal
// came between its test of the flag and its wait.
#pragma once

#include <initializer_list>

namespace qv {

// Creates the wake pipe once (non-blocking, close-on-exec). False when it
// cannot be made; the loops then rely on their poll intervals.
bool open_wake_pipe();

// Opens the wake pipe and installs record_stop as the handler of each
// signal. sa_flags is handed to sigaction: SA_RESTART keeps reads and writes
// whole, 0 lets a blocking call end with EINTR. False when the pipe cannot be
// made (the handlers are installed all the same).
bool install_stop_handlers(std::initializer_list<int> signals, int sa_flags = 0);

// For signal handlers, async-signal-safe: records sig as the stop request
// (the first one stays) and wakes.
void record_stop(int sig);

// For signal handlers, async-signal-safe: makes wake_fd() readable.
void wake();

// The signal that asked to stop, 0 while none did.
int stop_signal();
inline bool stop_requested() {
    return stop_signal() != 0;
}

// The read end of the wake pipe, -1 without one.
int wake_fd();

// Empties the wake pipe.
void drain_wake();

// Sleeps for timeout_ms or until a stop is requested, whichever comes first;
// a request that came before the call ends it at once.
void sleep_unless_stopped(long long timeout_ms);

}  // namespace qv
