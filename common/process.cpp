/*
 * Starts other programs, feeds and drains their pipes, and collects how they ended. spawn() forks
 * and execs, and learns over a close-on-exec pipe whether the new program really started; it hands
 * back a Child that owns the process and the parent's pipe ends. finish() then moves input and
 * output at the same time until the pipes close or a deadline passes, and reaps the process. run()
 * joins the two, and command_output() is the short form that captures standard output. A process
 * must be waited for once, so Child remembers the status and signals nothing after that.
 */
#include "common/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/text.hpp"
#include "common/time.hpp"

extern char** environ;

namespace qv {

bool ExitStatus::exited() const { return WIFEXITED(raw); }
// -1 stands for "did not exit by itself", which no real exit code can be, as those run from 0 to
// 255.
int ExitStatus::code() const { return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1; }
bool ExitStatus::signaled() const { return WIFSIGNALED(raw); }
int ExitStatus::signal() const { return WIFSIGNALED(raw) ? WTERMSIG(raw) : 0; }
// The shell's convention: exit code 3 stays 3, death by SIGKILL (9) gives 137.
int ExitStatus::shell_code() const { return signaled() ? 128 + signal() : code(); }

// The source gives up its pid, so that its destructor does not kill the process that now belongs
// to this object.
Child::Child(Child&& other) noexcept
    : in(std::move(other.in)),
      out(std::move(other.out)),
      err(std::move(other.err)),
      pid_(std::exchange(other.pid_, -1)),
      status_(other.status_) {}

Child& Child::operator=(Child&& other) noexcept {
    // The process held so far is killed and reaped before its pid is overwritten; otherwise
    // nothing would be left to wait for it. A self-move must not get that far.
    if (this != &other) {
        if (running()) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        in = std::move(other.in);
        out = std::move(other.out);
        err = std::move(other.err);
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
    }
    return *this;
}

// Dropping a Child ends its process. Use release() for one that should live on.
Child::~Child() {
    in.reset();
    out.reset();
    err.reset();
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

ExitStatus Child::wait() {
    // Once reaped, the pid may be given to another process, so later calls answer from the stored
    // status.
    if (status_ || pid_ <= 0) return status_.value_or(ExitStatus{});
    int raw = 0;
    while (::waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) {
            // Someone else reaped it (a SIGCHLD handler set to ignore, say).
            status_ = ExitStatus{};
            return *status_;
        }
    }
    status_ = ExitStatus{raw};
    return *status_;
}

std::optional<ExitStatus> Child::poll() {
    // Does not block. An empty result means the process is still running, and a status once seen
    // is kept for wait().
    if (status_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) status_ = ExitStatus{raw};
    else if (r < 0 && errno == ECHILD) status_ = ExitStatus{};
    return status_;
}

bool Child::kill(int sig, bool group) {
    // A pid that has been reaped may belong to a stranger by now. With group set, the negative pid
    // addresses a whole process group, which works when the child leads one, as it does after
    // setsid.
    if (!running()) return false;
    return ::kill(group ? -pid_ : pid_, sig) == 0;
}

// The caller takes over the pid and the duty to reap it. Setting the status makes a later wait()
// on this object return at once.
pid_t Child::release() {
    status_ = ExitStatus{};
    return std::exchange(pid_, -1);
}

namespace {

// What the child reports through its close-on-exec pipe when a step before
// exec fails; an exec that succeeds closes the pipe with nothing written.
struct ChildFailure {
    int step;
    int err;
};
enum : int { kStepChdir = 1, kStepExec = 2, kStepTty = 3, kStepStdio = 4 };

[[noreturn]] void child_fail(int report_fd, int step) {
    // errno is taken first, before write can change it. The record is far smaller than PIPE_BUF,
    // so it reaches the parent in one piece.
    ChildFailure f{step, errno};
    [[maybe_unused]] ssize_t n = ::write(report_fd, &f, sizeof f);
    // _exit, not exit: the child has a copy of the parent's exit handlers and unflushed stdio
    // buffers, which must not run or be written twice.
    _exit(127);
}

// Connects one standard stream in the child. Runs between fork and exec, so
// only async-signal-safe calls.
bool connect_stream(const Stdio& s, int target, int pipe_child_end, int tty) {
    switch (s.mode) {
        case Stdio::Mode::inherit:
            // With a controlling terminal, a stream marked inherit means that terminal rather than
            // the parent's own stream.
            if (tty >= 0) return ::dup2(tty, target) >= 0;
            return true;
        case Stdio::Mode::null: {
            int fd = ::open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
            if (fd < 0) return false;
            bool ok = ::dup2(fd, target) >= 0;
            // If the target was closed before, open may return that very number, and closing it
            // would undo the work.
            if (fd != target) ::close(fd);
            return ok;
        }
        case Stdio::Mode::pipe:
            return ::dup2(pipe_child_end, target) >= 0;
        case Stdio::Mode::fd:
            if (s.fd == target) {
                // dup2 onto itself keeps close-on-exec; clear it explicitly.
                int flags = ::fcntl(target, F_GETFD);
                return flags >= 0 && ::fcntl(target, F_SETFD, flags & ~FD_CLOEXEC) >= 0;
            }
            return ::dup2(s.fd, target) >= 0;
    }
    return false;
}

struct PipePair {
    UniqueFd read_end, write_end;
    bool open() {
        int fds[2];
        // Close-on-exec from the moment of creation, so that another program started at the same
        // time by a different thread does not inherit an end and hold the pipe open.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        return true;
    }
};

const char* step_name(int step) {
    switch (step) {
        case kStepChdir: return "chdir";
        case kStepTty: return "set controlling terminal";
        case kStepStdio: return "connect standard streams";
        default: return "exec";
    }
}

}  // namespace

// Returns once the new program is running or has failed to start. On failure errno, err and stage
// tell why; err and stage may be null.
std::optional<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& opts, std::string* err,
                           SpawnStage* stage) {
    if (stage) *stage = SpawnStage::start;
    if (argv.empty()) {
        errno = EINVAL;
        if (err) *err = "spawn: empty argument vector";
        return std::nullopt;
    }
    // Everything the child needs is built before fork: after fork only
    // async-signal-safe calls are made.
    std::vector<char*> args;
    // The pointers lead into the strings of argv and opts.env, which fork copies along with the
    // rest of memory.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    // Without opts.env the child keeps our environment. An empty list is different: it yields just
    // the terminator, hence an empty environment.
    if (opts.env) {
        for (const auto& e : *opts.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
    }

    PipePair pin, pout, perr, report;
    auto fail = [&](const char* what) -> std::optional<Child> {
        // Building the message may change errno, so it is saved first and put back for the caller.
        int e = errno;
        if (err) *err = strprintf("%s: %s", what, std::strerror(e));
        errno = e;
        return std::nullopt;
    };
    // The child keeps its copies in an array of fixed size, since it may not allocate after fork.
    if (opts.pass_fds.size() > kMaxPassedFds) {
        errno = EINVAL;
        return fail("pass descriptors");
    }
    int highest_target = 2;
    for (const auto& passed : opts.pass_fds) highest_target = std::max(highest_target, passed.first);
    if ((opts.in.mode == Stdio::Mode::pipe && !pin.open()) || (opts.out.mode == Stdio::Mode::pipe && !pout.open()) ||
        (opts.err.mode == Stdio::Mode::pipe && !perr.open()) || !report.open())
        return fail("pipe");

    // Block signals so no handler of ours runs in the child before it has
    // reset the dispositions.
    sigset_t all, old;
    sigfillset(&all);
    ::sigprocmask(SIG_SETMASK, &all, &old);
    pid_t pid = ::fork();
    if (pid < 0) {
        // Restoring the mask could overwrite the error that fork left.
        int e = errno;
        ::sigprocmask(SIG_SETMASK, &old, nullptr);
        errno = e;
        return fail("fork");
    }
    if (pid == 0) {
        int rfd = report.write_end.get();
        // Must be done while signals are still blocked. Ignored signals stay ignored, as a program
        // under nohup expects, except SIGPIPE: ignoring it would survive exec and surprise
        // programs that rely on being stopped by it.
        for (int sig = 1; sig < NSIG; ++sig) {
            struct sigaction sa{};
            if (::sigaction(sig, nullptr, &sa) != 0) continue;
            if (sa.sa_handler != SIG_DFL && (sa.sa_handler != SIG_IGN || sig == SIGPIPE)) {
                sa = {};
                sa.sa_handler = SIG_DFL;
                ::sigaction(sig, &sa, nullptr);
            }
        }
        ::sigprocmask(SIG_SETMASK, opts.signal_mask ? &*opts.signal_mask : &old, nullptr);

        int tty = opts.controlling_tty;
        // A terminal can be made the controlling one just by a session leader that has none yet,
        // so setsid comes before the ioctl.
        if (tty >= 0 || opts.new_session) ::setsid();
        if (tty >= 0 && ::ioctl(tty, TIOCSCTTY, 0) != 0) child_fail(rfd, kStepTty);
        if (!connect_stream(opts.in, 0, pin.read_end.get(), tty) ||
            !connect_stream(opts.out, 1, pout.write_end.get(), tty) ||
            !connect_stream(opts.err, 2, perr.write_end.get(), tty))
            child_fail(rfd, kStepStdio);
        // Comes after stream 1 is connected, so that 2 follows it to its final place.
        if (opts.err_to_out && ::dup2(1, 2) < 0) child_fail(rfd, kStepStdio);
        // Nothing but the three streams (and the report pipe until exec)
        // reaches the new program.
#ifdef CLOSE_RANGE_CLOEXEC
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        if (!opts.pass_fds.empty()) {
            // Lift the report pipe and every source above the targets first,
            // so that no dup2 overwrites a descriptor still to be passed. The
            // copies close at exec; dup2 leaves the targets open across it.
            int lifted[kMaxPassedFds];
            rfd = ::fcntl(rfd, F_DUPFD_CLOEXEC, highest_target + 1);
            if (rfd < 0) _exit(127);
            for (std::size_t i = 0; i < opts.pass_fds.size(); ++i) {
                lifted[i] = ::fcntl(opts.pass_fds[i].second, F_DUPFD_CLOEXEC, highest_target + 1);
                if (lifted[i] < 0) child_fail(rfd, kStepStdio);
            }
            for (std::size_t i = 0; i < opts.pass_fds.size(); ++i)
                if (::dup2(lifted[i], opts.pass_fds[i].first) < 0) child_fail(rfd, kStepStdio);
        }
        // Done before exec, so a relative program path with a slash is resolved in the new
        // directory.
        if (!opts.cwd.empty() && ::chdir(opts.cwd.c_str()) != 0) child_fail(rfd, kStepChdir);
        // execvp searches the PATH of environ, so the PATH in opts.env decides which program is
        // found.
        if (opts.env) environ = envp.data();
        ::execvp(args[0], args.data());
        child_fail(rfd, kStepExec);
    }
    ::sigprocmask(SIG_SETMASK, &old, nullptr);

    Child child;
    child.pid_ = pid;
    child.in = std::move(pin.write_end);
    child.out = std::move(pout.read_end);
    child.err = std::move(perr.read_end);
    // The parent must drop the child's ends. As long as it held a write end of its own, reading
    // the outputs would not reach end of file, nor would the report pipe below.
    pin.read_end.reset();
    pout.write_end.reset();
    perr.write_end.reset();
    report.write_end.reset();

    ChildFailure f{};
    ssize_t n;
    do {
        // Blocks until exec closes the pipe, which reads as 0 bytes, or until a failure record
        // arrives.
        n = ::read(report.read_end.get(), &f, sizeof f);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof f)) {
        // The child is exiting with 127 and nobody else will learn its pid, so it is reaped here.
        child.wait();
        if (stage) *stage = f.step == kStepExec ? SpawnStage::exec : SpawnStage::child_setup;
        if (err) {
            *err = f.step == kStepExec ? strprintf("%s: %s", argv[0].c_str(), std::strerror(f.err))
                                       : strprintf("%s: %s: %s", argv[0].c_str(), step_name(f.step),
                                                   std::strerror(f.err));
        }
        errno = f.err;
        return std::nullopt;
    }
    return child;
}

// False means that the program could not be started. One that ran and failed, or was stopped at
// the deadline, gives true with the details in result.
bool run(const std::vector<std::string>& argv, const SpawnOptions& opts, std::string_view input, RunResult* result,
         std::string* err, int timeout_ms) {
    auto child = spawn(argv, opts, err);
    if (!child) return false;
    *result = finish(*child, input, timeout_ms, opts.new_session || opts.controlling_tty >= 0);
    return true;
}

// A negative timeout_ms waits without limit. input is just a view, so its bytes must stay valid
// until this returns. Output read before a timeout is kept in the result.
RunResult finish(Child& child, std::string_view input, int timeout_ms, bool group) {
    RunResult r;
    // The standard input pipe is written without blocking, interleaved with
    // reading the outputs, so a child that writes a lot before reading all of
    // its input cannot deadlock with us.
    if (child.in) ::fcntl(child.in.get(), F_SETFL, O_NONBLOCK);
    // Nothing to send: closing at once gives the child end of file instead of a wait for input.
    if (child.in && input.empty()) child.in.reset();
    long long deadline = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;

    // Runs until each pipe is closed. An output stays open as long as any process holds its write
    // end, including one the child started itself.
    while (child.in || child.out || child.err) {
        pollfd fds[3];
        int n = 0;
        int idx_in = -1, idx_out = -1, idx_err = -1;
        if (child.in) idx_in = n, fds[n++] = {child.in.get(), POLLOUT, 0};
        if (child.out) idx_out = n, fds[n++] = {child.out.get(), POLLIN, 0};
        if (child.err) idx_err = n, fds[n++] = {child.err.get(), POLLIN, 0};
        int wait_ms = -1;
        if (deadline >= 0) {
            // The time left is worked out anew on each turn, so neither activity nor an
            // interrupted poll extends the deadline: with a limit of 5000 and the clock at 4200,
            // poll waits at most 800 ms.
            long long left = deadline - monotonic_ms();
            if (left <= 0) {
                r.timed_out = true;
                break;
            }
            wait_ms = static_cast<int>(left);
        }
        int rc = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (idx_in >= 0 && fds[idx_in].revents) {
            ssize_t w = ::write(child.in.get(), input.data(), input.size());
            if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
            // Closing after the last byte is what tells the child that its input is complete.
            // EAGAIN and EINTR leave the rest for the next turn.
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) child.in.reset();
        }
        auto drain = [](UniqueFd& fd, std::string& into) {
            char buf[65536];
            // One read per wakeup: poll has reported the descriptor, so this one does not block,
            // while a second might.
            ssize_t got = ::read(fd.get(), buf, sizeof buf);
            if (got > 0) into.append(buf, static_cast<std::size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN)) fd.reset();
        };
        // Any event counts, not just POLLIN: a hang-up without data leads to a read of 0 bytes,
        // which closes our end and lets the loop finish.
        if (idx_out >= 0 && fds[idx_out].revents) drain(child.out, r.out);
        if (idx_err >= 0 && fds[idx_err].revents) drain(child.err, r.err);
    }
    if (r.timed_out) {
        child.kill(SIGKILL, group);
    } else if (deadline >= 0) {
        // Output is closed; the child may still be running.
        while (!child.poll()) {
            if (monotonic_ms() >= deadline) {
                r.timed_out = true;
                // The wait() below has no limit of its own, so the child has to be killed before
                // it.
                child.kill(SIGKILL, group);
                break;
            }
            ::usleep(1000);
        }
    }
    r.status = child.wait();
    return r;
}

std::optional<std::string> command_output(const std::vector<std::string>& argv, ExitStatus* status) {
    SpawnOptions opts;
    opts.in = Stdio::null();
    opts.out = Stdio::pipe();
    RunResult r;
    // An empty optional means the program did not start. A non-zero exit still returns the output,
    // so callers that care must pass status.
    if (!run(argv, opts, {}, &r)) return std::nullopt;
    if (status) *status = r.status;
    return std::move(r.out);
}

std::optional<std::string> find_program(std::string_view name) {
    if (name.empty()) return std::nullopt;
    std::string n(name);
    auto runnable = [](const std::string& path) {
        struct stat st{};
        // The regular file check matters because a directory with search permission also passes
        // X_OK.
        return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    };
    // As with execvp, a name that holds a slash is a path and PATH is not searched.
    if (n.find('/') != std::string::npos) return runnable(n) ? std::optional(n) : std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (const auto& dir : split(path, ':')) {
        // An empty PATH entry stands for the current directory, so "ls" is tried as "./ls".
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + n;
        if (runnable(candidate)) return candidate;
    }
    return std::nullopt;
}

bool program_exists(std::string_view name) { return find_program(name).has_value(); }

}  // namespace qv
