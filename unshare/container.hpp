// The container's first process: waits until its id maps are written, builds
// the file system view (overlay or bind-mounted root, private /dev, /proc,
// /sys, /tmp, /run, host folders at /workspace and /persist), switches the
// root and executes the entrypoint, a shell or the command.
#pragma once

#include "unshare/sched_compat.hpp"

#include <signal.h>

#include <optional>
#include <string>
#include <vector>

namespace unshare {

struct ContainerConfig {
    int pipe_read = -1;   // the first process waits on it
    int pipe_write = -1;  // the parent closes it to release the first process
    std::string rootfs;   // overlay lower layer, or bind source
    std::string merged;   // the new root
    std::string upper;    // overlay upper layer
    std::string workdir;  // overlay work directory
    std::string hostname;
    std::optional<std::string> command;  // none or empty: interactive
    std::optional<std::string> bind_dir;
    std::optional<std::string> persist_dir;
    bool overlay = false;  // cleared when the overlay mount is refused
    sigset_t exec_mask{};  // the signal mask the executed program starts with
};

// The entry point of the cloned first process. Returns only on failure, with
// the status the process ends with (1 for a failed setup step, 127 when
// nothing could be executed).
int container_main(ContainerConfig& cfg);

// The last part of the first process, after the root switch: environment,
// working directory, and the exec of the entrypoint, shell or command.
// Returns only when nothing could be executed (127).
int exec_in_container(const ContainerConfig& cfg);

// What the first process executes, first match wins. Paths are inside the
// container; a command counts only when it is not empty.
struct ExecChoice {
    std::string program;
    std::vector<std::string> argv;
};
struct ExecSituation {
    std::optional<std::string> command;
    bool gui = false;         // /entrypoint-gui.sh executable
    bool entrypoint = false;  // /usr/local/bin/quelvane-entrypoint executable
    bool bash = false;        // /bin/bash executable
};
// The programs to try, in order: the next one runs only when the exec of the
// one before failed.
std::vector<ExecChoice> exec_plan(const ExecSituation& s);

// A random version-4 UUID text ("8-4-4-4-12" lower-case hexadecimal).
std::string random_uuid();

}  // namespace unshare
