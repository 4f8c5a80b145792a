/*
 * Drives one tmux server by spawning the tmux client with an environment that points it at this
 * object's own socket folder. Queries and the kill both go through run(), so they reach the same
 * server.
 */
#include "testing/tmux_server.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "common/process.hpp"
#include "testing/run_binary.hpp"

namespace qv::testing {

TmuxServer::TmuxServer(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir_);
}

TmuxServer::~TmuxServer() {
    kill();
}

std::map<std::string, std::optional<std::string>> TmuxServer::env() const {
    return {{"TMUX_TMPDIR", dir_}, {"TMUX", std::nullopt}, {"TMUX_PANE", std::nullopt}};
}

int TmuxServer::run(const std::vector<std::string>& args, std::string* out) const {
    std::vector<std::string> argv{"tmux"};
    argv.insert(argv.end(), args.begin(), args.end());
    SpawnOptions o;
    o.in = Stdio::null();
    o.out = out ? Stdio::pipe() : Stdio::null();
    o.err = Stdio::null();
    o.env = make_env(env());
    RunResult r;
    if (!qv::run(argv, o, {}, &r, nullptr, 30000)) return -1;
    if (out) *out = std::move(r.out);
    return r.status.shell_code();
}

std::string TmuxServer::value(const std::string& target, const std::string& format) const {
    std::string out;
    run({"display-message", "-p", "-t", target, format}, &out);
    // Only one newline is cut, the one tmux ends its answer with.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

void TmuxServer::kill() {
    // The status is dropped: tmux fails when no server is running, as when the destructor repeats
    // an earlier kill().
    run({"kill-server"});
}

}  // namespace qv::testing
