// The runner's own terminal in agent mode with --tui: raw input, so every
// key (Ctrl-C included) reaches the container as a byte.
#pragma once

#include <termios.h>

namespace sdk {

class RawTerminal {
  public:
    RawTerminal() = default;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal() { restore(); }

    // Saves fd's attributes and file status flags, then switches it to raw
    // input (no break interrupt, no carriage-return translation, no parity
    // check, no stripping, no flow control, no output processing, 8-bit
    // characters, no echo, no canonical input, no extended input, no signal
    // characters; reads return after at most 0.1 s) and makes it
    // non-blocking. False when fd is not a terminal.
    bool enable(int fd);
    // Puts back what enable saved; once.
    void restore();
    bool active() const { return active_; }

  private:
    int fd_ = -1;
    bool active_ = false;
    termios saved_{};
    int saved_flags_ = 0;
};

}  // namespace sdk
