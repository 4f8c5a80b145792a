// The call command: runs one tool through mcp-cli with a JSON input taken
// from the command line, from piped standard input, or "{}".
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "common/io.hpp"
#include "common/json.hpp"
#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/messages.hpp"
#include "mcp/shell.hpp"

namespace mcp {

namespace {

// While a call runs, SIGINT, SIGTERM and SIGHUP remove the input file before
// they end the program, so no input is left behind in the temporary folder.
char g_input_path[4096];

extern "C" void remove_input_and_die(int sig) {
    if (g_input_path[0]) ::unlink(g_input_path);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

class RemoveOnSignal {
public:
    explicit RemoveOnSignal(const std::string& path) {
        if (path.size() >= sizeof g_input_path) return;
        std::memcpy(g_input_path, path.c_str(), path.size() + 1);
        struct sigaction sa{};
        sa.sa_handler = remove_input_and_die;
        sigemptyset(&sa.sa_mask);
        for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &sa, &old_[i]);
        active_ = true;
    }
    ~RemoveOnSignal() {
        if (!active_) return;
        for (int i = 0; i < 3; ++i) ::sigaction(kSignals[i], &old_[i], nullptr);
        g_input_path[0] = '\0';
    }
    RemoveOnSignal(const RemoveOnSignal&) = delete;
    RemoveOnSignal& operator=(const RemoveOnSignal&) = delete;

private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction old_[3]{};
    bool active_ = false;
};

// Piped standard input without its trailing line feeds, carriage returns
// and spaces; nothing when standard input is a terminal.
std::string read_piped_input() {
    if (::isatty(0)) return {};
    std::string in;
    qv::read_all(0, &in);
    while (!in.empty() && (in.back() == '\n' || in.back() == '\r' || in.back() == ' ')) in.pop_back();
    return in;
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
    if (!app.prepare()) return 1;
    std::string input = input_arg && !input_arg->empty() ? *input_arg : read_piped_input();

    std::string call_args = "call ";
    call_args += dquote(server);
    call_args += ' ';
    call_args += dquote(tool);
    std::string tail = dquote(app.cli);
    tail += " -c ";
    tail += dquote(app.server_file);
    tail += ' ';
    tail += call_args;
    tail += " 2>/dev/null";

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
        RemoveOnSignal guard(file.path());
        std::string cmd = "cat ";
        cmd += dquote(file.path());
        cmd += " | ";
        cmd += tail;
        r = run_shell(cmd, app.diag);
    } else {
        r = run_shell("echo '{}' | " + tail, app.diag);
    }

    if (!r.started) {
        app.diag.error("%s", msg::kCallFailed);
        if (app.json) print_out(msg::kCallFailedJson);
        return 1;
    }
    if (app.json) {
        print_out(qv::strprintf(msg::kCallJson, qv::json_escape(r.out).c_str(), r.status != 0 ? "true" : "false"));
    } else if (!r.out.empty()) {
        if (r.out.back() != '\n') r.out += '\n';
        print_out(r.out);
    }
    return r.status != 0 ? 1 : 0;
}

}  // namespace mcp
