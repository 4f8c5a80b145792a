// The gateway's pid file ".quelvane/host.pid": the serving process's id and
// its port, "%d\n%d\n". The server writes it once it listens; every client
// command finds the server through it.
#pragma once

#include <optional>
#include <string>

namespace host {

inline constexpr const char* kPidFilePath = ".quelvane/host.pid";

struct PidFileContent {
    int pid;
    int port;
};

// The two numbers of the pid file, or none when it does not open or does not
// hold two numbers.
std::optional<PidFileContent> read_pid_file(const std::string& path = kPidFilePath);

// Whether a process with that id exists (a signal-0 probe succeeds, or is
// refused for lack of permission).
bool process_exists(int pid);

// Whether pid is a gateway serving on port: a process of this program that
// holds a socket listening on 127.0.0.1 at that port. A pid file left over
// from before a reboot may name some other live process. When the process's
// descriptors cannot be read (another user's), its name decides.
bool is_gateway_serving(int pid, int port);

// Replaces the pid file atomically, so a client never reads half of it.
bool write_pid_file(int pid, int port, const std::string& path = kPidFilePath);

// Removes the pid file when it still names pid: a server that stops must not
// take away the pid file of another one started after it.
void remove_pid_file_of(int pid, const std::string& path = kPidFilePath);

}  // namespace host
