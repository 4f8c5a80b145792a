// The test command: is a server reachable through mcp-cli, how many tools
// does it offer, and can a schema be fetched.
#include <string>
#include <vector>

#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/discover.hpp"
#include "mcp/messages.hpp"
#include "mcp/schema.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

bool bullet_first(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string_view::npos) return false;
    char c = line[i];
    return c == '-' || c == '*' || c == '\xE2';
}

struct ServerScan {
    bool found = false;
    int tools = 0;
    std::string first_tool;  // of the first indented line inside the server
    bool have_first = false;
};

ServerScan scan(std::string_view listing, const std::string& name) {
    ServerScan s;
    bool inside = false;
    for (const std::string& raw : qv::split(listing, '\n')) {
        std::string_view line = strip_line_end(raw);
        if (line.empty()) continue;
        if (!is_indented(line)) {
            inside = server_name(line) == name;
            if (inside) s.found = true;
            continue;
        }
        if (!inside) continue;
        if (!s.have_first) {
            s.first_tool = parse_tool_line(line).tool;
            s.have_first = true;
        }
        if (bullet_first(line)) ++s.tools;
    }
    return s;
}

}  // namespace

int cmd_test(App& app, const std::vector<std::string>& args) {
    if (args.empty()) {
        app.diag.error("%s", msg::kUsageTest);
        return 1;
    }
    const std::string& name = args[0];
    if (!app.prepare()) return 1;

    std::string head = qv::strprintf(msg::kTesting, msg::kBold, name.c_str(), msg::kReset);
    for (const ServerEntry& s : app.cfg.servers) {
        if (s.name != name) continue;
        head += qv::strprintf(msg::kTestingCommand, s.command.c_str());
        if (!s.args.empty()) head += qv::strprintf(msg::kTestingArgs, s.args.c_str());
        head += msg::kTestingEnd;
        break;
    }
    head += msg::kTestingDots;
    print_out(head);

    ShellResult r = run_shell(app.cli_command("-d"), app.diag);
    if (r.out.empty() || r.status != 0) {
        print_out(qv::strprintf(msg::kTestDiscoveryFailed, msg::kRed, r.status, msg::kReset));
        return 1;
    }
    ServerScan s = scan(r.out, name);
    if (!s.found) {
        print_out(qv::strprintf(msg::kTestServerNotFound, msg::kRed, msg::kReset));
        return 1;
    }
    print_out(qv::strprintf(msg::kTestReachable, msg::kGreen, msg::kReset));
    print_out(qv::strprintf(msg::kTestToolCount, msg::kGreen, s.tools, msg::kReset));
    if (s.tools == 0) return 0;

    // The tool to try is taken from a fresh listing.
    ShellResult again = run_shell(app.cli_command("-d"), app.diag);
    if (again.out.empty()) return 0;
    ServerScan second = scan(again.out, name);
    if (!second.have_first || second.first_tool.empty()) return 0;
    std::string schema = fetch_schema(app.cli, app.server_file, name, second.first_tool, app.diag);
    if (!schema.empty() && schema != "{}")
        print_out(qv::strprintf(msg::kTestSchemaWorks, msg::kGreen, second.first_tool.c_str(), msg::kReset));
    else
        print_out(qv::strprintf(msg::kTestSchemaEmpty, msg::kYellow, second.first_tool.c_str(), msg::kReset));
    return 0;
}

}  // namespace mcp
