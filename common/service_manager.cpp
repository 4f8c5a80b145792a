#include "common/service_manager.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

#include "common/fd.hpp"

namespace qv {

bool notify_service_manager(std::string_view state) {
    const char* path = std::getenv("NOTIFY_SOCKET");
    if (path == nullptr) return false;
    std::size_t len = std::strlen(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Only local sockets: a file path, or '@' for the abstract namespace.
    if (len < 2 || len >= sizeof addr.sun_path || (path[0] != '/' && path[0] != '@')) return false;
    std::memcpy(addr.sun_path, path, len);
    if (path[0] == '@') addr.sun_path[0] = '\0';
    // An abstract name is exactly its bytes long; no terminating zero counts.
    auto addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    ssize_t n = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&addr), addr_len);
    return n == static_cast<ssize_t>(state.size());
}

}  // namespace qv
