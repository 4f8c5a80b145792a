/*
 * Gives the commands one way to run mcp-cli and to pass on what it wrote to standard error.
 * prepare fills in the client and the server file that cli_command puts into the command line, so
 * it has to succeed before run_cli. report and client_errors both start from said_lines, one
 * feeding the diagnostics and the other returning a text.
 */
#include "mcp/app.hpp"

#include <cstdio>

#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "mcp/messages.hpp"
#include "mcp/runtime.hpp"
#include "mcp/server_file.hpp"

namespace mcp {

bool App::prepare() {
    if (!ensure_runtime(&cli, diag)) return false;
    return prepare_server_file(cfg, diag, &server_file);
}

std::string App::cli_command(const std::string& args) const {
    return mcp::cli_command(cli, server_file, args);
}

ShellResult App::run_cli(const std::string& args) const {
    return run_shell(cli_command(args), diag);
}

namespace {

// What mcp-cli said on standard error, line by line, without its own
// "Error: " heads (ours would only repeat them).
std::vector<std::string> said_lines(const ShellResult& run) {
    std::vector<std::string> lines;
    if (run.timed_out)
        lines.push_back(qv::strprintf(msg::kClientTimedOut, client_timeout_ms() / 1000, client_timeout_s()));
    for (const std::string& raw : qv::split(run.err, '\n')) {
        std::string_view line = raw;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
        // Tested after the trimming, so a line of just spaces or a carriage return is dropped too.
        if (line.empty()) continue;
        if (qv::starts_with(line, "Error: ")) line.remove_prefix(7);
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace

void App::report(const ShellResult& run, bool failed) const {
    std::vector<std::string> lines = said_lines(run);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The time-out is ours to tell; the rest is what the client said.
        std::string text = i == 0 && run.timed_out
                               ? lines[i]
                               : qv::strprintf(msg::kClientSaid, qv::visible(lines[i]).c_str());
        // The text goes in as an argument to "%s", so a percent sign in the client's words isn't
        // read as a format.
        if (failed)
            diag.error("%s", text.c_str());
        else
            diag.info("%s", text.c_str());
    }
}

std::string App::client_errors(const ShellResult& run) const {
    std::string text;
    for (const std::string& line : said_lines(run)) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

bool App::server_known(const std::string& name) const {
    if (!cfg.mcp_config.empty()) return true;
    for (const ServerEntry& s : cfg.servers)
        if (s.name == name) return true;
    return false;
}

void print_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace mcp
