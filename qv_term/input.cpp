// Reading terminal input: bytes read ahead from the input descriptor, resize
// handling, and poll event on top of the decoder.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "common/stop_signal.hpp"
#include "common/time.hpp"
#include "qv_term/input_decode.hpp"
#include "qv_term/qv_term.hpp"
#include "qv_term/term_state.hpp"

using namespace qv_term_detail;

namespace {

// One byte of input within timeout_ms (negative: no limit), or -1. With
// stop_on_wake, a resize or qv_term_wake ends the wait early (and *woken says
// so); otherwise the wait goes on to its end.
int read_byte(int timeout_ms, bool stop_on_wake, bool* woken) {
    State& s = state();
    if (s.in_pos < s.in_buf.size()) return static_cast<unsigned char>(s.in_buf[s.in_pos++]);
    if (s.input_closed) return -1;
    long long deadline = qv::monotonic_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    for (;;) {
        int wait_ms = -1;
        if (timeout_ms >= 0) {
            long long left = deadline - qv::monotonic_ms();
            wait_ms = left < 0 ? 0 : static_cast<int>(left);
        }
        pollfd fds[2] = {{s.in_fd, POLLIN, 0}, {qv::wake_fd(), POLLIN, 0}};
        int rc = ::poll(fds, 2, wait_ms);
        if (rc < 0) {
            if (errno != EINTR) return -1;
            if (stop_on_wake && resize_pending) {
                *woken = true;
                return -1;
            }
            continue;
        }
        if (rc == 0) return -1;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = ::read(s.in_fd, buf, sizeof buf);
            if (n > 0) {
                s.in_buf.assign(buf, static_cast<std::size_t>(n));
                s.in_pos = 1;
                return static_cast<unsigned char>(buf[0]);
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // End of input or a read error: the terminal is gone.
            s.input_closed = true;
            return -1;
        }
        if (fds[1].revents & POLLIN) {
            qv::drain_wake();
            if (stop_on_wake) {
                *woken = true;
                return -1;
            }
        }
    }
}

class TerminalSource : public ByteSource {
  public:
    int next(int timeout_ms) override {
        bool woken = false;
        return read_byte(timeout_ms, false, &woken);
    }
    void unread(unsigned char byte) override {
        State& s = state();
        if (s.in_pos > 0) {
            s.in_buf[--s.in_pos] = static_cast<char>(byte);
        } else {
            s.in_buf.insert(s.in_buf.begin(), static_cast<char>(byte));
        }
    }
};

}  // namespace

namespace qv_term_detail {

void apply_resize() {
    State& s = state();
    resize_pending = 0;
    int w = 0, h = 0;
    if (!read_window_size(s.out_fd, &w, &h)) return;
    if (w == s.width && h == s.height) return;
    try {
        std::vector<qv_cell> front(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), blank_cell());
        std::vector<qv_cell> back = front;
        s.front.swap(front);
        s.back.swap(back);
    } catch (const std::bad_alloc&) {
        return;  // keep the grid we have
    }
    s.width = w;
    s.height = h;
    qv_term_out("\x1b[2J");
}

}  // namespace qv_term_detail

bool qv_term_poll_event(qv_event* ev, int timeout_ms) {
    *ev = qv_event{};
    State& s = state();
    if (!s.initialized) return false;
    if (resize_pending) {
        // The handler's wake-up is answered by this event.
        qv::drain_wake();
        apply_resize();
        ev->kind = QV_EV_RESIZE;
        return true;
    }
    bool woken = false;
    int b = read_byte(timeout_ms, true, &woken);
    if (b < 0) {
        if (resize_pending) {
            apply_resize();
            ev->kind = QV_EV_RESIZE;
            return true;
        }
        return false;
    }
    TerminalSource src;
    decode_input(src, static_cast<unsigned char>(b), ev);
    return true;
}

bool qv_term_input_closed() {
    const State& s = state();
    return s.input_closed && s.in_pos >= s.in_buf.size();
}
