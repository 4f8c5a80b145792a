/*
 * Checks that log times and timestamps are inverses in local time, and that uptime texts change
 * form at the right second.
 */
#include "host/gateway_time.hpp"

#include <gtest/gtest.h>

namespace host {
namespace {

TEST(GatewayTime, LogTimesAndTimestampsAgree) {
    std::int64_t t = parse_log_time("2026-02-14 06:56:00");
    ASSERT_NE(t, 0);
    EXPECT_STREQ(gateway_timestamp(t).text, "2026-02-14 06:56:00");
    // One minute and five seconds later, in the same hour, so this call takes the cached hour
    // base.
    EXPECT_EQ(parse_log_time("2026-02-14 06:57:05"), t + 65);
    EXPECT_EQ(parse_log_time("2026-2-14  6:56:00 trailing"), t);  // any blanks, no leading zeros
    for (const char* bad : {"2026-02-14T06:56:00", "2026-02-14", "", "yesterday", "2026/02/14 06:56:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_log_time(bad), 0);
    }
}

TEST(GatewayTime, UptimeForms) {
    // Values sit on both sides of the minute, hour and day limits; 90000 is 86400 + 3600, hence
    // 1d1h.
    const struct {
        long u;
        const char* text;
    } cases[] = {{0, "0s"},      {59, "59s"},       {60, "1m0s"},    {3599, "59m59s"},
                 {3600, "1h0m"}, {86399, "23h59m"}, {86400, "1d0h"}, {90000, "1d1h"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.u);
        EXPECT_STREQ(uptime_text(c.u).text, c.text);
    }
}

}  // namespace
}  // namespace host
