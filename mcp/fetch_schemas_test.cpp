/*
 * Checks that an answer about a whole server is cut into one compact schema per tool, in the
 * answer's order.
 */
#include "mcp/fetch_schemas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace mcp {
namespace {

TEST(ServerInfo, OneSchemaPerToolBlock) {
    // The three heads give two results: no_schema holds no brace and is left out. The indented
    // "Tool:" is description text, and the braces inside a JSON string must not end the object
    // early.
    const std::string text =
        "Tool: read_file\n"
        "Server: files\n"
        "Input Schema:\n"
        "{\n  \"type\": \"object\",\n  \"properties\": { \"path\": { \"type\": \"string\" } }\n}\n"
        "Description:\n"
        "  Reads a file. Tool: not a head when indented.\n"
        "\n"
        "Tool: no_schema \r\n"
        "Input Schema: (none)\n"
        "\n"
        "Tool: braces\n"
        "{\"type\":\"object\",\"description\":\"} {\"}\n";
    std::vector<std::pair<std::string, std::string>> want{
        {"read_file", "{\"type\":\"object\",\"properties\":{\"path\":{\"type\":\"string\"}}}"},
        {"braces", "{\"type\":\"object\",\"description\":\"} {\"}"},
    };
    EXPECT_EQ(split_server_info(text), want);
    EXPECT_TRUE(split_server_info("Error: unknown command\n").empty());
    EXPECT_TRUE(split_server_info("").empty());
}

}  // namespace
}  // namespace mcp
