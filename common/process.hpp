// Running other programs from an argument vector, never through a shell:
// standard streams connected as the caller asks, the child owned by an RAII
// handle, its exit status or terminating signal reported.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fd.hpp"

namespace qv {

// A wait status as waitpid reports it.
struct ExitStatus {
    int raw = 0;

    bool exited() const;
    int code() const;  // exit code when exited(), else -1
    bool signaled() const;
    int signal() const;  // terminating signal when signaled(), else 0
    // The status a shell would report: the exit code, or 128 + the signal.
    int shell_code() const;
};

// How one standard stream of the child is connected.
struct Stdio {
    enum class Mode { inherit, null, pipe, fd };
    Mode mode = Mode::inherit;
    int fd = -1;

    static Stdio inherit() { return {}; }
    static Stdio null() { return {Mode::null, -1}; }
    static Stdio pipe() { return {Mode::pipe, -1}; }
    static Stdio from_fd(int fd) { return {Mode::fd, fd}; }
};

struct SpawnOptions {
    Stdio in, out, err;
    bool err_to_out = false;  // 2>&1 (after out is connected)
    std::string cwd;          // empty: the caller's working directory
    // The child's whole environment; none: the caller's. PATH lookup of a
    // bare program name uses the child's PATH.
    std::optional<std::vector<std::string>> env;
    bool new_session = false;  // setsid(): own session and process group
    // A terminal descriptor: the child gets a new session with this terminal
    // as its controlling terminal, connected to every stream left "inherit".
    int controlling_tty = -1;
    // The child's signal mask; none: the caller's. A caller that keeps
    // signals blocked for a signalfd hands its children the mask they need.
    std::optional<sigset_t> signal_mask;
    // Further descriptors the child gets, {number in the child, the parent's
    // descriptor}, e.g. {3, a pipe's read end}; at most kMaxPassedFds. Every
    // other descriptor above 2 is closed at exec.
    std::vector<std::pair<int, int>> pass_fds;
};

inline constexpr std::size_t kMaxPassedFds = 8;

// Where a spawn that failed stopped: before there was a child (pipe, fork),
// in the child before exec (terminal, streams, working directory), or at the
// exec itself (no such program, not executable).
enum class SpawnStage { start, child_setup, exec };

// A running child process. The handle waits for it; one that is destroyed
// while the child still runs kills the child (SIGKILL) and reaps it, so no
// process outlives its owner by accident.
class Child {
public:
    Child() = default;
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && !status_; }

    // Blocks until the child ends; retries EINTR.
    ExitStatus wait();
    // The status when the child has ended, none while it runs.
    std::optional<ExitStatus> poll();
    // Sends a signal to the child (to its process group with group = true).
    bool kill(int sig, bool group = false);
    // Forgets the child: nothing is killed or reaped by this handle.
    pid_t release();

    // The parent's ends of the pipes asked for with Stdio::pipe().
    UniqueFd in, out, err;

private:
    friend std::optional<Child> spawn(const std::vector<std::string>&, const SpawnOptions&, std::string*, SpawnStage*);
    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
};

// Starts argv[0] (looked up on PATH when it has no slash) with the arguments
// argv[1...]. On failure (no such program, cwd missing, fork failed) returns
// none with errno set, err, when given, naming the failing step, and stage,
// when given, saying where it stopped.
std::optional<Child> spawn(const std::vector<std::string>& argv, const SpawnOptions& opts,
                           std::string* err = nullptr, SpawnStage* stage = nullptr);

struct RunResult {
    ExitStatus status;
    std::string out;  // filled when out was Stdio::pipe()
    std::string err;  // filled when err was Stdio::pipe()
    bool timed_out = false;
};

// Feeds input to a started child's standard input pipe (when it has one),
// collects the output pipes it has and waits for it. With timeout_ms >= 0 the
// child (its process group with group = true) is killed once the time is up.
RunResult finish(Child& child, std::string_view input, int timeout_ms = -1, bool group = false);

// Runs a program to its end: writes input to its standard input when in is
// Stdio::pipe(), collects the pipes asked for, waits. With timeout_ms >= 0 the
// child (its process group when new_session) is killed once the time is up.
// False when it could not be started (errno and err as for spawn).
bool run(const std::vector<std::string>& argv, const SpawnOptions& opts, std::string_view input,
         RunResult* result, std::string* err = nullptr, int timeout_ms = -1);

// The whole standard output of a command whose standard input is /dev/null
// and whose standard error is the caller's; none when it cannot be started.
std::optional<std::string> command_output(const std::vector<std::string>& argv, ExitStatus* status = nullptr);

// The path by which a program of that name would be executed: the name itself
// when it holds a slash, else the first executable regular file of that name
// in a PATH folder (an empty entry meaning the working directory). None when
// there is no such file.
std::optional<std::string> find_program(std::string_view name);

// True when a program of that name can be executed from PATH (or by its path).
bool program_exists(std::string_view name);

}  // namespace qv
