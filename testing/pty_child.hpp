// A child process on a new pseudo-terminal: the test writes keys to it and
// reads what it draws, as a user at a terminal would.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/fd.hpp"
#include "common/process.hpp"

namespace qv::testing {

struct PtyOptions {
    std::vector<std::string> env;  // empty: the test's environment
    std::string cwd;
    unsigned short rows = 24;
    unsigned short cols = 80;
};

class PtyChild {
public:
    // Starts argv on a new pseudo-terminal (its controlling terminal and its
    // three standard streams). None when it cannot start.
    static std::optional<PtyChild> start(const std::vector<std::string>& argv, const PtyOptions& opts = {});

    int master() const { return master_.get(); }
    pid_t pid() const { return child_.pid(); }

    bool write(const std::string& bytes);
    // Reads what is available within the timeout and appends it to output().
    void pump(std::chrono::milliseconds timeout);
    // Reads until output() holds needle (true) or the timeout passes (false).
    bool read_until(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    const std::string& output() const { return output_; }
    void clear_output() { output_.clear(); }

    bool resize(unsigned short rows, unsigned short cols);
    bool signal(int sig) { return child_.kill(sig); }
    // Waits for the child, reading its output meanwhile; none on timeout.
    std::optional<ExitStatus> wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    UniqueFd master_;
    Child child_;
    std::string output_;
};

}  // namespace qv::testing
