#include "host/pid_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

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

namespace {

// The inodes of the sockets listening on 127.0.0.1:port.
std::vector<unsigned long> listening_inodes(int port) {
    std::vector<unsigned long> inodes;
    qv::UniqueFile f(std::fopen("/proc/net/tcp", "re"));
    if (!f) return inodes;
    char line[512];
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode"
    while (std::fgets(line, sizeof line, f.get())) {
        unsigned addr = 0, lport = 0, state = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, " %*d: %x:%x %*x:%*x %x %*x:%*x %*x:%*x %*x %*u %*u %lu", &addr, &lport, &state,
                        &inode) != 4)
            continue;
        // 0x0100007F is 127.0.0.1 as the kernel prints it; 0x0A is LISTEN.
        if (addr == 0x0100007Fu && static_cast<int>(lport) == port && state == 0x0A) inodes.push_back(inode);
    }
    return inodes;
}

}  // namespace

bool is_gateway_serving(int pid, int port) {
    if (!process_exists(pid)) return false;
    auto comm = qv::read_file(qv::strprintf("/proc/%d/comm", pid));
    if (!comm || *comm != "quelvane-host\n") return false;
    std::string fd_dir = qv::strprintf("/proc/%d/fd", pid);
    qv::UniqueDir dir(::opendir(fd_dir.c_str()));
    if (!dir) return true;  // not ours to look into: the name has to do
    std::vector<unsigned long> inodes = listening_inodes(port);
    while (dirent* e = ::readdir(dir.get())) {
        if (e->d_name[0] == '.') continue;
        char target[64];
        ssize_t n = ::readlinkat(::dirfd(dir.get()), e->d_name, target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = '\0';
        unsigned long inode = 0;
        if (std::sscanf(target, "socket:[%lu]", &inode) != 1) continue;
        if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end()) return true;
    }
    return false;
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
