/*
 * Polls conditions against a steady clock, reads a process's state from /proc, and makes loopback
 * TCP sockets. Picking a free port and listening share one helper, which binds to port 0 and asks
 * the kernel what it chose. Failures there throw, while a failed connect comes back as an empty
 * descriptor.
 */
#include "testing/wait.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/fd.hpp"
#include "common/io.hpp"

namespace qv::testing {

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (cond()) return true;
        // One last check, since the condition may have come true during the final sleep.
        if (std::chrono::steady_clock::now() >= deadline) return cond();
        std::this_thread::sleep_for(interval);
    }
}

bool process_gone(int pid) {
    auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The state follows the name, which is in parentheses and may hold any.
    std::size_t close = stat->rfind(')');
    // For "42 (a) b) Z 1" the last ')' is at index 8, so the state is at 10; Z is a zombie. A text
    // too short to hold a state counts as gone.
    return close == std::string::npos || close + 2 >= stat->size() || (*stat)[close + 2] == 'Z';
}

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

UniqueFd bound_loopback(int* port) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) throw std::runtime_error(std::string("socket failed: ") + std::strerror(errno));
    sockaddr_in addr = loopback(0);
    if (::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("bind failed: ") + std::strerror(errno));
    // The bind asked for port 0; getsockname overwrites addr with the port really given.
    socklen_t len = sizeof addr;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error(std::string("getsockname failed: ") + std::strerror(errno));
    *port = ntohs(addr.sin_port);
    return s;
}

}  // namespace

int free_loopback_port() {
    int port = 0;
    // The returned socket is a temporary, closed at the end of this statement, so the caller can
    // bind the port; nothing reserves it from then on.
    bound_loopback(&port);
    return port;
}

UniqueFd listen_loopback(int backlog, int* port) {
    UniqueFd s = bound_loopback(port);
    if (::listen(s.get(), backlog) != 0)
        throw std::runtime_error(std::string("listen failed: ") + std::strerror(errno));
    return s;
}

UniqueFd connect_loopback(int port) {
    UniqueFd s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) return s;
    sockaddr_in addr = loopback(port);
    if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) s.reset();
    return s;
}

}  // namespace qv::testing
