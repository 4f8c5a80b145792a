/*
 * Works out which user and group ids a container may use, and runs child processes in a user
 * namespace that has that mapping. The mapping is derived once from the caller's uid and the files
 * under /etc. The start function then joins a kept namespace or forks a child that makes a new
 * one. In the second case the order is fixed: the child unshares and reports, the parent writes
 * the maps, and only then does the child get its go-ahead. Tree removal builds on this when plain
 * removal fails.
 */
#include "unshare/id_map.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io.hpp"
#include "common/process.hpp"
#include "common/remove_tree.hpp"
#include "common/text.hpp"
#include "unshare/kept_user_ns.hpp"
#include "unshare/settings.hpp"
#include "unshare/signals.hpp"

namespace unshare {

namespace {

// The size of the range a full mapping gives a container, as rootless and
// rootful runtimes do.
constexpr unsigned long kRangeSize = 65536;

// The name of uid in /etc/passwd (read directly: the static build has no
// name service modules).
std::string user_name(uid_t uid) {
    auto text = qv::read_file("/etc/passwd");
    // With no name, the subordinate lookup can still match an entry by numeric uid.
    if (!text) return {};
    for (const std::string& line : qv::split(*text, '\n')) {
        auto f = qv::split(line, ':');
        long long id = 0;
        if (f.size() > 2 && qv::parse_int(f[2], 0, 4294967295LL, &id) && static_cast<uid_t>(id) == uid)
            return f[0];
    }
    return {};
}

bool write_proc(const std::string& path, const std::string& text) {
    qv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!fd) return false;
    // The kernel takes an id map in one write only, so a short write counts as failure rather than
    // being continued.
    return ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// For pid 500 with ranges {0, 1000, 1} and {1, 100000, 65536} this gives: newuidmap 500 0 1000 1 1
// 100000 65536.
std::vector<std::string> helper_args(const char* helper, pid_t pid, const std::vector<IdRange>& ranges) {
    std::vector<std::string> argv{helper, std::to_string(pid)};
    for (const IdRange& r : ranges) {
        argv.push_back(std::to_string(r.inside));
        argv.push_back(std::to_string(r.outside));
        argv.push_back(std::to_string(r.count));
    }
    return argv;
}

IdMapping compute_mapping() {
    IdMapping m;
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (uid == 0) {
        m.kind = IdMapping::Kind::root;
        m.uids = {{0, 0, kRangeSize}};
        m.gids = {{0, 0, kRangeSize}};
        return m;
    }
    // Both unprivileged outcomes map the caller to id 0 inside. Kind stays at its default, single,
    // unless the subordinate branch below is taken.
    m.uids = {{0, uid, 1}};
    m.gids = {{0, gid, 1}};
    std::string name = user_name(uid);
    auto sub_u = subordinate_range(qv::read_file("/etc/subuid").value_or(""), name, uid);
    // Entries in /etc/subgid are keyed by user, not by group, hence name and uid here too.
    auto sub_g = subordinate_range(qv::read_file("/etc/subgid").value_or(""), name, uid);
    bool helpers = qv::program_exists("newuidmap") && qv::program_exists("newgidmap");
    if (sub_u && sub_g && helpers) {
        m.kind = IdMapping::Kind::subordinate;
        // Inside ids start at 1 because 0 is the caller. An entry of 100000:65536 yields ids
        // 1-65536; one of 1000 ids yields 1-1000, and a larger one is cut to kRangeSize.
        m.uids.push_back({1, sub_u->first, std::min(sub_u->second, kRangeSize)});
        m.gids.push_back({1, sub_g->first, std::min(sub_g->second, kRangeSize)});
        return m;
    }
    std::string who = name.empty() ? std::to_string(uid) : name;
    if (!sub_u || !sub_g)
        m.limitation = qv::strprintf("no subordinate ids for %s in /etc/subuid and /etc/subgid", who.c_str());
    else
        m.limitation = "newuidmap and newgidmap are missing (package uidmap)";
    return m;
}

}  // namespace

// The first well-formed entry for the user wins and later ones are ignored, so several ranges are
// not joined.
std::optional<std::pair<unsigned long, unsigned long>> subordinate_range(const std::string& text,
                                                                         const std::string& name,
                                                                         unsigned long id) {
    std::string id_text = std::to_string(id);
    for (const std::string& line : qv::split(text, '\n')) {
        auto f = qv::split(line, ':');
        // The test for an empty first field matters when name is empty too: such a line would
        // otherwise match a user without a passwd entry.
        if (f.size() != 3 || f[0].empty() || (f[0] != name && f[0] != id_text)) continue;
        long long start = 0, count = 0;
        if (!qv::parse_int(f[1], 0, 4294967295LL, &start) || !qv::parse_int(f[2], 1, 4294967295LL, &count))
            continue;
        return std::make_pair(static_cast<unsigned long>(start), static_cast<unsigned long>(count));
    }
    return std::nullopt;
}

const IdMapping& caller_id_mapping() {
    // Computed on first use and kept for the life of the process; later edits to the id files are
    // not seen.
    static const IdMapping m = compute_mapping();
    return m;
}

std::string map_text(const std::vector<IdRange>& ranges) {
    std::string out;
    for (const IdRange& r : ranges) qv::append_printf(out, "%lu %lu %lu\n", r.inside, r.outside, r.count);
    return out;
}

bool apply_id_mapping(pid_t pid, const IdMapping& map, std::string* err) {
    std::string proc = qv::strprintf("/proc/%d/", static_cast<int>(pid));
    if (map.kind != IdMapping::Kind::subordinate) {
        // A single id may only be mapped once setgroups is denied; with
        // the full range apt and su may still set their groups.
        if (map.kind == IdMapping::Kind::single) write_proc(proc + "setgroups", "deny\n");
        // The setgroups result is not checked: where the kernel requires the denial, it refuses
        // the gid_map write below, and that is reported.
        if (!write_proc(proc + "uid_map", map_text(map.uids))) {
            *err = qv::strprintf("uid_map: %s", std::strerror(errno));
            return false;
        }
        if (!write_proc(proc + "gid_map", map_text(map.gids))) {
            *err = qv::strprintf("gid_map: %s", std::strerror(errno));
            return false;
        }
        return true;
    }
    // The setuid helpers check the ranges against /etc/subuid and
    // /etc/subgid; both run at once.
    qv::SpawnOptions so;
    so.in = qv::Stdio::null();
    so.out = qv::Stdio::pipe();
    so.err_to_out = true;
    std::string e1, e2;
    auto u = qv::spawn(helper_args("newuidmap", pid, map.uids), so, &e1);
    auto g = qv::spawn(helper_args("newgidmap", pid, map.gids), so, &e2);
    bool ok = true;
    // Both helpers are read and waited for even after one has failed, so neither is left unreaped.
    for (auto* c : {&u, &g}) {
        if (!*c) {
            ok = false;
            continue;
        }
        std::string text;
        // Output is drained before waiting, since a helper blocked on a full pipe would never
        // exit.
        qv::read_all((*c)->out.get(), &text);
        qv::ExitStatus st = (*c)->wait();
        if (!st.exited() || st.code() != 0) {
            if (ok) *err = qv::strprintf("%s: %s", c == &u ? "newuidmap" : "newgidmap", text.c_str());
            ok = false;
        }
    }
    // A spawn error is used only when no helper output has filled err, so err should be empty on
    // entry.
    if (!u && err->empty()) *err = e1;
    if (!g && err->empty()) *err = e2;
    while (!err->empty() && (err->back() == '\n' || err->back() == ' ')) err->pop_back();
    return ok;
}

// Outer ranges {0, 1000, 1} and {1, 100000, 65536} become {0, 0, 1} and {1, 1, 65536}. Kind root
// makes apply_id_mapping write them directly and leave setgroups alone.
IdMapping nested_mapping(const IdMapping& outer) {
    IdMapping m;
    m.kind = IdMapping::Kind::root;
    // One range for each of outer's: the kernel takes a range only when it
    // lies within one range of the outer namespace.
    auto identity = [](const std::vector<IdRange>& ranges) {
        std::vector<IdRange> out;
        for (const IdRange& r : ranges) out.push_back({r.inside, r.inside, r.count});
        return out;
    };
    m.uids = identity(outer.uids);
    m.gids = identity(outer.gids);
    return m;
}

pid_t start_in_user_namespace(const IdMapping& map, const std::function<int()>& body, std::string* err,
                              bool may_start_keeper) {
    // A kept namespace with this mapping is joined at once; a new one is
    // mapped once the child has made it.
    std::string keep_err;
    // Failing to get a kept namespace is not an error: keep_err is dropped and a new namespace is
    // made.
    qv::UniqueFd kept = kept_user_namespace(map, runtime_home(), may_start_keeper, &keep_err);
    // The go-ahead goes over a socket: a child already gone makes sending it
    // an error, not SIGPIPE.
    int ready[2] = {-1, -1}, go[2] = {-1, -1};
    if (!kept &&
        (::pipe2(ready, O_CLOEXEC) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, go) != 0)) {
        *err = qv::strprintf("pipe: %s", std::strerror(errno));
        for (int fd : {ready[0], ready[1]})
            if (fd >= 0) ::close(fd);
        return -1;
    }
    qv::UniqueFd ready_r(ready[0]), ready_w(ready[1]), go_r(go[0]), go_w(go[1]);
    pid_t pid = ::fork();
    if (pid < 0) {
        *err = qv::strprintf("fork: %s", std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        ::setsid();
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (kept) {
            // The parent has already been given a pid on this path, so a failed join shows up only
            // as exit status 125.
            if (::setns(kept.get(), CLONE_NEWUSER) != 0) _exit(125);
        } else {
            char byte = ::syscall(SYS_unshare, CLONE_NEWUSER) == 0 ? 1 : 0;
            [[maybe_unused]] ssize_t w = ::write(ready[1], &byte, 1);
            if (!byte) _exit(125);
            ssize_t n;
            while ((n = ::read(go[0], &byte, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1) _exit(125);
        }
        // The run's stop handlers are not the body's: a stop ends it.
        for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGWINCH, SIGCHLD}) ::signal(sig, SIG_DFL);
        // Leaves without running the exit handlers and destructors inherited from the parent.
        _exit(body());
    }
    if (kept) return pid;
    // With the parent's write end closed, the read below returns 0 if the child dies before
    // reporting, instead of blocking forever.
    ready_w.reset();
    go_r.reset();
    char byte = 0;
    ssize_t n;
    while ((n = ::read(ready_r.get(), &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1 || !byte || !apply_id_mapping(pid, map, err)) {
        // The child reports one byte and no errno, so a failed unshare gets this fixed text.
        if (err->empty()) *err = qv::strprintf("unshare: %s", std::strerror(EPERM));
        ::kill(pid, SIGKILL);
        // The child may still be waiting for its go-ahead, so it is killed and reaped here; on
        // success, reaping is the caller's task.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return -1;
    }
    [[maybe_unused]] ssize_t w = ::send(go_w.get(), "1", 1, MSG_NOSIGNAL);
    return pid;
}

bool remove_mapped_tree(const std::string& path) {
    if (qv::remove_tree(path)) return true;
    const IdMapping& map = caller_id_mapping();
    // The other kinds give no access to further ids, so a second try could not do better.
    if (map.kind != IdMapping::Kind::subordinate) return false;
    std::string err;
    pid_t pid = start_in_user_namespace(
        map, [&path] { return qv::remove_tree(path) ? 0 : 1; }, &err, false);
    if (pid < 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child that was killed or could not enter the namespace counts as a failed removal.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace unshare
