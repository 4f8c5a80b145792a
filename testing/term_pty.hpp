// A pseudo-terminal pair for the terminal layer's tests: the layer runs on the
// child side, the test plays the terminal on the master side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "qv_term/qv_term.hpp"
#include "testing/scoped.hpp"

namespace qv_term_test {

class TermPty {
  public:
    explicit TermPty(unsigned short cols = 80, unsigned short rows = 24) {
        int m = -1, s = -1;
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        if (::openpty(&m, &s, nullptr, nullptr, &ws) == 0) {
            master.reset(m);
            slave.reset(s);
            ::fcntl(m, F_SETFD, FD_CLOEXEC);
            ::fcntl(s, F_SETFD, FD_CLOEXEC);
        }
    }

    bool ok() const { return master.valid() && slave.valid(); }

    // Everything the layer wrote, read until the line has been quiet for
    // quiet_ms (the kernel hands pty output over asynchronously).
    std::string read_output(int quiet_ms = 60) {
        std::string out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{master.get(), POLLIN, 0};
            if (::poll(&p, 1, quiet_ms) <= 0) break;
            char buf[65536];
            ssize_t n = ::read(master.get(), buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Types bytes as the terminal would send them.
    bool send(std::string_view bytes) { return qv::write_all(master.get(), bytes); }

    bool set_size(unsigned short cols, unsigned short rows) {
        winsize ws{};
        ws.ws_col = cols;
        ws.ws_row = rows;
        return ::ioctl(master.get(), TIOCSWINSZ, &ws) == 0;
    }

    bool init() { return qv_term_init_fds(slave.get(), slave.get()); }

    qv::UniqueFd master, slave;
};

// The layer's background sequence depends on the environment; tests pin it
// (none: the variable is unset).
class ScopedBackground : public qv::testing::ScopedEnv {
  public:
    explicit ScopedBackground(const char* value)
        : ScopedEnv("ENABLE_TERM_BACKGROUND", value ? std::optional<std::string>(value) : std::nullopt) {}
};

}  // namespace qv_term_test
