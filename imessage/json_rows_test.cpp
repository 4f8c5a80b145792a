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
        // "]" ends the walk, and so does anything that is not JSON.
        {"[{\"a\":1}, 2, {\"a\":2} ] {\"a\":3}", {"{\"a\":1}", "{\"a\":2}"}},
        {"[{\"a\":1}, x, {\"a\":2}]", {"{\"a\":1}"}},
        // An object cut off by the end of the output is not a row.
        {"[{\"a\":1},{\"a\":2,\"t\":\"cut", {"{\"a\":1}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(rows_of(c.json), c.rows);
    }
}

TEST(TextField, ReadsStringMembersOfTheRowOnly) {
    // Decoding itself is the JSON module's (common/json_test.cpp).
    const std::string row =
        R"({"ROWID":7,"text":"say \"hi\"\u00e9","empty":"","nul":null,"num":42,"spaced" : "yes",)"
        R"("decoy":"\"num\":\"x\"","o":{"inner":"no"}})";
    const struct {
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"text", "say \"hi\"\xc3\xa9"}, {"empty", ""},     {"nul", std::nullopt},  // JSON null
        {"num", std::nullopt},                                                     // not a string
        {"missing", std::nullopt},      {"spaced", "yes"},                         // blanks around the colon
        {"decoy", "\"num\":\"x\""},  // a key-like text inside a value is only text
        {"inner", std::nullopt},     // a member of a nested object is not the row's
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(text_field(row, c.key), c.value);
    }
    std::string long_value(kTextFieldMax + 10, 'x');
    EXPECT_EQ(text_field("{\"t\":\"" + long_value + "\"}", "t")->size(), kTextFieldMax);
}

TEST(NumberField, ReadsNumbersAndReportsMissingOrStringValues) {
    const std::string row =
        R"({"a":12,"b":-7,"c":null,"d":"12","e":1.9,"f": 5,"g":9223372036854775807,"h":99999999999999999999,)"
        R"("i":-9223372036854775808,"j":true})";
    const struct {
        const char* key;
        std::int64_t value;
    } cases[] = {
        {"a", 12},        {"b", -7},        {"c", 0},          // null
        {"d", -1},                                             // a string
        {"e", 1},                                              // a fraction is cut
        {"f", 5},         {"g", INT64_MAX}, {"h", INT64_MAX},  // clamped
        {"i", INT64_MIN}, {"j", 0},                            // other text
        {"missing", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(number_field(row, c.key), c.value);
    }
}

}  // namespace
}  // namespace imessage
