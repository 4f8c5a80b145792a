// Clocks and time texts: the monotonic clock that waits and deadlines are
// measured with, and a moment written as date-time text with a strftime
// format, in the local time zone or in UTC.
#pragma once

#include <ctime>
#include <optional>
#include <string>

namespace qv {

// Milliseconds of the monotonic clock: never goes back, whatever happens to
// the wall clock.
long long monotonic_ms();

// t in the local time zone, written with a strftime format (glibc's flags and
// widths included: "%04Y" writes the year as "%04d" would, also before the
// year 1000). None when the local time of t cannot be computed or the text
// would be longer than 255 bytes.
std::optional<std::string> local_time_text(std::time_t t, const char* format);

// As local_time_text, in UTC.
std::optional<std::string> utc_time_text(std::time_t t, const char* format);

}  // namespace qv
