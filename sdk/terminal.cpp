#include "sdk/terminal.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace sdk {

bool RawTerminal::enable(int fd) {
    if (active_ || !::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return false;
    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 1;
    if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0) return false;
    fd_ = fd;
    active_ = true;
    // The file status flags belong to the open terminal that the shell
    // shares with us: they are put back too, or the shell would find its
    // terminal non-blocking.
    saved_flags_ = ::fcntl(fd, F_GETFL);
    if (saved_flags_ >= 0) ::fcntl(fd, F_SETFL, saved_flags_ | O_NONBLOCK);
    return true;
}

void RawTerminal::restore() {
    if (!active_) return;
    active_ = false;
    if (saved_flags_ >= 0) ::fcntl(fd_, F_SETFL, saved_flags_);
    ::tcsetattr(fd_, TCSANOW, &saved_);
}

}  // namespace sdk
