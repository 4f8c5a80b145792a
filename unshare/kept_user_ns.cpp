#include "unshare/kept_user_ns.hpp"

#include <fcntl.h>
#include <linux/nsfs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/text.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

constexpr long kDefaultIdleSeconds = 600;
// The keeper looks at its record this often, so a removed home or a newer
// keeper ends it soon.
constexpr long kCheckSeconds = 10;
// The keeper's process name.
constexpr const char* kKeeperName = "qv-userns";

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

bool pidfd_signal(int pidfd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

// A file's text without its final line end.
std::string file_line(const std::string& path) {
    std::string text = qv::read_file(path).value_or("");
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::optional<pid_t> recorded_pid(const std::string& record) {
    long long pid = 0;
    if (!qv::parse_int(file_line(record), 2, 4194304, &pid)) return std::nullopt;
    return static_cast<pid_t>(pid);
}

// The ranges of a uid_map or gid_map text, in the order of their inside ids;
// none when the text is not such a map.
std::vector<IdRange> ranges_of(const std::string& text) {
    std::vector<IdRange> out;
    std::size_t at = 0;
    for (;;) {
        auto inside = qv::scan_int(text, &at);
        if (!inside) break;
        auto outside = qv::scan_int(text, &at);
        auto count = qv::scan_int(text, &at);
        if (!outside || !count || *inside < 0 || *outside < 0 || *count < 0) return {};
        out.push_back({static_cast<unsigned long>(*inside), static_cast<unsigned long>(*outside),
                       static_cast<unsigned long>(*count)});
    }
    if (text.find_first_not_of(" \n", at) != std::string::npos) return {};
    std::sort(out.begin(), out.end(), [](const IdRange& a, const IdRange& b) { return a.inside < b.inside; });
    return out;
}

bool same_ranges(const std::vector<IdRange>& want, const std::string& text) {
    return ranges_of(text) == ranges_of(map_text(want));
}

bool same_file(int a, int b) {
    struct stat sa = {};
    struct stat sb = {};
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Whether the user namespace ns is owned by our user and its parent is our
// own user namespace.
bool ours_and_below_ours(int ns) {
    uid_t owner = 0;
    if (::ioctl(ns, NS_GET_OWNER_UID, &owner) != 0 || owner != ::getuid()) return false;
    qv::UniqueFd parent(::ioctl(ns, NS_GET_PARENT));
    qv::UniqueFd ours(::open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC));
    return parent && ours && same_file(parent.get(), ours.get());
}

// What `ps` shows for the keeper instead of the command line of the run that
// started it (which may carry a token).
void retitle(const char* title) {
    Settings& s = settings();
    if (s.args && s.args_size > 0) {
        std::memset(s.args, 0, s.args_size);
        std::strncpy(s.args, title, s.args_size - 1);
    }
    ::prctl(PR_SET_NAME, kKeeperName);
}

// The keeper's life after its namespace is mapped: it holds nothing but the
// namespace and ends once its record is gone, names another process, or
// was not renewed for idle_s seconds.
[[noreturn]] void keep(const std::string& record, long idle_s) {
    if (::close_range(0, ~0U, 0) != 0) {
        long max = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 0; fd < (max > 0 ? max : 1024); ++fd) ::close(fd);
    }
    int null = ::open("/dev/null", O_RDWR);
    if (null == 0) {
        ::dup2(0, 1);
        ::dup2(0, 2);
    }
    [[maybe_unused]] int r = ::chdir("/");
    sigset_t all;
    sigfillset(&all);
    ::sigprocmask(SIG_UNBLOCK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    retitle("quelvane-unshare: user namespace keeper");
    pid_t self = ::getpid();
    long wait_s = std::min(idle_s, kCheckSeconds);
    for (;;) {
        timespec pause{wait_s, 0};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
        struct stat st = {};
        if (::stat(record.c_str(), &st) != 0 || recorded_pid(record) != self) _exit(0);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        long left = static_cast<long>(st.st_mtim.tv_sec + idle_s - now.tv_sec);
        if (left <= 0) _exit(0);
        wait_s = std::min(left, kCheckSeconds);
    }
}

// Starts a keeper in a user namespace of its own with map applied, no child
// of ours (it outlives this run), and records it. Returns its pid, or -1 (err
// says why).
pid_t start_keeper(const IdMapping& map, const std::string& record, long idle_s, std::string* err) {
    int ready[2], go[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        *err = qv::strprintf("pipe: %s", std::strerror(errno));
        return -1;
    }
    qv::UniqueFd ready_r(ready[0]), ready_w(ready[1]);
    // A socket, so that releasing a keeper that died meanwhile is an error
    // rather than SIGPIPE.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0) {
        *err = qv::strprintf("socketpair: %s", std::strerror(errno));
        return -1;
    }
    qv::UniqueFd go_r(go[0]), go_w(go[1]);
    std::fflush(nullptr);
    pid_t middle = ::fork();
    if (middle < 0) {
        *err = qv::strprintf("fork: %s", std::strerror(errno));
        return -1;
    }
    if (middle == 0) {
        pid_t keeper = ::fork();
        if (keeper < 0) {
            pid_t failed = -errno;
            [[maybe_unused]] ssize_t w = ::write(ready[1], &failed, sizeof failed);
        }
        if (keeper != 0) _exit(0);
        // Only our ends: a run that dies before releasing the keeper ends it.
        ::close(ready[0]);
        ::close(go[1]);
        ::setsid();
        pid_t self = ::syscall(SYS_unshare, CLONE_NEWUSER) == 0 ? ::getpid() : -errno;
        [[maybe_unused]] ssize_t w = ::write(ready[1], &self, sizeof self);
        if (self < 0) _exit(125);
        char byte;
        ssize_t n;
        while ((n = ::read(go[0], &byte, 1)) < 0 && errno == EINTR) {
        }
        if (n != 1) _exit(125);
        keep(record, idle_s);
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    ready_w.reset();
    go_r.reset();
    pid_t keeper = 0;
    ssize_t n;
    while ((n = ::read(ready_r.get(), &keeper, sizeof keeper)) < 0 && errno == EINTR) {
    }
    if (n != sizeof keeper || keeper <= 0) {
        *err = qv::strprintf("starting the keeper: %s", std::strerror(n == sizeof keeper ? -keeper : EAGAIN));
        return -1;
    }
    // Not our child: it is signalled through a pidfd, never by a number that
    // may name another process by then.
    qv::UniqueFd pidfd(pidfd_open(keeper));
    auto abandon = [&] {
        if (pidfd) pidfd_signal(pidfd.get(), SIGKILL);
        return -1;
    };
    if (!pidfd) {
        *err = qv::strprintf("pidfd_open: %s", std::strerror(errno));
        return abandon();
    }
    if (!apply_id_mapping(keeper, map, err)) return abandon();
    if (!qv::write_file_atomic(record, qv::strprintf("%d\n", static_cast<int>(keeper)), err))
        return abandon();
    if (::send(go_w.get(), "1", 1, MSG_NOSIGNAL) != 1) {
        *err = "the keeper ended before it was released";
        return -1;
    }
    return keeper;
}

// The record of the keeper under a runtime home.
std::string keeper_record(const std::string& home) {
    return home + "/userns";
}

// How long a keeper waits for the next run, in seconds.
long idle_seconds() {
    const char* env = std::getenv("QUELVANE_USERNS_IDLE");
    long long v = 0;
    if (env && qv::parse_int(env, 0, 31536000, &v)) return static_cast<long>(v);
    return kDefaultIdleSeconds;
}

// The user namespace of pid when it may be joined for map: alive, directly
// below ours, owned by us, with exactly map's ranges and setgroups allowed.
qv::UniqueFd joinable_user_namespace(pid_t pid, const IdMapping& map) {
    qv::UniqueFd pidfd(pidfd_open(pid));
    if (!pidfd) return {};
    std::string proc = qv::strprintf("/proc/%d/", static_cast<int>(pid));
    qv::UniqueFd ns(::open((proc + "ns/user").c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns || !ours_and_below_ours(ns.get())) return {};
    if (!same_ranges(map.uids, qv::read_file(proc + "uid_map").value_or("")) ||
        !same_ranges(map.gids, qv::read_file(proc + "gid_map").value_or("")) ||
        file_line(proc + "setgroups") != "allow")
        return {};
    // Alive after all of that was read: the pid named the same process
    // throughout (a pid is not reused while its process lives).
    if (!pidfd_signal(pidfd.get(), 0)) return {};
    return ns;
}

// The record's path, absolute: the keeper looks at it from "/".
std::string absolute_record(const std::string& home) {
    std::string record = keeper_record(home);
    if (!record.empty() && record[0] == '/') return record;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return record;
    return std::string(cwd) + "/" + record;
}

}  // namespace

qv::UniqueFd kept_user_namespace(const IdMapping& map, const std::string& home, bool may_start,
                                 std::string* err) {
    if (map.kind != IdMapping::Kind::subordinate) return {};
    long idle_s = idle_seconds();
    if (idle_s <= 0) return {};
    // Without pidfds no recorded process can be told from one that took its
    // number: keep nothing.
    static const bool has_pidfd = [] {
        qv::UniqueFd self(pidfd_open(::getpid()));
        return self.valid() || errno != ENOSYS;
    }();
    if (!has_pidfd) return {};
    std::string record = absolute_record(home);
    if (auto pid = recorded_pid(record)) {
        if (qv::UniqueFd ns = joinable_user_namespace(*pid, map)) {
            ::utimensat(AT_FDCWD, record.c_str(), nullptr, 0);
            debug(msg::kKeptUserNs, static_cast<int>(*pid));
            return ns;
        }
    }
    if (!may_start) return {};
    pid_t keeper = start_keeper(map, record, idle_s, err);
    if (keeper < 0) return {};
    debug(msg::kKeeperStarted, static_cast<int>(keeper), idle_s);
    qv::UniqueFd ns = joinable_user_namespace(keeper, map);
    if (!ns) *err = "the new user namespace keeper ended at once";
    return ns;
}

void end_keeper(const std::string& home) {
    std::string record = keeper_record(home);
    auto pid = recorded_pid(record);
    ::unlink(record.c_str());
    if (!pid) return;
    qv::UniqueFd pidfd(pidfd_open(*pid));
    if (!pidfd) return;
    // Only a keeper of ours: in our PID namespace (no container's process),
    // named as a keeper, in a user namespace of ours directly below ours.
    std::string proc = qv::strprintf("/proc/%d/", static_cast<int>(*pid));
    qv::UniqueFd pid_ns(::open((proc + "ns/pid").c_str(), O_RDONLY | O_CLOEXEC));
    qv::UniqueFd our_pid_ns(::open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC));
    if (!pid_ns || !our_pid_ns || !same_file(pid_ns.get(), our_pid_ns.get())) return;
    if (file_line(proc + "comm") != kKeeperName) return;
    qv::UniqueFd ns(::open((proc + "ns/user").c_str(), O_RDONLY | O_CLOEXEC));
    if (!ns || !ours_and_below_ours(ns.get())) return;
    if (pidfd_signal(pidfd.get(), SIGTERM)) debug(msg::kKeeperEnded, static_cast<int>(*pid));
}

}  // namespace unshare
