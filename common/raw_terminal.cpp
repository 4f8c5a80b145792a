/*
 * Saves a terminal's attributes, switches it to raw input and later puts them back. A non-negative
 * fd_ marks the duty to restore: enable sets it last, moving hands it over, and restore clears it.
 */
#include "common/raw_terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

namespace qv {

RawTerminal::RawTerminal(RawTerminal&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      saved_(other.saved_),
      saved_flags_(other.saved_flags_),
      flush_on_restore_(other.flush_on_restore_) {}

RawTerminal& RawTerminal::operator=(RawTerminal&& other) noexcept {
    if (this != &other) {
        // Its own terminal must be put back before the saved attributes are overwritten.
        restore();
        fd_ = std::exchange(other.fd_, -1);
        saved_ = other.saved_;
        saved_flags_ = other.saved_flags_;
        flush_on_restore_ = other.flush_on_restore_;
    }
    return *this;
}

bool RawTerminal::enable(int fd, const Options& opts) {
    // active() is tested first because tcgetattr overwrites saved_, the only copy of the original
    // attributes.
    if (active() || !::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return false;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = opts.read_min;
    raw.c_cc[VTIME] = opts.read_wait_tenths;
    if (::tcsetattr(fd, opts.switch_now ? TCSANOW : TCSAFLUSH, &raw) != 0) return false;
    fd_ = fd;
    flush_on_restore_ = opts.flush_on_restore;
    // -1 tells restore to leave the file status flags alone.
    saved_flags_ = -1;
    if (opts.nonblocking) {
        saved_flags_ = ::fcntl(fd, F_GETFL);
        if (saved_flags_ >= 0) ::fcntl(fd, F_SETFL, saved_flags_ | O_NONBLOCK);
    }
    return true;
}

void RawTerminal::restore() {
    if (!active()) return;
    // Cleared first, so a second call returns at the check above.
    int fd = std::exchange(fd_, -1);
    if (saved_flags_ >= 0) ::fcntl(fd, F_SETFL, saved_flags_);
    ::tcsetattr(fd, flush_on_restore_ ? TCSAFLUSH : TCSANOW, &saved_);
}

}  // namespace qv
