/*
 * Checks the JSON helpers that find a key by text search, the writer that must agree with them,
 * and the gateway's time formatting. The reader tests use tables that include broken documents,
 * because the reader does not validate what surrounds a value. The writer is tested by passing its
 * output back through the reader, so a change to the escaping on one side shows up there. No state
 * is shared between the tests.
 */
#include "host/json_reader.hpp"

#include <gtest/gtest.h>

#include "host/gateway_time.hpp"

namespace host {
namespace {

TEST(JsonReadString, FindsDecodesAndCuts) {
    const struct {
        const char* text;
        const char* key;
        std::size_t capacity;
        bool found;
        const char* value;
    } cases[] = {
        {R"({"model":"large"})", "model", 32, true, "large"},
        {R"({"model": 	"large"})", "model", 32, true, "large"},  // blanks and tabs skipped
        {R"({"model" :"large"})", "model", 32, false, ""},        // blank before the colon
        {R"({"model":42})", "model", 32, false, ""},              // not a string
        {R"({"x":"a\"b\\c\nd\te\rf"})", "x", 32, true, "a\"b\\c\nd\te\rf"},
        {R"({"x":"\u0041\u00e9\/"})", "x", 32, true, "A\xc3\xa9/"},      // \u as UTF-8, other escapes literal
        {R"({"x":"\ud83d\ude00"})", "x", 32, true, "\xf0\x9f\x98\x80"},  // surrogate pair
        {R"({"x":"\uZZ"})", "x", 32, true, "uZZ"},
        {R"({"x":"abcdef"})", "x", 4, true, "abc"},  // capacity - 1 characters
        {R"({"x":"unterminated)", "x", 32, true, "unterminated"},
        {"{\"x\":\"ends in \\", "x", 32, true, "ends in \\"},            // trailing backslash stays
        {R"({"a":{"x":"inner"},"x":"outer"})", "x", 32, true, "inner"},  // first occurrence wins
        {R"({"xx":"no"})", "x", 32, false, ""},
        {R"({"x":""})", "x", 32, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Filled beforehand so that a miss can be seen to leave the buffer as it was.
        char out[64] = "untouched";
        // The reader knows the buffer's size only from the capacity it is given, so a row must not
        // claim more than out has.
        ASSERT_LE(c.capacity, sizeof out);
        EXPECT_EQ(json_read_string(c.text, c.key, out, c.capacity), c.found);
        EXPECT_STREQ(out, c.found ? c.value : "untouched");
    }
}

TEST(JsonReadString, AMultiByteEscapeIsKeptWholeOrDropped) {
    char out[3];
    EXPECT_TRUE(json_read_string(R"({"x":"a\u20ac"})", "x", out, sizeof out));
    EXPECT_STREQ(out, "a");  // the euro sign needs three bytes
}

// Digits are read up to the first other character, so "12abc" gives 12. The twenty nines pass the
// 64-bit range at the 19th digit; from there the value stays at the limit on the side of its sign.
TEST(JsonReadNumber, NeedsADigit) {
    const struct {
        const char* text;
        bool found;
        std::int64_t value;
    } cases[] = {
        {R"({"n":1771052160})", true, 1771052160},
        {R"({"n": -42,"m":1})", true, -42},
        {R"({"n":+7})", true, 7},
        {R"({"n":"123"})", false, 0},  // quoted: not a number
        {R"({"n":-})", false, 0},
        {R"({"n":12abc})", true, 12},
        {R"({"n":99999999999999999999})", true, INT64_MAX},
        {R"({"n":-99999999999999999999})", true, INT64_MIN},
        {R"({"m":1})", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::int64_t v = 0;
        EXPECT_EQ(json_read_number(c.text, "n", &v), c.found);
        if (c.found) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST(JsonWriteString, RoundTripsThroughTheReader) {
    const std::string texts[] = {"tabs\tand\nnewlines", "quotes \" and \\ backslashes", "bell \x07 and \x1f",
                                 "caf\xc3\xa9 \xff bytes", ""};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        std::string doc = "{\"k\":";
        json_write_string(doc, t);
        doc += "}";
        std::string back;
        // A size followed by a string pointer selects the std::string overload; 4096 is far above
        // these lengths, so nothing is cut.
        ASSERT_TRUE(json_read_string(doc, "k", 4096, &back));
        EXPECT_EQ(back, t);
    }
    std::string out;
    json_write_string(out, "a\"\x01");
    EXPECT_EQ(out, "\"a\\\"\\u0001\"");
}

TEST(JsonObjectEnd, IgnoresBracesInsideStrings) {
    std::string_view t = R"(x{"a":"}{","b":{"c":1}}y)";
    // The scan starts at the brace after x and must end at the one before y. If the "}{" inside
    // the string were counted, the depth would reach 0 there, far too early.
    EXPECT_EQ(json_object_end(t, 1), t.size() - 2);
    // The escaped quote does not close the string, so the brace after it is still text and the
    // object never ends.
    EXPECT_EQ(json_object_end(R"({"a":"\"}")", 0), std::string_view::npos);
}

TEST(GatewayTime, LogTimesAndTimestampsAgree) {
    std::int64_t t = parse_log_time("2026-02-14 06:56:00");
    // 0 is what parse_log_time returns for text it cannot read, so it has to be ruled out before t
    // serves as the reference below.
    ASSERT_NE(t, 0);
    EXPECT_STREQ(gateway_timestamp(t).text, "2026-02-14 06:56:00");
    EXPECT_EQ(parse_log_time("2026-02-14 06:57:05"), t + 65);
    EXPECT_EQ(parse_log_time("2026-2-14  6:56:00 trailing"), t);  // any blanks, no leading zeros
    for (const char* bad : {"2026-02-14T06:56:00", "2026-02-14", "", "yesterday", "2026/02/14 06:56:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parse_log_time(bad), 0);
    }
}

// At most two units are shown and the rest is dropped, not rounded: 86399 seconds are 23h59m with
// 59 seconds left out, and 90000 are one day and one hour.
TEST(GatewayTime, UptimeForms) {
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
