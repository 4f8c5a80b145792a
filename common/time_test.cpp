/*
 * Compares time texts with fixed expected strings, in UTC and then in a local zone set through TZ,
 * and checks that two clock readings in a row do not go backwards.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <string>

#include "testing/scoped.hpp"

namespace qv {
namespace {

TEST(MonotonicMs, NeverGoesBack) {
    long long first = monotonic_ms();
    long long second = monotonic_ms();
    EXPECT_GT(first, 0);
    EXPECT_GE(second, first);
}

TEST(TimeText, FormatsInUtcAndInTheLocalZone) {
    const struct {
        std::time_t t;
        const char* format;
        const char* expected;
    } cases[] = {
        {0, "%Y-%m-%dT%H:%M:%SZ", "1970-01-01T00:00:00Z"},
        {1771052160, "%Y%m%d-%H%M%S", "20260214-065600"},
        {1771052160, "sdk_%Y%m%d_%H%M%S", "sdk_20260214_065600"},
        // Years before 1000 and before year 1, as "%04d" writes them.
        {-62104060800, "%04Y-%m-%d", "0002-01-01"},
        {-62198755200, "%04Y", "-001"},
        {0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(utc_time_text(c.t, c.format), c.expected);
    }
    // The local zone comes from TZ.
    {
        // TZ offsets count westward, so UTC-2 is two hours east of UTC and the epoch reads 02:00;
        // tzset has to follow the change because localtime_r need not read TZ again.
        testing::ScopedEnv zone("TZ", "UTC-2");
        ::tzset();
        EXPECT_EQ(local_time_text(0, "%H:%M"), "02:00");
    }
    ::tzset();
}

TEST(TimeText, NoneWhenTheTextDoesNotFitOrTheTimeCannotBeShown) {
    // 300 bytes exceed the 255 a text may have.
    EXPECT_EQ(utc_time_text(0, std::string(300, 'x').c_str()), std::nullopt);
    // A year beyond what the broken-down time holds.
    EXPECT_EQ(utc_time_text(static_cast<std::time_t>(1) << 62, "%Y"), std::nullopt);
}

}  // namespace
}  // namespace qv
