// Process state that a test changes for a while and must give back: an
// environment variable, the working directory, standard error.
#pragma once

#include <optional>
#include <string>

#include "common/fd.hpp"

namespace qv::testing {

// Sets (or, with none, removes) an environment variable until destroyed.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Changes the working directory until destroyed. Throws when it cannot.
class ScopedCwd {
  public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;

  private:
    UniqueFd old_;
};

// Sends descriptor 2 into a temporary file until destroyed, so a test can
// read what the code under test wrote to standard error.
class StderrCapture {
  public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written to standard error since the capture began.
    std::string text() const;

  private:
    UniqueFd saved_;
    UniqueFd file_;
};

}  // namespace qv::testing
