#include "mcp/schema.hpp"

#include <string>

#include <gtest/gtest.h>

namespace mcp {
namespace {

TEST(Schema, FirstObjectOfTheTextCompacted) {
    const std::string def = kDefaultSchema;
    static const struct {
        const char* text;
        std::string schema;
    } cases[] = {
        {"Tool: read\nInput schema:\n{\n  \"type\": \"object\",\n  \"properties\": {\n    \"p\": { \"type\": \"string\" }\n  }\n}\ntrailer {x}\n",
         R"({"type":"object","properties":{"p":{"type":"string"}}})"},
        // blanks inside strings stay, escapes travel with their backslash
        {"{ \"description\" : \"a  b\\\"  c\\\\\" ,\t\"x\":\r\n1 }", R"({"description":"a  b\"  c\\","x":1})"},
        // braces inside strings do not count
        {R"({"description":"closes } early","n":{"a":"{"}} after)", R"({"description":"closes } early","n":{"a":"{"}})"},
        {"{}", "{}"},
        {"no schema here", def},
        {"", def},
        {"{\"never\": \"closed\"", def},
        // a brace in the surrounding text that starts no JSON object
        {"Usage {tool}\n{\"type\":\"object\"}", def},
        // raw control characters are not JSON
        {"{\"a\":\"line\nbreak\"}", def},
        {"{\"a\":[1,2.5e3,true,null,\"\\u00e9\"]}", R"({"a":[1,2.5e3,true,null,"\u00e9"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(extract_schema(c.text), c.schema);
    }
}

TEST(Schema, JsonCheckerRefusesWhatIsNotJson) {
    for (const char* bad : {"{", "{\"a\"}", "{\"a\":}", "{,}", "[1,]", "{\"a\":01}", "{\"a\":1}x", "{\"a\":\"\\x\"}",
                            "{'a':1}", "{\"a\":tru}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(is_json_value(bad));
    }
    EXPECT_TRUE(is_json_value(" {\"a\" : [ {} , [] , -0.5E-2 ] } "));
    EXPECT_FALSE(is_json_value(std::string(100000, '[') + std::string(100000, ']')));  // nesting is capped
}

}  // namespace
}  // namespace mcp
