// Feeds outside text to every reader of quelvane-mcp: configuration and .mcp
// lines, mcp-cli's listing and schema output, glob patterns. Checks that the
// generated server file and every extracted schema are valid JSON (the JSON
// module itself has its own fuzz target).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/json.hpp"
#include "mcp/config.hpp"
#include "mcp/discover.hpp"
#include "mcp/fetch_schemas.hpp"
#include "mcp/glob.hpp"
#include "mcp/schema.hpp"
#include "mcp/server_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static std::FILE* sink = std::fopen("/dev/null", "w");
    mcp::Diag diag;
    diag.out = sink;
    diag.verbose = true;

    mcp::Config cfg;
    std::size_t half = text.size() / 2;
    mcp::apply_env_text(text.substr(0, half), cfg, diag);
    mcp::apply_mcp_text(text.substr(half), cfg, diag);
    if (!qv::json::validate(mcp::render_server_file(cfg))) std::abort();

    for (const auto& t : mcp::parse_listing(text, cfg, diag).tools) {
        if (t.tool.size() > mcp::kToolMax || t.server.size() > mcp::kNameMax) std::abort();
    }
    if (!qv::json::validate(mcp::extract_schema(text))) std::abort();
    for (const auto& [name, schema] : mcp::split_server_info(text))
        if (!qv::json::validate(schema)) std::abort();

    std::size_t cut = text.find('\n');
    if (cut != std::string_view::npos) mcp::glob_match(text.substr(0, cut), text.substr(cut + 1));
    return 0;
}
