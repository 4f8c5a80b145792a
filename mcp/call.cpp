// The call command: runs one tool through mcp-cli with a JSON input taken
// from the command line, from piped standard input, or "{}".
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/discover.hpp"
#include "mcp/messages.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

// Piped standard input without its trailing line feeds, carriage returns
// and spaces; nothing when standard input is a terminal.
std::string read_piped_input() {
    if (::isatty(0)) return {};
    std::string in;
    qv::read_all(0, &in);
    while (!in.empty() && (in.back() == '\n' || in.back() == '\r' || in.back() == ' ')) in.pop_back();
    return in;
}

// True when mcp-cli printed the tool's result as a JSON object whose
// isError is true: the client itself ends with status 0 for such a result.
bool result_reports_error(std::string_view out) {
    if (!qv::json::validate(out)) return false;
    qv::json::Value result = qv::json::first_value(out);
    if (!result.is_object()) return false;
    auto is_error = qv::json::member(result, "isError");
    return is_error && is_error->boolean().value_or(false);
}

// A call refused before anything ran: the reason on standard error (as an
// error line, or as it stands) and, for the agent, as a failed call's output.
int refuse(const App& app, const std::string& text, bool error_line) {
    if (error_line)
        app.diag.error("%s", text.c_str());
    else
        std::fprintf(stderr, "%s\n", text.c_str());
    if (app.json) print_out(qv::strprintf(msg::kErrorJson, qv::json_escape(text).c_str()));
    return 1;
}

}  // namespace

int cmd_call(App& app, const std::vector<std::string>& args) {
    if (args.size() < 2) {
        app.diag.error("%s", msg::kUsageCall);
        return 1;
    }
    const std::string& server = args[0];
    const std::string& tool = args[1];
    const std::string* input_arg = nullptr;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == "--json") app.json = true;
        else if (args[i] == "-v" || args[i] == "--verbose") continue;
        else if (!input_arg) input_arg = &args[i];
    }
    // Without a server file mcp-cli has nothing to call; a server that is
    // not configured and a denied tool are refused before anything runs.
    if (app.cfg.servers.empty() && app.cfg.mcp_config.empty()) return refuse(app, msg::kNoServersError, true);
    if (!app.server_known(server))
        return refuse(app, qv::strprintf(msg::kNoSuchServer, server.c_str()), true);
    if (!tool_allowed(app.cfg, server, tool))
        return refuse(app, qv::strprintf(msg::kToolNotAllowed, server.c_str(), tool.c_str()), false);
    if (!app.prepare()) return 1;
    std::string input = input_arg && !input_arg->empty() ? *input_arg : read_piped_input();

    std::string call_args = "call ";
    call_args += dquote(server);
    call_args += ' ';
    call_args += dquote(tool);
    std::string tail = app.cli_command(call_args);

    RunPolicy policy;
    policy.timeout_ms = client_timeout_ms();
    ShellResult r;
    if (!input.empty()) {
        // A fresh file of our own (mkstemp), never a guessable name that a
        // link planted in the shared folder could redirect.
        qv::TempFile file(qv::temp_dir(), "qv_mcp_input_");
        if (!file.valid() || !qv::write_all(file.fd(), input) || !file.close_fd()) {
            int e = file.valid() ? errno : file.err_no();
            std::string where = file.valid() ? file.path() : qv::temp_dir() + "/qv_mcp_input_XXXXXX";
            app.diag.error(msg::kCannotWriteInput, where.c_str(), std::strerror(e));
            return 1;
        }
        // An interrupt while mcp-cli runs removes the input as well.
        policy.remove_on_signal = file.path();
        std::string cmd = "cat ";
        cmd += dquote(file.path());
        cmd += " | ";
        cmd += tail;
        r = run_shell(cmd, policy, app.diag);
    } else {
        r = run_shell("echo '{}' | " + tail, policy, app.diag);
    }

    if (!r.started) {
        app.diag.error("%s", msg::kCallFailed);
        if (app.json) print_out(msg::kCallFailedJson);
        return 1;
    }
    bool failed = r.status != 0;
    app.report(r, failed);
    bool is_error = failed || result_reports_error(r.out);
    if (app.json) {
        std::string said = app.client_errors(r);
        if (failed && !said.empty())
            print_out(qv::strprintf(msg::kCallJsonWithError, qv::json_escape(r.out).c_str(),
                                    qv::json_escape(said).c_str()));
        else
            print_out(
                qv::strprintf(msg::kCallJson, qv::json_escape(r.out).c_str(), is_error ? "true" : "false"));
    } else if (!r.out.empty()) {
        if (r.out.back() != '\n') r.out += '\n';
        print_out(r.out);
    }
    return is_error ? 1 : 0;
}

}  // namespace mcp
