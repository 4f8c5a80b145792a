// The list command: the configured servers, without contacting them.
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/messages.hpp"

namespace mcp {

// Looks for --json among all the arguments and ignores the others. The servers come from the
// loaded configuration, and having none is not an error: JSON mode prints an empty array and the
// status is 0.
int cmd_list(App& app, const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--json") app.json = true;
    const auto& servers = app.cfg.servers;
    std::string out;
    if (app.json) {
        out += '[';
        for (std::size_t i = 0; i < servers.size(); ++i) {
            // The comma goes before each entry but the first, so none trails the last one.
            if (i) out += ',';
            out += qv::strprintf(msg::kListJsonEntry, qv::json_escape(servers[i].name).c_str(),
                                 qv::json_escape(servers[i].command).c_str(), qv::json_escape(servers[i].args).c_str());
        }
        out += "]\n";
    } else if (servers.empty()) {
        out += msg::kNoServers;
        out += msg::kNoServersHint;
    } else {
        out += qv::strprintf(msg::kListHeading, msg::kBold, msg::kReset, static_cast<int>(servers.size()));
        for (const ServerEntry& s : servers) {
            out += qv::strprintf(msg::kListServer, msg::kCyan, s.name.c_str(), msg::kReset, msg::kDim, s.command.c_str());
            if (!s.args.empty()) out += qv::strprintf(msg::kListArgs, s.args.c_str());
            // The command and its optional arguments share one dim stretch, so the reset comes
            // after both.
            out += msg::kReset;
            out += '\n';
        }
    }
    print_out(out);
    return 0;
}

}  // namespace mcp
