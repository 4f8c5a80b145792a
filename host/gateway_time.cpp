#include "host/gateway_time.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/text.hpp"
#include "common/time.hpp"

namespace host {

TimeText gateway_timestamp(std::int64_t t) {
    // Listings format many times of the same second; remember the last one.
    static thread_local std::int64_t last_t = INT64_MIN;
    static thread_local TimeText last{};
    if (t == last_t) return last;
    TimeText out{};
    auto text = qv::local_time_text(static_cast<std::time_t>(t), "%04Y-%m-%d %H:%M:%S");
    if (!text) {
        std::snprintf(out.text, sizeof out.text, "unknown");
        return out;
    }
    // Cut to the field.
    std::snprintf(out.text, sizeof out.text, "%.31s", text->c_str());
    last_t = t;
    last = out;
    return out;
}

namespace {

// One "%d" conversion: optional white space, an optional sign, digits. Kept
// within nine digits, so every field fits the broken-down time.
bool scan_int(std::string_view s, std::size_t* at, long* out) {
    std::optional<long long> v = qv::scan_int(s, at);
    if (!v) return false;
    *out = static_cast<long>(std::clamp<long long>(*v, -999999999, 999999999));
    return true;
}

bool scan_literal(std::string_view s, std::size_t* at, char c) {
    if (*at < s.size() && s[*at] == c) {
        ++*at;
        return true;
    }
    return false;
}

}  // namespace

std::int64_t parse_log_time(std::string_view ts) {
    if (ts.size() > 31) ts = ts.substr(0, 31);
    long v[6];
    std::size_t at = 0;
    // "%d-%d-%d %d:%d:%d": the blank matches any amount of white space,
    // none included, and every %d skips white space before its number.
    if (!scan_int(ts, &at, &v[0]) || !scan_literal(ts, &at, '-') || !scan_int(ts, &at, &v[1]) ||
        !scan_literal(ts, &at, '-') || !scan_int(ts, &at, &v[2]) || !scan_int(ts, &at, &v[3]) ||
        !scan_literal(ts, &at, ':') || !scan_int(ts, &at, &v[4]) || !scan_literal(ts, &at, ':') ||
        !scan_int(ts, &at, &v[5]))
        return 0;
    // Logs hold long runs of lines from the same hour: convert the hour once
    // and add minutes and seconds (no daylight-saving time is applied).
    static thread_local long cached[4] = {-1, -1, -1, -1};
    static thread_local std::int64_t cached_base = 0;
    static thread_local bool cached_ok = false;
    if (!(cached[0] == v[0] && cached[1] == v[1] && cached[2] == v[2] && cached[3] == v[3])) {
        std::tm tm{};
        tm.tm_year = static_cast<int>(v[0] - 1900);
        tm.tm_mon = static_cast<int>(v[1] - 1);
        tm.tm_mday = static_cast<int>(v[2]);
        tm.tm_hour = static_cast<int>(v[3]);
        tm.tm_isdst = 0;
        std::time_t t = std::mktime(&tm);
        cached_ok = t != static_cast<std::time_t>(-1);
        cached_base = static_cast<std::int64_t>(t);
        for (int i = 0; i < 4; ++i) cached[i] = v[i];
    }
    if (!cached_ok) return 0;
    return cached_base + v[4] * 60 + v[5];
}

TimeText uptime_text(long u) {
    TimeText out{};
    if (u < 60)
        std::snprintf(out.text, sizeof out.text, "%lds", u);
    else if (u < 3600)
        std::snprintf(out.text, sizeof out.text, "%ldm%lds", u / 60, u % 60);
    else if (u < 86400)
        std::snprintf(out.text, sizeof out.text, "%ldh%ldm", u / 3600, (u % 3600) / 60);
    else
        std::snprintf(out.text, sizeof out.text, "%ldd%ldh", u / 86400, (u % 86400) / 3600);
    return out;
}

std::int64_t now_seconds() {
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace host
