#include "mcp/shell.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "common/fd.hpp"
#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"
#include "mcp/messages.hpp"

namespace mcp {

namespace {

constexpr int kDefaultClientTimeoutS = 60;
constexpr int kGraceS = 10;

// What the workers share: the next run to start, the process groups that
// run, and whether a signal is ending us (then nothing new starts).
struct Batch {
    Batch(std::vector<ShellResult>& r, const RunPolicy& p, const Diag& d) : runs(r), policy(p), diag(d) {}
    std::vector<ShellResult>& runs;
    const RunPolicy& policy;
    const Diag& diag;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::vector<pid_t> groups;
    bool stopping = false;
    int done_fd = -1;
};

void worker(Batch& b) {
    for (;;) {
        std::size_t i = b.next.fetch_add(1);
        if (i >= b.runs.size()) return;
        ShellResult& run = b.runs[i];
        b.diag.info(msg::kExec, run.command.c_str());
        qv::SpawnOptions opts;
        opts.in = qv::Stdio::null();
        opts.out = qv::Stdio::pipe();
        opts.err = qv::Stdio::pipe();
        opts.new_session = true;
        sigset_t none;
        sigemptyset(&none);
        opts.signal_mask = none;  // the children take signals as usual
        std::optional<qv::Child> child;
        {
            // Started and registered in one step, so a signal taken meanwhile
            // never misses a group.
            std::lock_guard<std::mutex> lock(b.mutex);
            if (!b.stopping) child = qv::spawn({"/bin/sh", "-c", run.command}, opts);
            if (child) b.groups.push_back(child->pid());
        }
        if (child) {
            qv::RunResult r = qv::finish(*child, {}, b.policy.timeout_ms, true);
            {
                std::lock_guard<std::mutex> lock(b.mutex);
                b.groups.erase(std::find(b.groups.begin(), b.groups.end(), child->pid()));
            }
            run.started = true;
            run.timed_out = r.timed_out;
            run.status = r.status.exited() && !r.timed_out ? r.status.code() : -1;
            run.out = std::move(r.out);
            run.err = std::move(r.err);
        }
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(b.done_fd, &one, sizeof one);
    }
}

// Passes sig on to every running group, removes the file that must not stay,
// and ends the program the way sig would have.
[[noreturn]] void die_by(Batch& b, int sig) {
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        b.stopping = true;
        for (pid_t g : b.groups) ::kill(-g, sig);
    }
    if (!b.policy.remove_on_signal.empty()) ::unlink(b.policy.remove_on_signal.c_str());
    ::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

}  // namespace

std::string dquote(std::string_view value) {
    // Built with append: g++ 12 warns falsely (-Wrestrict) about some
    // operator+ chains in optimised builds.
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
    return cmd;
}

void run_shells(std::vector<ShellResult>& runs, const RunPolicy& policy, const Diag& diag) {
    if (runs.empty()) return;
    std::fflush(stdout);
    // The signals are taken through a signalfd on this thread; the workers
    // (and so the children, until they unblock them) inherit the mask.
    sigset_t stop_set, old_mask;
    sigemptyset(&stop_set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stop_set, sig);
    ::pthread_sigmask(SIG_BLOCK, &stop_set, &old_mask);
    qv::UniqueFd signals(::signalfd(-1, &stop_set, SFD_CLOEXEC | SFD_NONBLOCK));
    qv::UniqueFd done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));

    Batch b(runs, policy, diag);
    b.done_fd = done.get();
    std::size_t workers = std::clamp<std::size_t>(policy.at_once, 1, runs.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(worker, std::ref(b));

    std::size_t finished = 0;
    while (finished < runs.size()) {
        pollfd fds[2] = {{signals.get(), POLLIN, 0}, {done.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        signalfd_siginfo si{};
        if (::read(signals.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si))
            die_by(b, static_cast<int>(si.ssi_signo));
        std::uint64_t count = 0;
        if (::read(done.get(), &count, sizeof count) == static_cast<ssize_t>(sizeof count)) finished += count;
    }
    for (std::thread& t : threads) t.join();
    signals.reset();
    ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

ShellResult run_shell(const std::string& command, const RunPolicy& policy, const Diag& diag) {
    std::vector<ShellResult> one(1);
    one[0].command = command;
    run_shells(one, policy, diag);
    return std::move(one[0]);
}

ShellResult run_shell(const std::string& command, const Diag& diag) {
    RunPolicy policy;
    policy.timeout_ms = client_timeout_ms();
    return run_shell(command, policy, diag);
}

int client_timeout_s() {
    long long s = 0;
    const char* env = std::getenv("MCP_TIMEOUT");
    if (!env || !qv::parse_int(env, 1, 24 * 3600, &s)) return kDefaultClientTimeoutS;
    return static_cast<int>(s);
}

int client_timeout_ms() {
    return (client_timeout_s() + kGraceS) * 1000;
}

}  // namespace mcp
