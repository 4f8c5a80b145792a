#include "common/time.hpp"

#include <time.h>

namespace qv {

namespace {

std::optional<std::string> format_tm(const std::tm& tm, const char* format) {
    // strftime returns 0 both for an empty text and for one that does not
    // fit: a trailing blank tells the two apart.
    std::string with_end = std::string(format) + " ";
    char buf[257];
    std::size_t n = std::strftime(buf, sizeof buf, with_end.c_str(), &tm);
    if (n == 0) return std::nullopt;
    return std::string(buf, n - 1);
}

}  // namespace

long long monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::optional<std::string> local_time_text(std::time_t t, const char* format) {
    std::tm tm{};
    if (!::localtime_r(&t, &tm)) return std::nullopt;
    return format_tm(tm, format);
}

std::optional<std::string> utc_time_text(std::time_t t, const char* format) {
    std::tm tm{};
    if (!::gmtime_r(&t, &tm)) return std::nullopt;
    return format_tm(tm, format);
}

}  // namespace qv
