// The parent's side of an interactive run: the caller's terminal in raw mode
// while the container runs, its keys passed to the container's own
// terminal, the container's output passed back, and its window size kept in
// step (SIGWINCH).
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <sys/ioctl.h>

#include <string>

#include "common/fd.hpp"
#include "common/raw_terminal.hpp"
namespace unshare {

// Whether a run gets a terminal of its own: when the caller's standard input
// and output both are terminals.
bool wants_terminal();

// The caller's window size (standard input's terminal).
winsize caller_window();

class TerminalRelay {
  public:
    TerminalRelay() = default;
    TerminalRelay(const TerminalRelay&) = delete;
    TerminalRelay& operator=(const TerminalRelay&) = delete;

    // Puts the caller's terminal in raw mode.
    void enter_raw();
    // Gives the caller's terminal its settings back.
    void restore();

    // The container's master arrived.
    void attach(qv::UniqueFd master);
    int master() const { return master_.get(); }
    // The master while the container's side is open, else -1 (for poll).
    int output_fd() const { return master_ && output_open_ ? master_.get() : -1; }
    bool input_open() const { return master_ && input_open_; }

    // Moves what is readable: the caller's keys to the container, the
    // container's output to the caller. False once the container's side has
    // closed.
    void pump_input();
    bool pump_output();
    // Reads what the container wrote before it ended.
    void drain();
    // Copies the caller's window size to the container's terminal.
    void resize();

  private:
    qv::UniqueFd master_;
    qv::RawTerminal raw_;
    bool input_open_ = true;
    bool output_open_ = true;
};

// Passing the container's master to the parent over a socket pair: sends
// fd (false on failure), and receives it (empty on failure).
bool send_fd(int sock, int fd);
qv::UniqueFd receive_fd(int sock);

}  // namespace unshare
