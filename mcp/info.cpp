// The info command: one tool's input schema.
#include <cstdio>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/discover.hpp"
#include "mcp/fetch_schemas.hpp"
#include "mcp/messages.hpp"

namespace mcp {

// The server and the tool are taken by position, so they have to come before --json here. A failed
// schema fetch does not fail the command: the default schema is printed and the status is still 0.
int cmd_info(App& app, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        app.diag.error("%s", msg::kUsageInfo);
        return 1;
    }
    for (std::size_t i = 2; i < args.size(); ++i)
        if (args[i] == "--json") app.json = true;
    const std::string& server = args[0];
    const std::string& tool = args[1];
    // A denied tool is not shown, and mcp-cli is not even asked about it.
    if (!tool_allowed(app.cfg, server, tool)) {
        std::fprintf(stderr, "%s\n",
                     qv::strprintf(msg::kToolNotAllowed, server.c_str(), tool.c_str()).c_str());
        return 1;
    }
    // This comes after the checks above, so a usage error or a denied tool ends the command before
    // anything is prepared.
    if (!app.prepare()) return 1;
    std::string schema = fetch_tool_schema(app, server, tool);
    std::string out;
    if (app.json) {
        // The names are escaped because they are plain text; the schema goes in as it is because
        // it is JSON already.
        out = qv::strprintf(msg::kInfoJson, qv::json_escape(server).c_str(), qv::json_escape(tool).c_str(),
                            schema.c_str());
    } else {
        out = qv::strprintf(msg::kInfoTitle, msg::kBold, server.c_str(), msg::kReset, msg::kCyan, tool.c_str(),
                            msg::kReset);
        out += qv::strprintf(msg::kInputSchema, msg::kBold, msg::kReset);
        out += schema.empty() ? msg::kNoSchema : schema;
        out += '\n';
    }
    print_out(out);
    return 0;
}

}  // namespace mcp
