/*
 * Starts programs and collects their output and exit status. Runner merges its own settings with
 * those of a call, then passes the result to run_bin() for a complete run, to PtyChild for a
 * terminal, or to spawn() for a BackgroundRun. A BackgroundRun reads its pipes only during
 * read_until() and stop(), both through pump(), so out() and err() do not grow between those
 * calls. Nothing reads in the background, and a program that prints a lot can block on a full pipe
 * until one of them is called.
 */
#include "testing/run_binary.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include "common/text.hpp"
#include "common/time.hpp"

extern char** environ;

namespace qv::testing {

std::string bin_path(const std::string& name) { return std::string(QV_BIN_DIR) + "/" + name; }

std::vector<std::string> make_env(const EnvOverrides& overrides, bool clean) {
    std::map<std::string, std::string> vars;
    if (!clean) {
        for (char** e = environ; e && *e; ++e) {
            std::string kv = *e;
            auto eq = kv.find('=');
            // Cut at the first "=", so a value may hold more of them; entries without one are
            // dropped.
            if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : overrides) {
        // A none removes the variable: A=1 and B=2 with overrides A none and C "3" give B=2 and
        // C=3. Removing an absent variable does nothing.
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
        // A run that could not be carried out looks like a shell's "command not found": status
        // 127, with the reason in place of the program's standard error.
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

std::vector<std::string> usage_examples(const std::string& usage) {
    std::vector<std::string> out;
    bool in_examples = false;
    for (std::string line : split(usage, '\n')) {
        // Colours aside: every escape sequence up to its final letter.
        for (auto esc = line.find('\033'); esc != std::string::npos; esc = line.find('\033', esc)) {
            auto end = line.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", esc + 1);
            // In "\033[1mExamples:\033[0m" both sequences go, each up to its "m", leaving
            // "Examples:" for the exact comparison below. A sequence without a letter takes the
            // rest of the line with it. The search resumes at esc because the text has moved up.
            line.erase(esc, end == std::string::npos ? std::string::npos : end - esc + 1);
        }
        if (!in_examples) {
            in_examples = line == "Examples:";
            continue;
        }
        auto first = line.find_first_not_of(' ');
        // A line of spaces ends the list too, even right after the heading.
        if (first == std::string::npos) break;
        out.push_back(line.substr(first));
    }
    return out;
}

std::vector<std::string> as_unprivileged(std::vector<std::string> argv, unsigned uid) {
    if (::geteuid() != 0) return argv;
    std::string id = std::to_string(uid);
    // The "--" ends setpriv's own options, so that the program's arguments are not taken for them.
    std::vector<std::string> out{"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                                 "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

void give_to_unprivileged(const std::string& path, unsigned id) {
    namespace fs = std::filesystem;
    if (::geteuid() != 0) return;
    std::error_code ec;
    ::lchown(path.c_str(), id, id);
    // symlink_status() does not follow a link, so a path that is a link to a folder does not hand
    // over the folder's contents.
    if (fs::is_directory(fs::symlink_status(path, ec))) {
        for (auto it = fs::recursive_directory_iterator(path, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
            ::lchown(it->path().c_str(), id, id);
    }
    for (fs::path p = fs::path(path).parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        struct stat st {};
        // Only folders that others cannot pass are changed, and special bits are kept: 0700
        // becomes 0711 and 0750 becomes 0751, which gives others passage but no listing.
        if (::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH) == 0)
            ::chmod(p.c_str(), (st.st_mode & 07777) | 0711);
    }
}

// ---- BackgroundRun ----------------------------------------------------------

BackgroundRun::~BackgroundRun() {
    // poll() comes first so that a program that has already ended is not sent the signal.
    if (child_.running() && !child_.poll()) child_.kill(SIGKILL, true);
}

bool BackgroundRun::pump(int timeout_ms) {
    pollfd fds[2];
    int n = 0;
    if (child_.out) fds[n++] = {child_.out.get(), POLLIN, 0};
    if (child_.err) fds[n++] = {child_.err.get(), POLLIN, 0};
    if (n == 0) return false;
    // A timeout or an interrupted poll() also gives true: the streams are still open, and the
    // callers check their own deadlines.
    if (::poll(fds, static_cast<nfds_t>(n), timeout_ms) <= 0) return true;
    for (int i = 0; i < n; ++i) {
        if (!fds[i].revents) continue;
        // The slot does not tell the stream: once standard output is closed, standard error sits
        // in slot 0.
        UniqueFd& fd = fds[i].fd == child_.out.get() ? child_.out : child_.err;
        std::string& into = &fd == &child_.out ? out_ : err_;
        char buf[4096];
        // One read for each ready stream, since a second could block. An interrupted read leaves
        // the stream open for the next round.
        ssize_t got = ::read(fd.get(), buf, sizeof buf);
        if (got > 0)
            into.append(buf, static_cast<std::size_t>(got));
        else if (got == 0 || errno != EINTR)
            fd.reset();
    }
    return true;
}

bool BackgroundRun::read_until(const std::string& needle, int times, std::chrono::milliseconds timeout,
                               Stream stream) {
    const std::string& text = stream == Stream::out ? out_ : err_;
    auto found = [&] {
        int n = 0;
        // Counts over all text collected so far, including text from before this call, and without
        // overlaps: "aa" occurs twice in "aaaa". The needle must not be empty, or the search would
        // not advance.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
            ++n;
        return n >= times;
    };
    long long deadline = monotonic_ms() + timeout.count();
    while (!found()) {
        long long left = deadline - monotonic_ms();
        if (left <= 0 || !pump(static_cast<int>(left))) return found();
    }
    return true;
}

int BackgroundRun::stop(int sig, std::chrono::milliseconds timeout) {
    // With 0 nothing is sent, and the call just waits for the program to end by itself.
    if (sig) child_.kill(sig);
    long long deadline = monotonic_ms() + timeout.count();
    // Both streams to their end: whatever the program started may hold them.
    while (child_.out || child_.err) {
        long long left = deadline - monotonic_ms();
        if (left <= 0) return -1;
        pump(static_cast<int>(left));
    }
    for (;;) {
        // Asked before the deadline is checked, so a program that has just ended still gives its
        // status. After -1 the child is still owned here, and stop() can be called again.
        if (auto st = child_.poll()) return st->shell_code();
        if (monotonic_ms() >= deadline) return -1;
        ::poll(nullptr, 0, 10);
    }
}

// ---- Runner -----------------------------------------------------------------

std::vector<std::string> Runner::argv(const std::vector<std::string>& args) const {
    std::vector<std::string> v{program.find('/') == std::string::npos ? bin_path(program) : program};
    v.insert(v.end(), args.begin(), args.end());
    return unprivileged ? as_unprivileged(v, user) : v;
}

std::vector<std::string> Runner::environment(const EnvOverrides& extra) const {
    EnvOverrides all = env;
    for (const auto& [k, v] : extra) all[k] = v;
    return make_env(all);
}

Outcome Runner::run(const std::vector<std::string>& args, Invocation how) const {
    auto v = argv(args);
    // For an unprivileged run v[0] is setpriv and the program moves into the arguments. Arguments
    // already in the invocation are replaced.
    how.args.assign(v.begin() + 1, v.end());
    // emplace() leaves existing keys alone, which lets the invocation's own variables win.
    for (const auto& [k, val] : env) how.env.emplace(k, val);
    if (how.cwd.empty()) how.cwd = cwd;
    Outcome o = run_bin(v[0], how);
    // Records a failure without ending the test, so the caller still gets the partial outcome.
    EXPECT_FALSE(o.timed_out) << "timed out: " << program << " " << ::testing::PrintToString(args);
    return o;
}

std::optional<PtyChild> Runner::on_terminal(const std::vector<std::string>& args, PtyOptions opts,
                                            const EnvOverrides& extra) const {
    // Replaces whatever environment opts held; variables for one run belong in extra.
    opts.env = environment(extra);
    if (opts.cwd.empty()) opts.cwd = cwd;
    return PtyChild::start(argv(args), opts);
}

BackgroundRun Runner::start(const std::vector<std::string>& args, const EnvOverrides& extra) const {
    SpawnOptions opts;
    opts.in = Stdio::null();
    opts.out = Stdio::pipe();
    opts.err = Stdio::pipe();
    opts.cwd = cwd;
    opts.env = environment(extra);
    opts.new_session = true;
    std::string err;
    auto child = spawn(argv(args), opts, &err);
    if (!child) throw std::runtime_error("cannot start " + program + ": " + err);
    return BackgroundRun(std::move(*child));
}

}  // namespace qv::testing
