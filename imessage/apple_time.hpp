// Messages stores times as nanoseconds since 2001-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <string>

namespace imessage {

// Seconds from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t kAppleEpochOffset = 978307200;

// Unix seconds of an Apple time; the division truncates toward zero.
std::int64_t apple_to_unix(std::int64_t apple_ns);

}  // namespace imessage
