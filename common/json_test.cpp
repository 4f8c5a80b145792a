/*
 * Pins down what the JSON module promises, mostly through tables of inputs and expected results
 * that a loop runs one by one, each under a SCOPED_TRACE that names the failing input. The tests
 * go from writing and validating to decoding single values, then to walking objects and arrays,
 * and end with compacting and a round trip from writer to reader. Broken text is covered as
 * closely as valid text, because the validator must name the exact place of a fault while the
 * navigator must still return what comes before it.
 */
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qv::json {
namespace {

// U+FFFD in UTF-8, the replacement for what is no character. Its three bytes count against the
// limit when a decoded string is cut.
const std::string kFffd = "\xef\xbf\xbd";

// Inputs that hold a NUL are built with an explicit length, since a plain literal would end at the
// NUL and the case would pass without testing it. The long row puts its quote after 40 plain
// bytes, so an escape in the middle of a long run is covered too.
TEST(JsonEscape, EscapesQuotesBackslashesAndControlBytes) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"a\\b", "a\\\\b"},
        {"l1\nl2\r\t", "l1\\nl2\\r\\t"},
        {std::string("\x01\x1f", 2), "\\u0001\\u001f"},
        {std::string("nul\0x", 5), "nul\\u0000x"},
        {"\xc3\xa9\x7f", "\xc3\xa9\x7f"},  // UTF-8 and DEL are copied
        {"/", "/"},
        {std::string(40, 'a') + "\"" + std::string(40, 'b'),
         std::string(40, 'a') + "\\\"" + std::string(40, 'b')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(json_escape(c.in), c.out);
        EXPECT_EQ(quote(c.in), "\"" + c.out + "\"");
    }
}

TEST(JsonEscape, CutNeverSplitsAnEscapeOrACharacter) {
    bool cut = false;
    // The escaped form is ab\"cd. Three bytes would end on the backslash, so the cut falls back to
    // two; four bytes take the escape whole.
    EXPECT_EQ(json_escape_cut("ab\"cd", 3, &cut), "ab");  // \" would straddle
    EXPECT_TRUE(cut);
    EXPECT_EQ(json_escape_cut("ab\"cd", 4, &cut), "ab\\\"");
    EXPECT_EQ(json_escape_cut("a\x01", 5, &cut), "a");  // \u0001 is six bytes
    EXPECT_EQ(json_escape_cut("a\xc3\xa9", 2, &cut), "a");
    // Text that fits exactly is not a cut. The flag is still true from the calls above, so this
    // also shows that the function writes false and does not merely set true.
    EXPECT_EQ(json_escape_cut("abc", 3, &cut), "abc");
    EXPECT_FALSE(cut);
}

TEST(JsonValidate, AcceptsJsonAndSaysWhereTheFaultIs) {
    const struct {
        std::string text;
        bool ok;
        std::size_t offset, line, column;
        const char* what;  // the start of the message
    } cases[] = {
        {" {\"a\" : [ {} , [] , -0.5E-2, 0, 1e5, true, false, null, \"\\u00e9\\/\" ] } ", true, 0, 0, 0, ""},
        {"null", true, 0, 0, 0, ""},
        {"[]", true, 0, 0, 0, ""},
        {"\"caf\xc3\xa9 \xff\"", true, 0, 0, 0, ""},  // string bytes are not judged
        {"", false, 0, 1, 1, "the text holds no JSON value"},
        {" \n ", false, 3, 2, 2, "the text holds no JSON value"},
        {"not json", false, 0, 1, 1, "unknown word 'not', expected a value"},
        {"{", false, 1, 1, 2, "the text ends inside an object"},
        {"{\"a\"}", false, 4, 1, 5, "expected ':' after a member name"},
        {"{\"a\":}", false, 5, 1, 6, "expected a value, found '}'"},
        {"{,}", false, 1, 1, 2, "expected a member name in double quotes, found ','"},
        {"[1,]", false, 3, 1, 4, "expected a value, found ']'"},
        {"[1 2]", false, 3, 1, 4, "expected ',' or ']' after an element"},
        {"{\"a\":1 \"b\":2}", false, 7, 1, 8, "expected ',' or '}' after a member"},
        {"{\"a\":01}", false, 6, 1, 7, "a number must not start with 0"},
        {"{\"a\":1}x", false, 7, 1, 8, "unexpected 'x' after the JSON value"},
        {"{\"a\":\"\\x\"}", false, 6, 1, 7, "invalid escape \\'x'"},
        {"{\"a\":\"\\u12\"}", false, 6, 1, 7, "\\u must be followed by four hexadecimal digits"},
        {"{'a':1}", false, 1, 1, 2, "expected a member name in double quotes, found '''"},
        {"{\"a\":tru}", false, 5, 1, 6, "unknown word 'tru', expected a value"},
        {"[-]", false, 2, 1, 3, "a number needs digits"},
        {"[1.]", false, 3, 1, 4, "a number needs digits after its decimal point"},
        {"[1e]", false, 3, 1, 4, "a number needs digits in its exponent"},
        {"{\"a\":\"line\nbreak\"}", false, 10, 1, 11, "control character byte 0x0a inside a string"},
        // A missing quote: the string runs on and swallows the rest.
        {"{\n  \"messages\": [\n    {\"role\": \"user, \"content\": \"hi\"}\n  ]\n}\n", false, 39, 3, 22,
         "expected ',' or '}' after a member, found 'c'"},
        {"{\"a\":\"open", false, 5, 1, 6, "the string that starts here is not closed"},
        {"[\"\xc3\xa9\", x]", false, 7, 1, 7, "expected a value, found 'x'"},  // columns count characters
        {"[\x01]", false, 1, 1, 2, "expected a value, found byte 0x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // A new Error for each row, so a result left by an earlier row cannot satisfy this one.
        Error err;
        EXPECT_EQ(validate(c.text, &err), c.ok);
        // The zeros in the accepted rows are only fillers and are not compared.
        if (c.ok) continue;
        EXPECT_EQ(err.offset, c.offset);
        EXPECT_EQ(err.line, c.line);
        EXPECT_EQ(err.column, c.column);
        // Only the start is compared, because some messages go on to tell what was found.
        EXPECT_TRUE(err.what.starts_with(c.what)) << err.what;
    }
    Error err;
    EXPECT_FALSE(validate("{\"a\"}", &err));
    // The whole message is compared once here. The column counts from 1 and the byte from 0, so
    // the same place reads as column 5 and byte 4.
    EXPECT_EQ(err.text(), "expected ':' after a member name, found '}' at line 1, column 5 (byte 4)");
}

TEST(JsonValidate, NestingIsCapped) {
    // Builds n opening brackets followed by n closing ones, which is a valid text apart from its
    // depth.
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    // The limit itself is still allowed; only deeper nesting is refused.
    EXPECT_TRUE(validate(nested(kMaxDepth)));
    Error err;
    EXPECT_FALSE(validate(nested(100000), &err));
    // The number is spelled out in the message, so a change of kMaxDepth must be made here as
    // well.
    EXPECT_EQ(err.what, "nesting deeper than 512 levels");
}

TEST(JsonString, DecodesEveryEscapeAndReplacesWhatIsNoCharacter) {
    const struct {
        std::string raw;
        std::string want;
    } cases[] = {
        {R"("")", ""},
        {R"("a\"b\\c\nd\te\rf\/g\bh\fi")", "a\"b\\c\nd\te\rf/g\bh\fi"},
        {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
        {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},  // a surrogate pair is one character
        {R"("\ud83dx")", kFffd + "x"},              // a lone high surrogate
        {R"("\ude00")", kFffd},                     // a lone low surrogate
        {R"("\ud83d\u0041")", kFffd + "A"},         // high, then no low
        {R"("\u12g4")", kFffd + "12g4"},            // not four hexadecimal digits: only \u goes
        {R"("\uZZ")", kFffd + "ZZ"},
        {R"("\u0000z")", std::string("\0z", 2)},
        {R"("\q\u12")", "q" + kFffd + "12"},  // any other escaped character stands for itself
        {"\"caf\xc3\xa9 \xff \xc3\"", "caf\xc3\xa9 " + kFffd + " " + kFffd},  // bytes that are not UTF-8
        {"\"\xed\xa0\x80\"", kFffd + kFffd + kFffd},  // an encoded surrogate is no character
        {R"("unterminated)", "unterminated"},         // cut off by the end: read as far as it goes
        {"\"ends in \\", "ends in \\"},               // a backslash at the very end stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        Value v = first_value(c.raw);
        // Even the rows without a closing quote must be strings, since the opening quote alone
        // decides the kind.
        ASSERT_EQ(v.kind, Kind::string);
        EXPECT_EQ(v.string(), c.want);
    }
    EXPECT_FALSE(first_value("12").string());
}

TEST(JsonString, ACutKeepsCharactersWhole) {
    const struct {
        const char* raw;
        std::size_t max;
        const char* want;
    } cases[] = {
        {R"("abcdef")", 3, "abc"},     {R"("a\u20ac")", 2, "a"},  // the euro sign needs three bytes
        {"\"a\xe2\x82\xac\"", 3, "a"}, {"\"a\xe2\x82\xac\"", 4, "a\xe2\x82\xac"},
        {R"("ab\n")", 2, "ab"},        {R"("ab\n")", 3, "ab\n"},
        {"\"a\xff\"", 3, "a"},  // U+FFFD is three bytes too
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(first_value(c.raw).string(c.max), c.want);
    }
}

// The exponent is applied before the fraction is cut: 15e-1 is 1.5 and gives 1, and 2.5e1 gives
// 25, not 20. Both ends of the 64-bit range are tested exactly and beyond, so saturation must not
// disturb the last values that fit.
TEST(JsonInteger, ReadsNumbersWithSaturation) {
    const struct {
        const char* raw;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"1771052160", 1771052160},
        {"-42", -42},
        {"0", 0},
        {"1.9", 1},  // a fraction is cut toward zero
        {"-1.9", -1},
        {"2.5e1", 25},  // an exponent is applied
        {"1E3", 1000},
        {"15e-1", 1},
        {"-0.5", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"99999999999999999999", INT64_MAX},
        {"-99999999999999999999", INT64_MIN},
        {"1e400", INT64_MAX},
        {"12abc", 12},  // what a tolerant read meets in broken text
        {"\"123\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(first_value(c.raw).integer(), c.want);
    }
    EXPECT_EQ(first_value("true").boolean(), true);
    EXPECT_EQ(first_value("false").boolean(), false);
    // Numbers are not converted to booleans, so 1 gives none rather than true.
    EXPECT_EQ(first_value("1").boolean(), std::nullopt);
}

// The nested event in data stands before the object's own one, so a plain search of the text would
// find the wrong value. The second event at the top level checks that the first of two equal names
// wins.
TEST(JsonMembers, OnlyTheObjectsOwnMembersAreFound) {
    const std::string body = R"({"data":{"event":"error"},"event" : "thinking","n":[{"event":"x"}],)"
                             R"("ev\u0065nt2":"escaped name","event":"second","nul":null,"num":42})";
    const struct {
        const char* name;
        Kind kind;
        const char* raw;
    } cases[] = {
        {"event", Kind::string, "\"thinking\""},  // top level only, blanks around the colon, first one
        {"data", Kind::object, "{\"event\":\"error\"}"},
        {"n", Kind::array, "[{\"event\":\"x\"}]"},
        {"event2", Kind::string, "\"escaped name\""},
        {"nul", Kind::null, "null"},
        {"num", Kind::number, "42"},
        {"missing", Kind::invalid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = member(body, c.name);
        // Kind::invalid in a row marks a name that must not be found.
        if (c.kind == Kind::invalid) {
            EXPECT_FALSE(v);
            continue;
        }
        // Stops the test here when the member is missing, because the next lines dereference v.
        ASSERT_TRUE(v);
        EXPECT_EQ(v->kind, c.kind);
        EXPECT_EQ(v->raw, c.raw);
    }
    // raw keeps the quotes of a string, as the table shows, while member_string returns the
    // decoded text without them.
    EXPECT_EQ(member_string(first_value(body), "event"), "thinking");
    // A number is not turned into text: a member of another kind reads like a missing one.
    EXPECT_EQ(member_string(first_value(body), "num"), std::nullopt);
    EXPECT_EQ(member_integer(first_value(body), "num"), 42);
    EXPECT_FALSE(member("[{\"event\":\"x\"}]", "event"));  // not an object
}

TEST(JsonMembers, BrokenTextIsReadAsFarAsItGoes) {
    const struct {
        std::string text;
        std::vector<std::string> names;
        std::string last_raw;
        bool last_complete;
    } cases[] = {
        // A half-written line: the last string runs to the end.
        {R"({"ts":"2026-02-14 06:56:00","event":"tool)", {"ts", "event"}, "\"tool", false},
        // A text cut inside a nested value: that value runs to the end.
        {R"({"model":"m","cwd":{"a":[1,)", {"model", "cwd"}, "{\"a\":[1,", false},
        // The walk stops at the first thing that is no member.
        {R"({"a":1 garbage "b":2})", {"a"}, "1", true},
        {R"({"a" 1})", {}, "", true},
        {R"({"event":"idle" garbage ]]])", {"event"}, "\"idle\"", true},
        {"garbage {\"a\":1}", {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> names;
        // Stays as constructed when the walk yields nothing, which is why the rows without names
        // expect an empty raw and complete set to true.
        Value last;
        for (Members m(first_value(c.text)); auto item = m.next();) {
            names.push_back(item->name());
            last = item->value;
        }
        EXPECT_EQ(names, c.names);
        EXPECT_EQ(last.raw, c.last_raw);
        // complete speaks of the last value only, not of the walk: stopping at garbage after a
        // whole value leaves it true.
        EXPECT_EQ(last.complete, c.last_complete);
    }
}

// An array that ends and a walk that gives up look alike to the caller, as both just return none.
// In the last row x is no value, so the object after it is never reached although it is well
// formed.
TEST(JsonElements, WalksAnArrayValueByValue) {
    const struct {
        std::string text;
        std::vector<std::string> raws;
        bool last_complete;
    } cases[] = {
        {"[]\n", {}, true},
        {"[{\"a\":1},\n{\"a\":2}]\n", {"{\"a\":1}", "{\"a\":2}"}, true},
        // Brackets inside strings, escaped quotes before them.
        {R"([{"t":"} ] {\"}"},{"t":"x"}])", {R"({"t":"} ] {\"}"})", R"({"t":"x"})"}, true},
        // Nested values belong to their element.
        {R"([{"o":{"p":[1,{"q":2}]}}, 3, "s", null])",
         {R"({"o":{"p":[1,{"q":2}]}})", "3", "\"s\"", "null"},
         true},
        // An element cut off by the end of the text is the last, marked so.
        {R"([{"a":1},{"a":2,"t":"cut)", {R"({"a":1})", R"({"a":2,"t":"cut)"}, false},
        // The walk stops at what is no value.
        {R"([ {"a":1}, x, {"a":2} ])", {R"({"a":1})"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> raws;
        // Starts as true for the empty array, where the loop body does not run.
        bool complete = true;
        for (Elements e(first_value(c.text)); auto v = e.next();) {
            raws.emplace_back(v->raw);
            complete = v->complete;
        }
        EXPECT_EQ(raws, c.raws);
        EXPECT_EQ(complete, c.last_complete);
    }
}

// The y after the object is the last byte of t, so its index is the position just past the closing
// brace. The braces and brackets inside the strings must not be counted to arrive there.
TEST(JsonSpans, StringAndContainerEnds) {
    std::string_view t = R"(x{"a":"}{","b":{"c":[1,"]"]}}y)";
    EXPECT_EQ(container_end(t, 1), t.size() - 1);
    // The escaped quote does not close the string, so the brace after it belongs to the string and
    // the object never ends.
    EXPECT_EQ(container_end(R"({"a":"\"}")", 0), std::string_view::npos);
    // Two backslashes escape each other, so the quote at 4 closes the string and the end is 5.
    // With the single backslash below, the quote is escaped and no end is found.
    EXPECT_EQ(string_end(R"("a\\"b)", 0), 5u);
    EXPECT_EQ(string_end(R"("a\"b)", 0), std::string_view::npos);
}

// Blanks go only where they separate tokens: those in the name a b and in the value with the
// escaped quote stay, and the escape is kept as written.
TEST(JsonCompact, DropsBlanksBetweenTokensAndRepairsUtf8) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"{\n  \"a b\" : [ 1 ,\t2 ],\r\n  \"c\": \"x  \\\"  y\" }", R"({"a b":[1,2],"c":"x  \"  y"})"},
        {" 12 ", "12"},
        {"[\"\xff\", \"\xc3\xa9\"]", "[\"" + kFffd + "\",\"\xc3\xa9\"]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        std::string out;
        compact_append(out, c.in);
        EXPECT_EQ(out, c.out);
        // Dropping blanks must not join or break tokens, so the result has to pass the validator
        // again.
        EXPECT_TRUE(validate(out));
    }
}

// The escape and decode tests each compare with fixed spellings; this one checks that writer and
// reader agree with each other, also on control bytes, an embedded NUL and the empty string.
TEST(JsonRoundTrip, WhatIsWrittenReadsBackUnchanged) {
    const std::string texts[] = {"tabs\tand\nnewlines",   "quotes \" and \\ backslashes",
                                 "bell \x07 and \x1f",    "caf\xc3\xa9 \xf0\x9f\x98\x80",
                                 std::string("nul\0", 4), ""};
    for (const auto& t : texts) {
        SCOPED_TRACE(t);
        std::string doc = "{\"k\":" + quote(t) + "}";
        // The reader tolerates broken text, so a match alone would not prove that the written
        // document is valid.
        ASSERT_TRUE(validate(doc));
        EXPECT_EQ(member_string(first_value(doc), "k"), t);
    }
}

}  // namespace
}  // namespace qv::json
