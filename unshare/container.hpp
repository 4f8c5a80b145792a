// The container's first process, process 1 of the new PID namespace: waits
// until its id maps are written, builds the root (overlay or bind mount),
// takes what it needs of the host (device nodes, /sys, the bound folders, a
// fresh /proc) as detached mounts, switches the root, and only then creates
// and mounts anything inside it, so no link an image plants can lead a path
// to the host. Then it masks what must not be changed from inside, drops the
// capabilities a container does not need, and stays as the container's init.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <signal.h>
#include <sys/ioctl.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace unshare {

struct ContainerConfig {
    int pipe_read = -1;   // the first process waits for a byte on it
    int pipe_write = -1;  // the parent writes the byte once the id maps are written
    int pty_socket = -1;  // interactive: where the terminal's master goes
    int lock_fd = -1;     // the work directory's lock, held as long as the container lives
    std::string rootfs;   // overlay lower layer, or bind source
    std::string merged;   // the new root: mounted over the image's folder
    std::string upper;    // overlay upper layer
    std::string workdir;  // overlay work directory
    std::string hostname;
    std::optional<std::string> command;  // one string for the shell; none or empty: interactive
    std::vector<std::string> argv;       // several words: run as they are, no shell
    std::optional<std::string> bind_dir;
    std::optional<std::string> persist_dir;
    bool overlay = false;      // cleared when the overlay mount is refused
    bool interactive = false;  // a terminal of the container's own, relayed
    winsize window{};          // its first size
    sigset_t exec_mask{};      // the signal mask the executed program starts with
};

// The entry point of the cloned first process. Returns the status the
// container ends with: the command's (128 + the signal when a signal ended
// it), 1 for a failed setup step, 127 when nothing could be executed.
int container_main(ContainerConfig& cfg);

// The container's init: starts the command in a session of its own, forwards
// SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2 and SIGWINCH to its
// process group, reaps every orphan and returns the command's status.
int run_init(const ContainerConfig& cfg, const std::string& pty_slave);

// The last part of the command's process: environment, working directory,
// and the exec of the entrypoint, shell or command. Returns only when
// nothing could be executed (127).
int exec_in_container(const ContainerConfig& cfg);

// What the command's process executes, first match wins. Paths are inside
// the container; a command string counts only when it is not empty.
struct ExecChoice {
    std::string program;  // without a "/": looked up on the container's PATH
    std::vector<std::string> argv;
};
struct ExecSituation {
    std::optional<std::string> command;
    std::vector<std::string> words;  // the several-word form
    bool gui = false;                // /entrypoint-gui.sh executable
    bool entrypoint = false;         // /usr/local/bin/quelvane-entrypoint executable
    bool bash = false;               // /bin/bash executable
};
// The programs to try, in order: the next one runs only when the exec of the
// one before failed.
std::vector<ExecChoice> exec_plan(const ExecSituation& s);

// The words of a command string that any shell runs as one program path with
// plain arguments (no quoting, expansion, redirection, operator or
// assignment); nothing for any other string.
std::optional<std::vector<std::string>> plain_command_words(std::string_view command);

// A random version-4 UUID text ("8-4-4-4-12" lower-case hexadecimal).
std::string random_uuid();

}  // namespace unshare
