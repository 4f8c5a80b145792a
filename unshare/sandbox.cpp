#include "unshare/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd.hpp"
#include "common/shell_quote.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "unshare/container.hpp"
#include "unshare/id_map.hpp"
#include "unshare/kept_user_ns.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"
#include "unshare/signals.hpp"
#include "unshare/terminal_relay.hpp"
#include "unshare/work_dirs.hpp"

namespace unshare {

namespace {

constexpr std::size_t kStackSize = 1048576;
// How long the container gets to end after SIGTERM before it is killed.
constexpr int kGraceMs = 2000;

int probe_child(void*) {
    return 0;
}

int container_entry(void* arg) {
    return container_main(*static_cast<ContainerConfig*>(arg));
}

// Starts the container's first process in a user namespace of its own made
// inside the kept one (ns_fd), with the same ids mapped as themselves: runs
// share no user namespace, so none reaches another's keyrings. A copy of
// this process joins the kept namespace (a process may only change its user
// namespace while it is single-threaded), clones the first process as our
// child and writes its maps, as root of the kept namespace may without a
// helper. Returns its pid, or -1 with errno set.
pid_t clone_in_kept_namespace(int ns_fd, const IdMapping& ids, char* stack_top, ContainerConfig* cfg) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    qv::UniqueFd result_r(fds[0]), result_w(fds[1]);
    IdMapping inner = nested_mapping(ids);
    pid_t middle = ::fork();
    if (middle < 0) return -1;
    if (middle == 0) {
        int result = -EPERM;
        if (::setns(ns_fd, CLONE_NEWUSER) != 0) {
            result = -errno;
        } else {
            pid_t pid = ::clone(
                container_entry, stack_top,
                CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | CLONE_PARENT | SIGCHLD, cfg);
            std::string err;
            if (pid < 0) {
                result = -errno;
            } else if (!apply_id_mapping(pid, inner, &err)) {
                result = -(errno ? errno : EPERM);
                ::kill(pid, SIGKILL);
            } else {
                result = pid;
            }
        }
        [[maybe_unused]] ssize_t w = ::write(fds[1], &result, sizeof result);
        _exit(0);
    }
    result_w.reset();
    int result = -EAGAIN;
    while (::read(result_r.get(), &result, sizeof result) < 0 && errno == EINTR) {
    }
    while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (result < 0) {
        errno = -result;
        return -1;
    }
    return result;
}

// Removes what the run keeps under "work" and forgets it.
void remove_work_dir(std::string* cleanup_path) {
    if (cleanup_path->empty()) return;
    debug(msg::kCleaningUp, cleanup_path->c_str());
    std::string record = *cleanup_path;
    remove_run(record.substr(0, record.rfind('/')), record);
    cleanup_path->clear();
}

void finish(int status, std::string* cleanup_path) {
    report("\n");
    step(5, "%s", msg::kCleanup);
    remove_work_dir(cleanup_path);
    report(msg::kDone, status);
}

// Waits for the first process, relaying its terminal when it has one. A
// stop signal sends it SIGTERM (its init passes that on to the command) and,
// after the grace period, SIGKILL. Returns the wait status.
int wait_container(pid_t pid, int pty_socket, TerminalRelay* relay) {
    long long kill_at = -1;
    bool stopping = false;
    qv::UniqueFd socket(pty_socket);
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (r == pid) {
            if (relay) relay->drain();
            return status;
        }
        if (r < 0 && errno != EINTR) return 0;
        if (stop_signal() && !stopping) {
            stopping = true;
            ::kill(pid, SIGTERM);
            kill_at = qv::monotonic_ms() + kGraceMs;
        }
        if (take_window_change() && relay) relay->resize();
        int timeout = -1;
        if (kill_at >= 0) {
            long long left = kill_at - qv::monotonic_ms();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                kill_at = -1;
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd p[3] = {{-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        if (socket) p[0].fd = socket.get();
        if (relay) p[1].fd = relay->output_fd();
        if (relay && relay->input_open()) p[2].fd = 0;
        poll_with_wake(p, 3, timeout);
        if (p[0].revents) {
            relay->attach(receive_fd(socket.get()));
            socket.reset();
        }
        if (p[1].revents) relay->pump_output();
        if (p[2].revents) relay->pump_input();
    }
}

std::string words_text(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) {
        if (!out.empty()) out += ' ';
        bool plain = !w.empty() && w.find_first_not_of(
                                       "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"
                                       "-_./=:,+@%") == std::string::npos;
        out += plain ? w : qv::shell_quote(w);
    }
    return out;
}

}  // namespace

std::string shown_command(const RunRequest& req) {
    if (!req.words.empty()) return mask_secrets(words_text(req.words));
    return req.command ? mask_secrets(*req.command) : std::string();
}

bool system_check() {
    step(1, "%s", msg::kChecking);
    // The probe is a process started in a user namespace of its own. It
    // shares our memory and runs before we continue (as vfork does), which
    // is much cheaper than copying the process.
    alignas(16) static char probe_stack[16384];
    pid_t pid = ::clone(probe_child, probe_stack + sizeof probe_stack,
                        CLONE_NEWUSER | CLONE_VM | CLONE_VFORK | SIGCHLD, nullptr);
    // Running out of processes or memory is a failed fork, not a verdict
    // on user namespaces.
    if (pid < 0 && (errno == EAGAIN || errno == ENOMEM)) return false;
    int status = 1 << 8;
    if (pid > 0) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        report("%s", msg::kUserNsOk);
        return true;
    }
    report("%s", msg::kUserNsMissing);
    return false;
}

void kernel_version(const char* release, int* major, int* minor) {
    *major = 0;
    *minor = 0;
    std::string_view text(release);
    std::size_t at = 0;
    auto number = [&](int* out) {
        auto v = qv::scan_digits(text, &at);
        if (v) *out = static_cast<int>(std::min<long long>(*v, 100000));
        return v.has_value();
    };
    if (!number(major)) return;
    if (at < text.size() && text[at] == '.') {
        ++at;
        number(minor);
    }
}

bool overlay_supported(int major, int minor) {
    return major > 5 || (major == 5 && minor > 10);
}

std::string mask_secrets(const std::string& command) {
    // Words as the shell reads them: quotes and backslashes group, blanks
    // separate. Each word's span and its unquoted value.
    struct Word {
        std::size_t begin, end;
        std::string value;
    };
    std::vector<Word> words;
    std::size_t i = 0, n = command.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
    while (i < n) {
        while (i < n && blank(command[i])) ++i;
        if (i >= n) break;
        Word w{i, i, {}};
        while (i < n && !blank(command[i])) {
            char c = command[i];
            if (c == '\'') {
                ++i;
                while (i < n && command[i] != '\'') w.value += command[i++];
                if (i < n) ++i;
            } else if (c == '"') {
                ++i;
                while (i < n && command[i] != '"') {
                    if (command[i] == '\\' && i + 1 < n) ++i;
                    w.value += command[i++];
                }
                if (i < n) ++i;
            } else if (c == '\\' && i + 1 < n) {
                w.value += command[i + 1];
                i += 2;
            } else {
                w.value += c;
                ++i;
            }
        }
        w.end = i;
        words.push_back(std::move(w));
    }
    std::string out;
    std::size_t copied = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word& w = words[k];
        std::size_t from, to;
        std::string replacement;
        if (w.value == "--pat" && k + 1 < words.size()) {
            from = words[k + 1].begin;
            to = words[k + 1].end;
            replacement = "***";
            ++k;
        } else if (w.value.rfind("--pat=", 0) == 0) {
            from = w.begin;
            to = w.end;
            replacement = "--pat=***";
        } else {
            continue;
        }
        out.append(command, copied, from - copied);
        out += replacement;
        copied = to;
    }
    out.append(command, copied, std::string::npos);
    return out;
}

int run_container(const RunRequest& req) {
    step(4, "%s", msg::kCreating);
    watch_signals();
    const IdMapping& ids = caller_id_mapping();
    if (!ids.limitation.empty()) report(msg::kSingleId, ids.limitation.c_str());
    std::string home = runtime_home();
    std::string work_root = home + "/work";
    ensure_private_dir(work_root);
    // A subordinate range is mapped once and kept between runs; when that
    // fails, this run maps its own and says what went wrong there.
    std::string keep_err;
    qv::UniqueFd kept_ns = kept_user_namespace(ids, home, true, &keep_err);
    if (!keep_err.empty()) debug(msg::kKeepFailed, keep_err.c_str());
    // Work directories of runs that ended without their clean-up (a lost
    // terminal, kill -9) go first.
    remove_stale_work_dirs(work_root);
    WorkDir wd;
    std::string cleanup_path;
    if (create_work_dir(work_root, req.rootfs, &wd)) cleanup_path = wd.path;
    auto fail = [&](int status) {
        finish(status, &cleanup_path);
        return status;
    };
    if (cleanup_path.empty()) {
        report(msg::kWorkDirFailed, std::strerror(errno));
        return fail(1);
    }
    const std::string work = cleanup_path;
    report(msg::kWorkDir, work.c_str());
    if (req.command || !req.words.empty()) report(msg::kCommandLine, shown_command(req).c_str());
    report("\n");

    bool overlay = false;
    utsname uts{};
    if (!req.no_overlay && ::uname(&uts) == 0) {
        int major = 0, minor = 0;
        kernel_version(uts.release, &major, &minor);
        debug(msg::kKernel, uts.release, major, minor);
        overlay = overlay_supported(major, minor);
        debug("%s", overlay ? msg::kKernelOverlay : msg::kKernelOld);
    }
    debug(msg::kFsMode, overlay ? "overlayfs" : "bind-mount");

    ContainerConfig cfg;
    cfg.rootfs = req.rootfs;
    cfg.hostname = qv::cut_field(req.name, 63);
    cfg.command = req.command;
    cfg.argv = req.words;
    cfg.bind_dir = req.bind_dir;
    cfg.persist_dir = req.persist_dir;
    // The new root is mounted over the image's own folder, in the
    // container's mount namespace only: no folder on disk for it.
    cfg.merged = req.rootfs;
    cfg.lock_fd = wd.lock.get();
    cfg.overlay = overlay;
    if (overlay) {
        cfg.upper = upper_dir_of(work);
        cfg.workdir = overlay_work_dir_of(work);
        if (!take_folder(work_root, cfg.upper) || !take_folder(work_root, cfg.workdir)) {
            report(msg::kWorkDirFailed, std::strerror(errno));
            return fail(1);
        }
        // The upper folder is the container's "/": every user inside must
        // reach it, whatever the caller's umask.
        ::chmod(cfg.upper.c_str(), 0755);
    }

    // A socket rather than a pipe: the byte that releases the first process
    // must not raise SIGPIPE when it is already gone.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        report(msg::kPipeFailed, std::strerror(errno));
        return fail(1);
    }
    qv::UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
    cfg.pipe_read = fds[0];
    cfg.pipe_write = fds[1];

    std::optional<TerminalRelay> relay;
    qv::UniqueFd sock_parent, sock_child;
    if (wants_terminal()) {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) == 0) {
            sock_parent.reset(sv[0]);
            sock_child.reset(sv[1]);
            cfg.interactive = true;
            cfg.pty_socket = sv[1];
            cfg.window = caller_window();
            relay.emplace();
        }
    }

    void* stack =
        ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        report("%s", msg::kStackFailed);
        return fail(1);
    }
    struct StackOwner {
        void* p;
        ~StackOwner() { ::munmap(p, kStackSize); }
    } stack_owner{stack};

    // A signal that came while preparing ends the run before it starts.
    if (int sig = stop_signal()) {
        remove_work_dir(&cleanup_path);
        return 128 + sig;
    }

    std::fflush(nullptr);
    pid_t pid;
    {
        HoldSignals hold;
        cfg.exec_mask = hold.before();
        char* stack_top = static_cast<char*>(stack) + kStackSize;
        pid = kept_ns ? clone_in_kept_namespace(kept_ns.get(), ids, stack_top, &cfg)
                      : ::clone(container_entry, stack_top,
                                CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | SIGCHLD, &cfg);
    }
    if (pid < 0) {
        report(msg::kCloneFailed, std::strerror(errno));
        return fail(1);
    }
    debug(msg::kContainerPid, static_cast<int>(pid));
    pipe_read.reset();
    sock_child.reset();

    std::string map_err;
    if (!kept_ns && !apply_id_mapping(pid, ids, &map_err)) {
        report(msg::kMapFailed, map_err.c_str());
        report("%s", msg::kMapsFailed);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        return fail(1);
    }
    auto shown = [](const std::vector<IdRange>& r) {
        std::string t = map_text(r);
        t.pop_back();
        for (char& c : t) c = c == '\n' ? '+' : c;
        return t;
    };
    debug(msg::kMaps, shown(ids.uids).c_str(), shown(ids.gids).c_str());
    if (relay) relay->enter_raw();
    // The byte says the maps are written; a parent that died says nothing.
    [[maybe_unused]] ssize_t go = ::send(pipe_write.get(), "1", 1, MSG_NOSIGNAL);
    pipe_write.reset();
    // While the container starts: what freeing folders costs on a disk
    // mounted with discard is spent here rather than after the run.
    if (overlay) trim_spares(work_root);

    int status = wait_container(pid, sock_parent.release(), relay ? &*relay : nullptr);
    if (relay) relay->restore();
    wd.lock.reset();
    if (int sig = stop_signal()) {
        remove_work_dir(&cleanup_path);
        return 128 + sig;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return fail(code);
}

}  // namespace unshare
