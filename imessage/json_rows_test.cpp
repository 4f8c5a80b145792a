#include "imessage/json_rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace imessage {
namespace {

std::vector<std::string> rows_of(std::string_view json) {
    std::vector<std::string> rows;
    std::size_t n = walk_rows(json, [&](std::string_view row) { rows.emplace_back(row); });
    EXPECT_EQ(n, rows.size());
    return rows;
}

TEST(WalkRows, HandsOutEachCompleteObjectInOrder) {
    const struct {
        const char* json;
        std::vector<std::string> rows;
    } cases[] = {
        {"", {}},
        {"[]\n", {}},
        {"no array here {\"a\":1}", {}},
        {"[{\"a\":1},\n{\"a\":2}]\n", {"{\"a\":1}", "{\"a\":2}"}},
        // Braces and brackets inside strings, escaped quotes before them.
        {"[{\"t\":\"} ] {\\\"}\"},{\"t\":\"x\"}]", {"{\"t\":\"} ] {\\\"}\"}", "{\"t\":\"x\"}"}},
        // Nested values belong to their object.
        {"[{\"o\":{\"p\":[1,{\"q\":2}]}}]", {"{\"o\":{\"p\":[1,{\"q\":2}]}}"}},
        // Stray characters between objects are skipped; "]" ends the walk.
        {"[ x, {\"a\":1} ; {\"a\":2} ] {\"a\":3}", {"{\"a\":1}", "{\"a\":2}"}},
        // An object cut off by the end of the output is not a row.
        {"[{\"a\":1},{\"a\":2,\"t\":\"cut", {"{\"a\":1}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(rows_of(c.json), c.rows);
    }
}

TEST(TextField, DecodesTheStringValueOfTheNamedMember) {
    const std::string row =
        R"({"ROWID":7,"text":"say \"hi\"\\ \n\t\r\/ \u00e9\u20ac \ud83d\ude00 \u0001","empty":"","nul":null,)"
        R"("num":42,"spaced" : "yes","decoy":"\"num\":\"x\"","odd":"\q\u12"})";
    const struct {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"text", "say \"hi\"\\ \n\t\r/ \xc3\xa9\xe2\x82\xac \xf0\x9f\x98\x80 \x01"},
        {"empty", ""},
        {"nul", std::nullopt},       // JSON null
        {"num", std::nullopt},       // not a string
        {"missing", std::nullopt},
        {"spaced", "yes"},           // blanks around the colon
        {"decoy", "\"num\":\"x\""},  // a key-like text inside a value is only text
        {"odd", "qu12"},             // not escapes after all: the letters stand
        {"ROWID", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(text_field(row, c.key), c.value);
    }
}

TEST(TextField, LoneSurrogatesBecomeReplacementCharactersAndLongValuesAreCut) {
    EXPECT_EQ(text_field(R"({"t":"a\ud800b\udc00"})", "t"), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
    std::string long_value(kTextFieldMax + 10, 'x');
    EXPECT_EQ(text_field("{\"t\":\"" + long_value + "\"}", "t")->size(), kTextFieldMax);
    // A value cut off by the end of the object text reads as far as it goes.
    EXPECT_EQ(text_field(R"({"t":"unterminated)", "t"), "unterminated");
}

TEST(NumberField, ReadsNumbersAndReportsMissingOrStringValues) {
    const std::string row =
        R"({"a":12,"b":-7,"c":null,"d":"12","e":1.9,"f": 5,"g":9223372036854775807,"h":99999999999999999999,)"
        R"("i":-9223372036854775808,"j":true})";
    const struct {
        const char* key;
        std::int64_t value;
    } cases[] = {
        {"a", 12},
        {"b", -7},
        {"c", 0},         // null
        {"d", -1},        // a string
        {"e", 1},         // a fraction is cut
        {"f", 5},
        {"g", INT64_MAX},
        {"h", INT64_MAX}, // clamped
        {"i", INT64_MIN},
        {"j", 0},         // other text
        {"missing", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(number_field(row, c.key), c.value);
    }
}

}  // namespace
}  // namespace imessage
