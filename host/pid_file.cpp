#include "host/pid_file.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/text.hpp"

namespace host {

std::optional<PidFileContent> read_pid_file(const std::string& path) {
    qv::UniqueFile f(std::fopen(path.c_str(), "re"));
    if (!f) return std::nullopt;
    PidFileContent c{};
    if (std::fscanf(f.get(), "%d\n%d", &c.pid, &c.port) != 2) return std::nullopt;
    return c;
}

bool process_exists(int pid) {
    // EPERM: the process exists but belongs to another user; its pid file
    // is not stale.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

bool write_pid_file(int pid, int port, const std::string& path) {
    std::string err;
    return qv::write_file_atomic(path, qv::strprintf("%d\n%d\n", pid, port), &err);
}

void remove_pid_file_of(int pid, const std::string& path) {
    auto c = read_pid_file(path);
    if (c && c->pid == pid) ::unlink(path.c_str());
}

}  // namespace host
