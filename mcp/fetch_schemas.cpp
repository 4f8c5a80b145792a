/*
 * Gets tool schemas by running mcp-cli's info command and cutting the JSON out of what it prints.
 * For a whole discovery, one wave of runs asks each server for all its tools, split_server_info
 * cuts the answers into blocks, and a second wave asks singly for the tools still without a
 * schema. The second wave depends on the first having filled in what it could, since an empty
 * schema field is the mark for "still to ask".
 */
#include "mcp/fetch_schemas.hpp"

#include <algorithm>

#include "common/text.hpp"
#include "mcp/schema.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

constexpr std::string_view kToolHead = "Tool: ";

// A null tool gives the form that asks for the whole server. Both names end up in a shell command
// line, hence the quoting.
std::string info_args(const std::string& server, const std::string* tool) {
    std::string args = "info ";
    args += dquote(server);
    if (tool) {
        args += ' ';
        args += dquote(*tool);
    }
    return args;
}

// An exit status of 0 with no output counts as a failure too.
bool usable(const ShellResult& r) {
    return r.status == 0 && !r.out.empty();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> split_server_info(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    std::string name;
    std::string block;
    bool in_block = false;
    // A block without a brace is dropped instead of getting the default schema, so its tool stays
    // empty and is asked for alone later.
    auto flush = [&] {
        if (in_block && block.find('{') != std::string::npos) out.emplace_back(name, extract_schema(block));
    };
    for (const std::string& raw : qv::split(text, '\n')) {
        std::string_view line = raw;
        if (qv::starts_with(line, kToolHead)) {
            // The finished block has to be stored before name changes, or its schema would go
            // under the next tool's name.
            flush();
            line.remove_prefix(kToolHead.size());
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
            name = std::string(line);
            block.clear();
            in_block = true;
        } else if (in_block) {
            block += raw;
            block += '\n';
        }
    }
    // No further head follows the last block, so it is stored here.
    flush();
    return out;
}

std::string fetch_tool_schema(const App& app, const std::string& server, const std::string& tool,
                              bool* failed) {
    ShellResult r = app.run_cli(info_args(server, &tool));
    app.report(r, !usable(r));
    if (failed) *failed = !usable(r);
    return usable(r) ? extract_schema(r.out) : std::string(kDefaultSchema);
}

void fetch_tool_schemas(const App& app, std::vector<DiscoveredTool>& tools) {
    RunPolicy policy;
    policy.at_once = kClientsAtOnce;
    policy.timeout_ms = client_timeout_ms();

    // Each server is taken once, in order of first appearance; runs[i] belongs to servers[i].
    std::vector<std::string> servers;
    for (const DiscoveredTool& t : tools)
        if (std::find(servers.begin(), servers.end(), t.server) == servers.end()) servers.push_back(t.server);
    std::vector<ShellResult> runs(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i)
        runs[i].command = app.cli_command(info_args(servers[i], nullptr));
    run_shells(runs, policy, app.diag);
    for (std::size_t i = 0; i < servers.size(); ++i) {
        // A client that does not answer for a whole server is asked tool by
        // tool below; what it said is no error of the discovery.
        app.report(runs[i], false);
        if (!usable(runs[i])) continue;
        for (auto& [name, schema] : split_server_info(runs[i].out))
            for (DiscoveredTool& t : tools)
                if (t.server == servers[i] && t.tool == name && t.schema.empty()) t.schema = schema;
    }

    // These pointers stay valid because tools is not resized from here on.
    std::vector<DiscoveredTool*> missing;
    for (DiscoveredTool& t : tools)
        if (t.schema.empty()) missing.push_back(&t);
    std::vector<ShellResult> singles(missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i)
        singles[i].command = app.cli_command(info_args(missing[i]->server, &missing[i]->tool));
    run_shells(singles, policy, app.diag);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        app.report(singles[i], !usable(singles[i]));
        missing[i]->schema =
            usable(singles[i]) ? extract_schema(singles[i].out) : std::string(kDefaultSchema);
    }
}

}  // namespace mcp
