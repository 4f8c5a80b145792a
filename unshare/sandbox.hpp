// The parent side of a container run: the user-namespace check, the work
// directory, the first process with its id maps, waiting, signals and the
// clean-up.
#pragma once

#include "unshare/sched_compat.hpp"

#include <optional>
#include <string>

namespace unshare {

// Step 1: whether this user may create a user namespace. Prints the result.
bool system_check();

struct RunRequest {
    std::string rootfs;
    std::string name;  // host name
    std::optional<std::string> command;
    std::optional<std::string> bind_dir;
    std::optional<std::string> persist_dir;
    bool no_overlay = false;
};

// Steps 4 and 5: runs the container and returns the program's exit status.
// SIGINT or SIGTERM during the run end the program from here with 128 plus
// the signal number, after the container is gone and its work directory
// removed.
int run_container(const RunRequest& req);

// The first two numbers of a kernel release ("6.1.0-13" gives 6 and 1), each
// 0 when missing.
void kernel_version(const char* release, int* major, int* minor);

// Whether overlayfs works in a user namespace on that kernel (5.11 on).
bool overlay_supported(int major, int minor);

// The command as shown on the "$" line: the value after "--pat" (an access
// token) is replaced by "***".
std::string mask_secrets(const std::string& command);

}  // namespace unshare
