// Times as the gateway writes and reads them: local "YYYY-MM-DD HH:MM:SS"
// texts, the "ts" of log lines, and the uptime text of the summary.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// A gateway timestamp: up to 31 characters and a NUL.
struct TimeText {
    char text[32];
};

// The time as local "%04d-%02d-%02d %02d:%02d:%02d", or "unknown" when it
// cannot be converted.
TimeText gateway_timestamp(std::int64_t t);

// A log line's "ts": six integers in the form "%d-%d-%d %d:%d:%d", taken as
// local time without daylight-saving time. Anything that does not give all
// six numbers is 0 (unknown). Only the first 31 characters are examined.
std::int64_t parse_log_time(std::string_view ts);

// "%lds", "%ldm%lds", "%ldh%ldm" or "%ldd%ldh" by the size of u.
TimeText uptime_text(long u);

// Seconds since the epoch.
std::int64_t now_seconds();

}  // namespace host
