// A terminal switched to raw input while its owner lives: every key (Ctrl-C
// included) arrives as a byte, nothing is echoed or translated, no signal
// characters, 8-bit characters, output unprocessed. What was set before is
// put back exactly once.
#pragma once

#include <termios.h>

namespace qv {

class RawTerminal {
  public:
    struct Options {
        // How long a read waits for its first byte, in tenths of a second
        // (VTIME; VMIN is 0, so a read may return nothing).
        unsigned char read_wait_tenths = 0;
        // Also makes the descriptor non-blocking. Its file status flags are
        // put back too: they belong to the open terminal that the shell
        // shares, which would otherwise stay non-blocking.
        bool nonblocking = false;
        // Puts the attributes back with TCSAFLUSH (dropping input not yet
        // read) rather than TCSANOW.
        bool flush_on_restore = false;
        // Switches with TCSANOW rather than TCSAFLUSH: keys typed ahead stay
        // for the reader, and nothing waits for pending output to be read
        // (a relay whose reader is the same program would wait for itself).
        bool switch_now = false;
        // The fewest bytes a read waits for (VMIN): 1 makes a read after
        // poll's "readable" return data or end of file, never nothing.
        unsigned char read_min = 0;
    };

    RawTerminal() = default;
    RawTerminal(RawTerminal&& other) noexcept;
    RawTerminal& operator=(RawTerminal&& other) noexcept;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal() { restore(); }

    // Saves fd's attributes and switches it to raw input (applied with
    // TCSAFLUSH unless switch_now). False, with errno set and nothing changed, when fd is not
    // a terminal or its attributes cannot be read or set.
    bool enable(int fd, const Options& opts);
    // Puts back what enable saved; once.
    void restore();
    bool active() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    termios saved_{};
    int saved_flags_ = -1;
    bool flush_on_restore_ = false;
};

}  // namespace qv
