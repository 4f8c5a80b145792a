#include "mcp/schema.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mcp {
namespace {

TEST(Schema, FirstObjectOfTheTextCompacted) {
    const std::string def = kDefaultSchema;
    static const struct {
        const char* text;
        std::string schema;
    } cases[] = {
        {"Tool: read\nInput schema:\n{\n  \"type\": \"object\",\n  \"properties\": {\n    \"p\": { \"type\": "
         "\"string\" }\n  }\n}\ntrailer {x}\n",
         R"({"type":"object","properties":{"p":{"type":"string"}}})"},
        // blanks inside strings stay, escapes travel with their backslash
        {"{ \"description\" : \"a  b\\\"  c\\\\\" ,\t\"x\":\r\n1 }",
         R"({"description":"a  b\"  c\\","x":1})"},
        // braces inside strings do not count
        {R"({"description":"closes } early","n":{"a":"{"}} after)",
         R"({"description":"closes } early","n":{"a":"{"}})"},
        {"{}", "{}"},
        {"no schema here", def},
        {"", def},
        {"{\"never\": \"closed\"", def},
        // a brace in the surrounding text that starts no JSON object
        {"Usage {tool}\n{\"type\":\"object\"}", def},
        // raw control characters are not JSON
        {"{\"a\":\"line\nbreak\"}", def},
        {"{\"a\":[1,2.5e3,true,null,\"\\u00e9\"]}", R"({"a":[1,2.5e3,true,null,"\u00e9"]})"},
        // what the JSON module refuses (common/json_test.cpp has the rest)
        {"{\"a\":01}", def},
        {"{\"a\":\"\\x\"}", def},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_schema(c.text), c.schema);
    }
}

}  // namespace
}  // namespace mcp
