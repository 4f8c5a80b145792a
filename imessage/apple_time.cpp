#include "imessage/apple_time.hpp"

#include <ctime>

namespace imessage {

std::int64_t apple_to_unix(std::int64_t apple_ns) { return apple_ns / 1000000000 + kAppleEpochOffset; }

std::string local_time_text(std::int64_t unix_seconds, const char* format) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return {};
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

}  // namespace imessage
