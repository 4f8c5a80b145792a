// Running a built program of the suite the way a user would, capturing its
// standard output, standard error and status separately.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/process.hpp"

namespace qv::testing {

// build/bin/<name>
std::string bin_path(const std::string& name);

struct Invocation {
    std::vector<std::string> args;
    // Variables added to (or, with a value of none, removed from) the
    // test's own environment.
    std::map<std::string, std::optional<std::string>> env;
    bool clean_env = false;  // start from an empty environment instead
    std::string cwd;
    std::string input;      // standard input; /dev/null when empty and !stdin_pipe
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

// The environment of the test with overrides applied, as KEY=VALUE texts.
std::vector<std::string> make_env(const std::map<std::string, std::optional<std::string>>& overrides,
                                  bool clean = false);

}  // namespace qv::testing
