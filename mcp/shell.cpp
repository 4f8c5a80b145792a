#include "mcp/shell.hpp"

#include <cstdio>

#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "mcp/messages.hpp"

namespace mcp {

// Strings are built with append: g++ 12 warns falsely (-Wrestrict) about
// some operator+ chains in optimised builds.
std::string dquote(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 8);
    out += '"';
    out += qv::shell_escape_double(value);
    out += '"';
    return out;
}

std::string cli_command(const std::string& cli, const std::string& server_file, const std::string& args) {
    std::string cmd = dquote(cli);
    if (!server_file.empty()) {
        cmd += " -c ";
        cmd += dquote(server_file);
    }
    cmd += ' ';
    cmd += args;
    cmd += " 2>/dev/null";
    return cmd;
}

ShellResult run_shell(const std::string& command, const Diag& diag) {
    diag.info(msg::kExec, command.c_str());
    std::fflush(stdout);
    qv::SpawnOptions opts;
    opts.out = qv::Stdio::pipe();
    qv::RunResult r;
    ShellResult result;
    if (!qv::run({"/bin/sh", "-c", command}, opts, {}, &r)) return result;
    result.started = true;
    result.status = r.status.exited() ? r.status.code() : -1;
    result.out = std::move(r.out);
    return result;
}

}  // namespace mcp
