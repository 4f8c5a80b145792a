/*
 * Turns nanoseconds counted from 2001 into Unix seconds: 1500000000 gives 1 + 978307200 =
 * 978307201.
 */
#include "imessage/apple_time.hpp"

namespace imessage {

std::int64_t apple_to_unix(std::int64_t apple_ns) { return apple_ns / 1000000000 + kAppleEpochOffset; }

}  // namespace imessage
