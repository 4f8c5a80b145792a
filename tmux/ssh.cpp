#include "tmux/ssh.hpp"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/process.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"

namespace tmux {

namespace {

// ssh names a master's socket after a hash of the connection (%C: 40
// characters) and, while it binds, adds a suffix of up to 17 more.
constexpr std::size_t kSocketNameRoom = 1 + 40 + 17;

bool fits_socket_path(const std::string& dir) {
    return dir.size() + kSocketNameRoom < sizeof(sockaddr_un{}.sun_path);
}

bool private_dir(const std::string& dir, std::string* err) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        if (err) *err = dir + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (err) *err = dir + ": " + std::strerror(errno);
        return false;
    }
    // Someone else's folder (or a link planted in /tmp) would let them
    // ride on our connection.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        if (err) *err = dir + ": not a private folder of this user";
        return false;
    }
    return true;
}

bool sharing_enabled(const Settings& s) {
    std::string v = s.ssh_sharing;
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return !(v == "0" || v == "no" || v == "false" || v == "off");
}

// ssh expands %-tokens in ControlPath: a '%' of the folder is written twice.
std::string control_path_of(const std::string& dir) {
    std::string out;
    for (char c : dir) {
        if (c == '%') out += '%';
        out += c;
    }
    return out + "/%C";
}

std::string last_line(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0) {
        while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
        std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        if (end > start) {
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) return line;
        }
        if (start == 0) break;
        end = start - 1;
    }
    return {};
}

}  // namespace

std::string control_dir(std::string* err) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::string dir = std::string(runtime) + "/quelvane-tmux";
        if (fits_socket_path(dir) && private_dir(dir, nullptr)) return dir;
    }
    std::string dir = qv::strprintf("/tmp/quelvane-tmux-%u", static_cast<unsigned>(::geteuid()));
    if (private_dir(dir, err)) return dir;
    return {};
}

std::string ssh_command(const Settings& s, const std::string& remote_command) {
    // exec: a timeout that ends the shell ends ssh.
    std::string cmd = "exec ssh";
    if (sharing_enabled(s)) {
        std::string dir = control_dir();
        if (!dir.empty())
            cmd += " -o ControlMaster=auto -o " + qv::shell_quote("ControlPath=" + control_path_of(dir)) +
                   " -o ControlPersist=60";
    }
    // TMUX_REMOTE_HOST holds options and the destination as the user writes
    // them, so the whole line runs through the local shell.
    return cmd + " " + s.remote_host + " " + qv::shell_quote(remote_command);
}

std::optional<qv::Child> start_remote(const Settings& s, const std::string& remote_command, bool detached) {
    qv::SpawnOptions opts;
    opts.in = qv::Stdio::null();
    opts.out = qv::Stdio::pipe();
    opts.err = qv::Stdio::pipe();
    // Without a controlling terminal ssh asks nothing (no passphrase or host
    // key prompt over the dashboard's screen); it fails and says why.
    opts.new_session = detached;
    return qv::spawn({"/bin/sh", "-c", ssh_command(s, remote_command)}, opts);
}

RemoteResult remote_result(qv::RunResult r) {
    RemoteResult res;
    res.started = true;
    res.status = r.status.shell_code();
    res.out = std::move(r.out);
    res.last_error = last_line(r.err);
    if (r.timed_out) res.last_error = "ssh: no answer in time";
    return res;
}

RemoteResult run_remote(const Settings& s, const std::string& remote_command, bool detached, int timeout_ms) {
    auto child = start_remote(s, remote_command, detached);
    if (!child) return {};
    return remote_result(qv::finish(*child, {}, timeout_ms, detached));
}

}  // namespace tmux
