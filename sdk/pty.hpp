// A child program on a new pseudo-terminal (its controlling terminal and its
// three standard streams): starting it, reading what it writes there, and
// waiting for it to end.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.hpp"
#include "common/process.hpp"

namespace sdk {

// Receives the child's terminal output piece by piece (at most 4096 bytes).
using Sink = std::function<void(std::string_view)>;

struct PtyProcess {
    qv::Child child;
    qv::UniqueFd master;   // the controlling side, non-blocking
    bool hung_up = false;  // no process holds the terminal any more

    // Reads what the child has written so far and hands it to sink (or drops
    // it when sink is empty). Stops after 1 MiB so a child that writes
    // without pause cannot hold the caller; the next poll comes back.
    void drain(const Sink& sink = {});
    // The master when it is worth polling for input, else -1.
    int poll_fd() const { return hung_up ? -1 : master.get(); }
    // Waits up to timeout_ms for the child to end, draining its terminal
    // meanwhile; the status once it has ended.
    std::optional<qv::ExitStatus> wait_for(long timeout_ms, const Sink& sink = {});
    // SIGTERM; a child that is still there 5 seconds later gets SIGKILL.
    qv::ExitStatus terminate(const Sink& sink = {});
};

// A program the runner starts: name beside the runner's own executable when
// an executable regular file is there, else name searched along PATH.
struct Program {
    std::string name;    // as the messages call it
    std::string path;    // what is executed
    std::string beside;  // where it was looked for first; empty when the runner's own path is unknown
};
Program find_program(const std::string& name);

// Starts the program with args, the runner's working directory and
// environment on a new pseudo-terminal without a window size, and records it
// as the child that an interrupt signals. Returns 0, or the exit status to
// end with after printing why on standard error: 1 when the terminal or the
// process cannot be made ("forkpty: ..."), 127 when the program cannot be
// executed ("execvp(<name>): ...", and where it was looked for when it was
// not found).
int start_on_pty(const Program& program, const std::vector<std::string>& args, PtyProcess* out);

// Polls fds (entries of -1 are skipped) and the signal wake pipe for input
// for up to timeout_ms; returns the mask of fds that are readable (bit i for
// fds[i]). A handled signal ends the wait early.
unsigned wait_input(const std::vector<int>& fds, long timeout_ms);

}  // namespace sdk
