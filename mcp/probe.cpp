// The test command: is a server reachable through mcp-cli, how many tools
// does it offer (of those the patterns allow), and can a schema be fetched.
#include <algorithm>
#include <string>
#include <vector>

#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/discover.hpp"
#include "mcp/fetch_schemas.hpp"
#include "mcp/messages.hpp"

namespace mcp {

// Stops at the first check that fails and returns 1; reaching the end, even with an empty schema,
// returns 0. Arguments after the first are ignored.
int cmd_test(App& app, const std::vector<std::string>& args) {
    if (args.empty()) {
        app.diag.error("%s", msg::kUsageTest);
        return 1;
    }
    const std::string& name = args[0];
    // Checked before prepare() and before the heading, so an unknown name leaves standard output
    // empty.
    if (!app.server_known(name)) {
        app.diag.error(msg::kNoSuchServer, name.c_str());
        return 1;
    }
    if (!app.prepare()) return 1;

    std::string head = qv::strprintf(msg::kTesting, msg::kBold, name.c_str(), msg::kReset);
    for (const ServerEntry& s : app.cfg.servers) {
        if (s.name != name) continue;
        head += qv::strprintf(msg::kTestingCommand, s.command.c_str());
        if (!s.args.empty()) head += qv::strprintf(msg::kTestingArgs, s.args.c_str());
        head += msg::kTestingEnd;
        // If a name is defined twice, the heading shows the first definition.
        break;
    }
    head += msg::kTestingDots;
    print_out(head);

    ShellResult r = app.run_cli("-d");
    // Silence counts as failure even with status 0, in which case the message below reads exit=0.
    bool failed = r.out.empty() || r.status != 0;
    app.report(r, failed);
    if (failed) {
        print_out(qv::strprintf(msg::kTestDiscoveryFailed, msg::kRed, r.status, msg::kReset));
        return 1;
    }
    Listing listing = parse_listing(r.out, app.cfg, app.diag);
    if (std::find(listing.servers.begin(), listing.servers.end(), name) == listing.servers.end()) {
        print_out(qv::strprintf(msg::kTestServerNotFound, msg::kRed, msg::kReset));
        return 1;
    }
    // A server that failed is still among listing.servers, so this has to come after the lookup
    // above, which would not stop it.
    for (const ServerFailure& f : listing.failures) {
        if (f.server != name) continue;
        print_out(
            qv::strprintf(msg::kTestServerFailed, msg::kRed, qv::visible(f.error).c_str(), msg::kReset));
        return 1;
    }
    // Points into listing.tools, which must stay unchanged while it is used.
    const DiscoveredTool* first = nullptr;
    int count = 0;
    for (const DiscoveredTool& t : listing.tools) {
        if (t.server != name) continue;
        if (!first) first = &t;
        ++count;
    }
    print_out(qv::strprintf(msg::kTestReachable, msg::kGreen, msg::kReset));
    print_out(qv::strprintf(msg::kTestToolCount, msg::kGreen, count, msg::kReset));
    // A server without permitted tools is reachable, so this is a success with nothing to fetch.
    if (!first) return 0;

    bool fetch_failed = false;
    std::string schema = fetch_tool_schema(app, name, first->tool, &fetch_failed);
    // Kept in a variable because tool points into its buffer until the last print.
    std::string shown = qv::visible(first->tool);
    const char* tool = shown.c_str();
    if (fetch_failed) {
        print_out(qv::strprintf(msg::kTestSchemaFailed, msg::kRed, tool, msg::kReset));
        return 1;
    }
    if (!schema.empty() && schema != "{}")
        print_out(qv::strprintf(msg::kTestSchemaWorks, msg::kGreen, tool, msg::kReset));
    else
        print_out(qv::strprintf(msg::kTestSchemaEmpty, msg::kYellow, tool, msg::kReset));
    return 0;
}

}  // namespace mcp
