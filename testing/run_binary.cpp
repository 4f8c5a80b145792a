#include "testing/run_binary.hpp"

#include <stdexcept>

extern char** environ;

namespace qv::testing {

std::string bin_path(const std::string& name) { return std::string(QV_BIN_DIR) + "/" + name; }

std::vector<std::string> make_env(const std::map<std::string, std::optional<std::string>>& overrides, bool clean) {
    std::map<std::string, std::string> vars;
    if (!clean) {
        for (char** e = environ; e && *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : overrides) {
        if (v) vars[k] = *v;
        else vars.erase(k);
    }
    std::vector<std::string> out;
    for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
    return out;
}

Outcome run_bin(const std::string& program, const Invocation& how) {
    std::vector<std::string> argv{program.find('/') == std::string::npos ? bin_path(program) : program};
    argv.insert(argv.end(), how.args.begin(), how.args.end());
    SpawnOptions opts;
    opts.in = (how.input.empty() && !how.stdin_pipe) ? Stdio::null() : Stdio::pipe();
    opts.out = Stdio::pipe();
    opts.err = Stdio::pipe();
    opts.cwd = how.cwd;
    opts.new_session = true;  // a timeout kills whatever the program started
    if (how.clean_env || !how.env.empty()) opts.env = make_env(how.env, how.clean_env);
    RunResult r;
    std::string err;
    Outcome o;
    if (!run(argv, opts, how.input, &r, &err, how.timeout_ms)) {
        o.err = err;
        o.status = 127;
        return o;
    }
    o.out = std::move(r.out);
    o.err = std::move(r.err);
    o.status = r.status.shell_code();
    o.timed_out = r.timed_out;
    return o;
}

}  // namespace qv::testing
