#include "sdk/agent_mode.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/io.hpp"
#include "common/raw_terminal.hpp"
#include "common/stop_signal.hpp"
#include "sdk/agent_command.hpp"
#include "sdk/messages.hpp"
#include "sdk/pty.hpp"
#include "sdk/signals.hpp"

namespace sdk {

namespace {

constexpr long kTuiPollMs = 10;
constexpr long kPlainPollMs = 50;
constexpr std::size_t kPiece = 4096;

// Standard output may share its open terminal with a standard input that was
// made non-blocking: a full terminal then answers EAGAIN, and the relay waits
// for room instead of losing output. Once the reader is gone (EPIPE) output
// is dropped; the container runs on.
class Output {
  public:
    void write(std::string_view data) {
        while (!gone_ && !data.empty()) {
            ssize_t n = ::write(1, data.data(), data.size());
            if (n > 0) {
                data.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                pollfd p{1, POLLOUT, 0};
                ::poll(&p, 1, 100);
            } else if (n < 0 && errno != EINTR) {
                gone_ = true;
            }
        }
    }

  private:
    bool gone_ = false;
};

int exit_status(const qv::ExitStatus& st) {
    if (st.signaled()) {
        int sig = qv::stop_signal();
        return sig ? 128 + sig : 1;
    }
    return st.code();
}

// Copies the runner's standard input to the container's terminal. A piece
// that the terminal does not take at once waits here, and no more input is
// read until it is gone, so nothing typed or piped in is lost.
class Input {
  public:
    Input(bool enabled, bool is_terminal) : open_(enabled), terminal_(is_terminal) {}

    // The descriptor to poll for input, -1 when none is wanted now.
    int read_fd() const { return open_ && pending_.empty() ? 0 : -1; }
    bool want_write() const { return !pending_.empty(); }

    void read(short revents) {
        if (!open_ || !pending_.empty()) return;
        char buf[kPiece];
        ssize_t n = ::read(0, buf, sizeof buf);
        if (n > 0) {
            pending_.assign(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            // A raw terminal reads 0 when nothing came within 0.1 s; only a
            // hang-up ends it. Anything else is at its end.
            if (!terminal_ || (revents & (POLLHUP | POLLERR))) open_ = false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            open_ = false;
        }
    }

    void write(int master) {
        while (!pending_.empty()) {
            ssize_t n = ::write(master, pending_.data(), pending_.size());
            if (n > 0) {
                pending_.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) pending_.clear();
                return;
            }
        }
    }

  private:
    bool open_;
    bool terminal_;
    std::string pending_;
};

}  // namespace

int run_agent_mode(const Options& opts, const std::string& prompt, const std::string& session_id) {
    const std::string image = opts.image.value_or(msg::kDefaultImage);
    std::fprintf(stderr, msg::kBuildingAgent, qv::ansi::kCyan, qv::ansi::kReset, opts.agent->c_str(),
                 image.c_str());

    std::optional<AgentDirs> dirs = home_agent_dirs(std::getenv("HOME"));
    timeval now{};
    ::gettimeofday(&now, nullptr);

    AgentCommand ac;
    ac.name = *opts.agent;
    ac.session_id = session_id;
    ac.instance_id = instance_id(now);
    ac.prompt = prompt;
    ac.repo = opts.repo;
    if (!ac.repo) {
        // Start-up made sure it is set when -r is not given.
        const char* url = std::getenv("AGENTS_REPO_URL");
        if (url && *url) ac.repo_url_env = url;
    }
    ac.branch = opts.branch;
    ac.pat = opts.pat;
    ac.model = opts.model;
    ac.provider = opts.provider;
    ac.tui = opts.tui;
    const std::string command = build_agent_command(ac);
    // Refused before anything is created or started: the kernel would not
    // hand a longer command to the container.
    if (!fits_one_argument(command)) {
        std::fprintf(stderr, msg::kCommandTooLong, command.size() + 1, kArgumentMax);
        return 1;
    }

    if (!dirs) {
        std::string base;
        dirs = private_agent_dirs(&base);
        if (dirs) std::fprintf(stderr, msg::kPrivateDirs, qv::ansi::kCyan, qv::ansi::kReset, base.c_str());
    }
    if (!dirs || !qv::make_dirs(dirs->agents) || !qv::make_dirs(dirs->instances)) {
        std::fputs(msg::kDirsFailed, stderr);
        return 1;
    }
    std::fprintf(stderr, msg::kInstance, qv::ansi::kCyan, qv::ansi::kReset, ac.instance_id.c_str());
    std::fprintf(stderr, msg::kLaunching, qv::ansi::kCyan, qv::ansi::kReset, image.c_str());
    std::fflush(stderr);

    PtyProcess container;
    // quelvane-unshare of the same installation first, as for qv.
    if (int rc =
            start_on_pty(find_program("quelvane-unshare"),
                         {"--bind", dirs->instances, "--persist", dirs->agents, image, command}, &container))
        return rc;

    // Output to a reader that went away must not end the runner before the
    // terminal is restored.
    ::signal(SIGPIPE, SIG_IGN);
    // Raw input, so every key (Ctrl-C included) reaches the container as a
    // byte; reads return after at most 0.1 s.
    qv::RawTerminal raw;
    bool stdin_terminal = ::isatty(0);
    if (opts.tui && stdin_terminal) raw.enable(0, {.read_wait_tenths = 1, .nonblocking = true});
    Output out;
    Input in(opts.tui, stdin_terminal);
    const Sink relay = [&out](std::string_view piece) { out.write(piece); };
    const long interval = opts.tui ? kTuiPollMs : kPlainPollMs;

    auto interrupted_end = [&]() {
        container.terminate(relay);
        signals::clear_child();
        container.master.reset();
        raw.restore();
        return 128 + qv::stop_signal();
    };
    if (qv::stop_signal()) return interrupted_end();

    for (;;) {
        container.drain(relay);
        in.write(container.master.get());
        if (auto st = container.child.poll()) {
            container.drain(relay);
            signals::clear_child();
            container.master.reset();
            raw.restore();
            return exit_status(*st);
        }
        if (qv::stop_signal()) return interrupted_end();

        // Wait for the container's output, our input, room for pending input,
        // a signal, or the poll interval.
        pollfd p[3] = {
            {container.poll_fd(), POLLIN, 0}, {in.read_fd(), POLLIN, 0}, {qv::wake_fd(), POLLIN, 0}};
        if (in.want_write()) p[0].events |= POLLOUT;
        if (p[0].fd < 0 && in.want_write()) p[0].fd = container.master.get();
        if (::poll(p, 3, static_cast<int>(interval)) > 0) {
            if (p[2].revents) qv::drain_wake();
            if (p[1].revents) in.read(p[1].revents);
        }
    }
}

}  // namespace sdk
