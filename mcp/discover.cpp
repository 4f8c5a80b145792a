/*
 * Lists the tools that the configured servers offer. cmd_discover runs the command line tool, and
 * parse_listing walks its text line by line, remembering the current server and sorting the
 * indented lines into tools and failures. Tools refused by tool_allowed are dropped there, so
 * schemas are fetched only for the ones that remain. The result is printed as a JSON array or as a
 * readable list, and the exit status tells whether some server failed.
 */
#include "mcp/discover.hpp"

#include <algorithm>
#include <cstdio>

#include "common/json.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/fetch_schemas.hpp"
#include "mcp/glob.hpp"
#include "mcp/messages.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

// Lines of a listing under a server that name no tool.
constexpr std::string_view kInstructionsHead = "Instructions:";
constexpr std::string_view kErrorHead = "<error:";

std::string_view trim_trailing(std::string_view s, std::string_view chars) {
    std::size_t i = s.find_last_not_of(chars);
    return i == std::string_view::npos ? std::string_view{} : s.substr(0, i + 1);
}

// Lets --json follow the command as well as precede it.
bool wants_json(const std::vector<std::string>& args) {
    for (const auto& a : args)
        if (a == "--json") return true;
    return false;
}

}  // namespace

bool tool_allowed(const Config& cfg, const std::string& server, const std::string& tool) {
    // One allow entry is enough to close everything else: with only "gh:create_*" present, each
    // tool of another server is refused, because no entry applies to it.
    if (!cfg.allow.empty()) {
        bool allowed = false;
        for (const ToolPattern& p : cfg.allow)
            if (pattern_applies(p, server) && glob_match(p.pattern, tool)) {
                allowed = true;
                break;
            }
        if (!allowed) return false;
    }
    // Runs after the allow list, so a deny entry wins over an allow entry that matches the same
    // tool.
    for (const ToolPattern& p : cfg.deny)
        if (pattern_applies(p, server) && glob_match(p.pattern, tool)) return false;
    return true;
}

std::string_view strip_line_end(std::string_view line) {
    // Listings written with carriage returns read the same as without.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    return line;
}

bool is_indented(std::string_view line) {
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string server_name(std::string_view line) {
    // Cut to 63 bytes, the same limit as the server part of a pattern, so an overlong name still
    // equals its entry in the allow and deny lists.
    return qv::cut_field(trim_trailing(line, " \r"), kNameMax);
}

ToolLine parse_tool_line(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t");
    // remove_prefix must not go past the end, so a line of blanks only is emptied by its own
    // length.
    line.remove_prefix(i == std::string_view::npos ? line.size() : i);
    // The bullet has to go before the search for " - " below, or "  - read" would be split at its
    // bullet. It is one byte for "-" and "*", and three for the UTF-8 bullet sign.
    if (!line.empty() && (line[0] == '-' || line[0] == '*'))
        line.remove_prefix(1);
    else if (line.substr(0, 3) == "\xE2\x80\xA2")
        line.remove_prefix(3);
    i = line.find_first_not_of(' ');
    line.remove_prefix(i == std::string_view::npos ? line.size() : i);
    ToolLine t;
    // Only the first " - " separates: "- read - Reads a - b" gives the tool "read" and the
    // description "Reads a - b".
    std::size_t dash = line.find(" - ");
    if (dash != std::string_view::npos) {
        t.tool = qv::cut_field(trim_trailing(line.substr(0, dash), " "), kToolMax);
        t.description = qv::cut_field(line.substr(dash + 3), kDescriptionMax);
    } else {
        t.tool = qv::cut_field(trim_trailing(line, " \r"), kToolMax);
    }
    return t;
}

Listing parse_listing(std::string_view listing, const Config& cfg, const Diag& diag) {
    Listing l;
    std::string server;
    bool have_server = false;
    for (const std::string& raw : qv::split(listing, '\n')) {
        if (l.tools.size() >= kMaxTools) break;
        std::string_view line = strip_line_end(raw);
        if (line.empty()) continue;
        // Indentation alone tells the two kinds of line apart: a line that starts in the first
        // column opens a new server, and the lines below belong to it.
        if (!is_indented(line)) {
            server = server_name(line);
            have_server = true;
            l.servers.push_back(server);
            continue;
        }
        // Indented text before the first server line belongs to no server and is skipped.
        if (!have_server) continue;
        std::string_view text = line.substr(std::min(line.size(), line.find_first_not_of(" \t")));
        // The server's instructions are shown like a tool, but are none.
        if (qv::starts_with(text, kInstructionsHead)) continue;
        if (qv::starts_with(text, kErrorHead)) {
            // Takes the message out of its brackets: "<error: timed out>" is recorded as "timed
            // out" for the current server.
            text.remove_prefix(kErrorHead.size());
            text = trim_trailing(text, " \r");
            if (!text.empty() && text.back() == '>') text.remove_suffix(1);
            text.remove_prefix(std::min(text.size(), text.find_first_not_of(' ')));
            l.failures.push_back({server, std::string(text)});
            continue;
        }
        ToolLine t = parse_tool_line(line);
        if (t.tool.empty()) continue;  // a blank or a lone bullet names no tool
        if (!tool_allowed(cfg, server, t.tool)) {
            diag.info(msg::kDenied, server.c_str(), t.tool.c_str());
            continue;
        }
        DiscoveredTool d;
        d.server = server;
        d.tool = std::move(t.tool);
        // For server "gh" and tool "create_issue" the full name is "mcp__gh__create_issue".
        d.full_name = qv::cut_field(qv::strprintf("mcp__%s__%s", d.server.c_str(), d.tool.c_str()), 255);
        d.description = std::move(t.description);
        l.tools.push_back(std::move(d));
    }
    return l;
}

int cmd_discover(App& app, const std::vector<std::string>& args) {
    if (wants_json(args)) app.json = true;
    // With neither a server nor an external file there is nothing to ask, so an empty result is a
    // success and prepare is not run.
    if (app.cfg.servers.empty() && app.cfg.mcp_config.empty()) {
        print_out(app.json ? "[]\n" : msg::kNoServers);
        return 0;
    }
    if (!app.prepare()) return 1;
    ShellResult r = app.run_cli("-d");
    // Empty output counts as a failure even when the status is 0.
    bool failed = r.out.empty() || r.status != 0;
    if (failed) app.diag.error(msg::kDiscoveryFailed, r.status);
    app.report(r, failed);
    if (failed) {
        // JSON mode still prints an empty array, so a reader of the output gets valid JSON and
        // learns of the failure from the exit status.
        if (app.json)
            print_out("[]\n");
        else if (!r.out.empty())
            std::fprintf(stderr, msg::kDimmedOutput, msg::kDim, r.out.c_str(), msg::kReset);
        return 1;
    }
    Listing listing = parse_listing(r.out, app.cfg, app.diag);
    // A server that failed is reported, and the others' tools still listed;
    // the status tells that the list is not whole.
    for (const ServerFailure& f : listing.failures)
        app.diag.error(msg::kServerFailed, qv::visible(f.server).c_str(), qv::visible(f.error).c_str());
    int status = listing.failures.empty() ? 0 : 1;
    std::vector<DiscoveredTool>& tools = listing.tools;
    if (!app.json)
        std::fprintf(stderr, msg::kFetchingSchemas, msg::kDim, static_cast<int>(tools.size()), msg::kReset);
    if (tools.empty()) {
        print_out(app.json ? "[]\n" : msg::kNoTools);
        return status;
    }
    // Has to come before the output is built, as the JSON form includes each tool's schema.
    fetch_tool_schemas(app, tools);
    std::string out;
    if (app.json) {
        out += '[';
        for (std::size_t i = 0; i < tools.size(); ++i) {
            const DiscoveredTool& t = tools[i];
            if (i) out += ',';
            // The schema goes in unescaped and so must already be JSON text; the other fields are
            // plain text and are escaped.
            out += qv::strprintf(msg::kToolJson, qv::json_escape(t.full_name).c_str(),
                                 qv::json_escape(t.server).c_str(), qv::json_escape(t.tool).c_str(),
                                 qv::json_escape(t.description).c_str(), t.schema.c_str());
        }
        out += "]\n";
    } else {
        out += qv::strprintf(msg::kToolsDiscovered, msg::kBold, static_cast<int>(tools.size()), msg::kReset);
        for (std::size_t i = 0; i < tools.size(); ++i) {
            const DiscoveredTool& t = tools[i];
            // A heading is printed whenever the server differs from the previous tool's. This
            // relies on the tools keeping the order of the listing, and a server without remaining
            // tools gets no heading.
            if (i == 0 || t.server != tools[i - 1].server)
                out += qv::strprintf(msg::kServerHeading, msg::kBold, qv::visible(t.server).c_str(),
                                     msg::kReset);
            out += qv::strprintf(
                msg::kToolLine, msg::kCyan, msg::kReset, qv::visible(t.tool).c_str(), msg::kDim,
                t.description.empty() ? msg::kNoDescription : qv::visible(t.description).c_str(),
                msg::kReset);
        }
    }
    print_out(out);
    return status;
}

}  // namespace mcp
