// The parent side of a container run: the user-namespace check, the work
// directory, the first process with its id maps, waiting, signals and the
// clean-up.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <optional>
#include <string>
#include <vector>

namespace unshare {

// Step 1: whether this user may create a user namespace. Prints the result.
bool system_check();

struct RunRequest {
    std::string rootfs;
    std::string name;                    // host name
    std::optional<std::string> command;  // one word: a command string for the shell
    std::vector<std::string> words;      // several words: run as they are
    std::optional<std::string> bind_dir;
    std::optional<std::string> persist_dir;
    bool no_overlay = false;
};

// Steps 4 and 5: runs the container and returns the program's exit status.
// SIGINT, SIGTERM or SIGHUP during the run stop the container and give 128
// plus the signal number once it is gone and its work directory removed.
int run_container(const RunRequest& req);

// The first two numbers of a kernel release ("6.1.0-13" gives 6 and 1), each
// 0 when missing.
void kernel_version(const char* release, int* major, int* minor);

// Whether overlayfs works in a user namespace on that kernel (5.11 on).
bool overlay_supported(int major, int minor);

// The command as shown on the "$" line: the value after "--pat" (an access
// token) is replaced by "***".
std::string mask_secrets(const std::string& command);

// The command as the "$" line shows it: the string, or the words (quoted
// where a shell would need it), masked.
std::string shown_command(const RunRequest& req);

}  // namespace unshare
