/*
 * Carries bytes between the caller's terminal, on descriptors 0 and 1, and the master of the
 * container's terminal, and passes that master between processes over a socket. The master has to
 * be attached before the pumps run; drain and resize do nothing until then. Each pump clears its
 * own open flag when its source ends, and the accessors in the header turn these flags into what
 * is still worth polling.
 */
#include "unshare/terminal_relay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io.hpp"

namespace unshare {

bool wants_terminal() {
    return ::isatty(0) && ::isatty(1);
}

winsize caller_window() {
    winsize ws{};
    // Falls back to standard output; when both calls fail the size stays all zero.
    if (::ioctl(0, TIOCGWINSZ, &ws) != 0) ::ioctl(1, TIOCGWINSZ, &ws);
    return ws;
}

void TerminalRelay::enter_raw() {
    qv::RawTerminal::Options opts;
    // Keys typed before the container started still reach it.
    opts.switch_now = true;
    opts.read_min = 1;
    raw_.enable(0, opts);
}

void TerminalRelay::restore() {
    raw_.restore();
}

void TerminalRelay::attach(qv::UniqueFd master) {
    master_ = std::move(master);
    // pump_output reads until EAGAIN, so a blocking master would hang it once the output ran dry.
    // The old flags are read first so that they survive.
    if (master_) ::fcntl(master_.get(), F_SETFL, ::fcntl(master_.get(), F_GETFL) | O_NONBLOCK);
}

void TerminalRelay::pump_input() {
    char buf[4096];
    ssize_t n = ::read(0, buf, sizeof buf);
    // The end of the caller's input closes this direction only; output keeps flowing. EINTR and
    // EAGAIN leave it open for the next call.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        input_open_ = false;
        return;
    }
    if (n < 0) return;
    // The container's terminal takes keys as fast as it reads them; wait
    // for room rather than drop any.
    std::size_t off = 0;
    while (off < static_cast<std::size_t>(n)) {
        // A write may take only part: with n at 10 and 4 written, the next one sends 6 bytes from
        // buf + 4.
        ssize_t w = ::write(master_.get(), buf + off, static_cast<std::size_t>(n) - off);
        if (w > 0) {
            off += static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{master_.get(), POLLOUT, 0};
            ::poll(&p, 1, 100);
        } else {
            return;
        }
    }
}

bool TerminalRelay::pump_output() {
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(master_.get(), buf, sizeof buf);
        if (n > 0) {
            qv::write_all(1, std::string_view(buf, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // EAGAIN: nothing more for now; EIO or 0: every slave is closed.
        if (n < 0 && errno == EAGAIN) return true;
        // From here output_fd() gives -1, an entry that poll skips.
        output_open_ = false;
        return false;
    }
}

void TerminalRelay::drain() {
    if (!master_) return;
    pump_output();
}

void TerminalRelay::resize() {
    if (!master_) return;
    winsize ws = caller_window();
    ::ioctl(master_.get(), TIOCSWINSZ, &ws);
}

namespace {

// One byte with room for one descriptor beside it.
struct FdMessage {
    // A stream socket on Linux needs at least one byte of real data to carry a descriptor.
    char byte = 't';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr m{};

    // m points into this very object, so a copy would still refer to the original's buffers.
    FdMessage() {
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
    }
};

}  // namespace

bool send_fd(int sock, int fd) {
    FdMessage msg;
    cmsghdr* c = CMSG_FIRSTHDR(&msg.m);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // CMSG_LEN leaves out the end padding that CMSG_SPACE counts: 20 against 24 bytes on 64-bit
    // Linux.
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    // The receiver gets a descriptor of its own, so the caller still has to close fd. MSG_NOSIGNAL
    // makes a closed peer a false result instead of a SIGPIPE.
    return ::sendmsg(sock, &msg.m, MSG_NOSIGNAL) == 1;
}

qv::UniqueFd receive_fd(int sock) {
    FdMessage msg;
    // Returns empty at once when nothing has arrived. The close-on-exec flag is set on receipt, so
    // no program started later inherits the master.
    if (::recvmsg(sock, &msg.m, MSG_CMSG_CLOEXEC | MSG_DONTWAIT) != 1) return {};
    cmsghdr* c = CMSG_FIRSTHDR(&msg.m);
    if (!c || c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) return {};
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return qv::UniqueFd(fd);
}

}  // namespace unshare
