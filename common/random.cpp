/*
 * Reads random bytes from a device and formats sixteen of them as a version-4 UUID, passing a
 * failed read on as an empty result.
 */
#include "common/random.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.hpp"
#include "common/text.hpp"

namespace qv {

bool random_bytes(void* buf, std::size_t len, const char* device) {
    UniqueFd fd(::open(device, O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    auto* out = static_cast<unsigned char*>(buf);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so the loop goes on from got; 0 means the device
    // ended early.
    while (got < len) {
        ssize_t n = ::read(fd.get(), out + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::string uuid_v4_text(UuidBytes b) {
    // Bytes 6 and 8 keep their low bits: 0xff becomes 0x4f and 0xbf.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    return strprintf("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                     b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::optional<std::string> random_uuid() {
    UuidBytes b;
    if (!random_bytes(b.data(), b.size())) return std::nullopt;
    return uuid_v4_text(b);
}

}  // namespace qv
