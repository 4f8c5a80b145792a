// Running a built program of the suite the way a user would: to its end with
// standard output, standard error and status captured separately, on a
// pseudo-terminal, or in the background; as the test's user or as an
// unprivileged one.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "testing/pty_child.hpp"

namespace qv::testing {

// Variables added to (or, with a value of none, removed from) the test's own
// environment.
using EnvOverrides = std::map<std::string, std::optional<std::string>>;

// build/bin/<name>
std::string bin_path(const std::string& name);

// True when text holds part.
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != text.npos;
}

struct Invocation {
    std::vector<std::string> args = {};
    EnvOverrides env = {};
    bool clean_env = false;  // start from an empty environment instead
    std::string cwd = {};
    std::string input = {};   // standard input; /dev/null when empty and !stdin_pipe
    bool stdin_pipe = false;  // give an empty pipe instead of /dev/null
    int timeout_ms = 60000;
};

struct Outcome {
    std::string out;
    std::string err;
    int status = -1;  // exit code, or 128 + signal
    bool timed_out = false;
};

// Runs build/bin/<program> (or a path when program holds a "/").
Outcome run_bin(const std::string& program, const Invocation& how);

// The example command lines of a usage text: the lines after the line
// "Examples:" (colours aside) up to the next empty line, without their
// indentation.
std::vector<std::string> usage_examples(const std::string& usage);

// The environment of the test with overrides applied, as KEY=VALUE texts.
std::vector<std::string> make_env(const EnvOverrides& overrides, bool clean = false);

// The user id (and group id) tests use for rootless runs: "nobody".
inline constexpr unsigned kUnprivilegedId = 65534;

// argv run as that user (or another id): when the test runs as root,
// prefixed with setpriv (real and effective ids, no supplementary groups);
// unchanged otherwise.
std::vector<std::string> as_unprivileged(std::vector<std::string> argv, unsigned id = kUnprivilegedId);

// Hands path (recursively) to that user (or another id), and lets it pass
// through every parent folder up to "/" (adds search permission where
// missing).
void give_to_unprivileged(const std::string& path, unsigned id = kUnprivilegedId);

// A program running in the background: standard input /dev/null, standard
// output and error collected. Killed (with everything it started) when the
// owner goes away while it still runs.
class BackgroundRun {
  public:
    enum class Stream { out, err };

    BackgroundRun(BackgroundRun&&) = default;
    BackgroundRun& operator=(BackgroundRun&&) = default;
    ~BackgroundRun();

    pid_t pid() const { return child_.pid(); }
    const std::string& out() const { return out_; }
    const std::string& err() const { return err_; }

    // Reads until the stream holds needle (times times) or the timeout passes.
    bool read_until(const std::string& needle, int times = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20),
                    Stream stream = Stream::err);
    // Sends sig (none: 0) and waits for the end, reading meanwhile; the exit
    // status (128 + signal after one), or -1 when it did not end in time.
    int stop(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    friend struct Runner;
    explicit BackgroundRun(Child child) : child_(std::move(child)) {}
    // One round of reading; false when both streams are closed.
    bool pump(int timeout_ms);

    Child child_;
    std::string out_, err_;
};

// One built program as a test's runs share it: the program, the environment
// and working directory of every run, and whether it runs as the
// unprivileged test user. The fixtures of the programs' tests are made of
// one (or are one) plus the folders and files the program works on.
struct Runner {
    std::string program;  // a name in build/bin, or a path
    EnvOverrides env;     // on top of the test's environment
    std::string cwd;      // empty: the test's
    bool unprivileged = false;
    unsigned user = kUnprivilegedId;  // the user an unprivileged run runs as

    // The command line that runs the program with args.
    std::vector<std::string> argv(const std::vector<std::string>& args) const;
    // The whole environment of a run as KEY=VALUE texts: env, then extra.
    std::vector<std::string> environment(const EnvOverrides& extra = {}) const;
    // Runs to the end. The invocation's own variables win over env, its
    // working directory (when set) over cwd. A run that times out fails the
    // test.
    Outcome run(const std::vector<std::string>& args, Invocation how = {}) const;
    // On a new pseudo-terminal, as a user at a terminal runs it; none when it
    // cannot start.
    std::optional<PtyChild> on_terminal(const std::vector<std::string>& args, PtyOptions opts = {},
                                        const EnvOverrides& extra = {}) const;
    // In the background, in a process group of its own. Throws when it cannot
    // start.
    BackgroundRun start(const std::vector<std::string>& args, const EnvOverrides& extra = {}) const;
};

}  // namespace qv::testing
