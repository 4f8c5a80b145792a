#include "unshare/sandbox.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/fd.hpp"
#include "common/remove_tree.hpp"
#include "common/text.hpp"
#include "unshare/container.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

constexpr std::size_t kStackSize = 1048576;
// How long the container gets to end after SIGTERM before it is killed:
// its first process is process 1 of a PID namespace, which ignores SIGTERM
// from outside unless it installed a handler.
constexpr int kGraceMs = 2000;

int probe_child(void*) { return 0; }

int container_entry(void* arg) { return container_main(*static_cast<ContainerConfig*>(arg)); }

bool write_proc_file(const std::string& path, const std::string& text) {
    qv::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    return n == static_cast<ssize_t>(text.size());
}

long long now_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Removes the work directory (with owner permissions restored first: the
// overlay's work folder is left with mode 000) and forgets it.
void remove_work_dir(std::string* cleanup_path) {
    if (cleanup_path->empty() || !is_directory(*cleanup_path)) return;
    debug(msg::kCleaningUp, cleanup_path->c_str());
    qv::remove_tree(*cleanup_path);
    cleanup_path->clear();
}

// SIGINT and SIGTERM are taken through a signalfd while a run is prepared
// and waited for, so a signal is never lost between a check and a wait.
struct SignalWatch {
    sigset_t old_mask{};
    qv::UniqueFd fd;

    bool start() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGCHLD);
        if (::sigprocmask(SIG_BLOCK, &set, &old_mask) != 0) return false;
        fd.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        return fd.valid();
    }
    // SIGINT or SIGTERM when one arrived, else 0; SIGCHLD is only a wake-up.
    int take() {
        signalfd_siginfo si{};
        int stop = 0;
        while (::read(fd.get(), &si, sizeof si) == static_cast<ssize_t>(sizeof si)) {
            if (si.ssi_signo == SIGINT || si.ssi_signo == SIGTERM) stop = static_cast<int>(si.ssi_signo);
        }
        return stop;
    }
};

// Waits for the first process. A SIGINT or SIGTERM sends it SIGTERM and,
// after the grace period, SIGKILL; *stop_signal tells which one arrived.
int wait_container(pid_t pid, SignalWatch& watch, int* stop_signal) {
    long long kill_at = -1;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid, &status, WNOHANG | __WALL);
        if (r == pid) return status;
        if (r < 0 && errno != EINTR) return 0;
        int sig = watch.take();
        if (sig && !*stop_signal) {
            *stop_signal = sig;
            ::kill(pid, SIGTERM);
            kill_at = now_ms() + kGraceMs;
        }
        int timeout = -1;
        if (kill_at >= 0) {
            long long left = kill_at - now_ms();
            if (left <= 0) {
                ::kill(pid, SIGKILL);
                kill_at = -1;
                continue;
            }
            timeout = static_cast<int>(left);
        }
        pollfd p{watch.fd.get(), POLLIN, 0};
        ::poll(&p, 1, timeout);
    }
}

void finish(int status, std::string* cleanup_path) {
    report("\n");
    step(5, "%s", msg::kCleanup);
    remove_work_dir(cleanup_path);
    report(msg::kDone, status);
}

}  // namespace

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
    if (pid < 0 && (errno == EAGAIN || errno == ENOMEM)) std::exit(1);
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
    const char* p = release;
    auto number = [&p](int* out) {
        if (*p < '0' || *p > '9') return false;
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            if (v < 100000) v = v * 10 + (*p - '0');
            ++p;
        }
        *out = static_cast<int>(v);
        return true;
    };
    if (!number(major)) return;
    if (*p == '.') {
        ++p;
        number(minor);
    }
}

bool overlay_supported(int major, int minor) { return major > 5 || (major == 5 && minor > 10); }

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
    std::string home = runtime_home();
    std::string work_root = home + "/work";
    mkdir_p(work_root);
    // Each run gets a folder of its own, so two runs started in the same
    // second never share or remove each other's.
    std::string templ = qv::strprintf("%s/qv%ld-XXXXXX", work_root.c_str(), static_cast<long>(::time(nullptr)));
    std::string cleanup_path;
    if (::mkdtemp(templ.data())) cleanup_path = templ;

    SignalWatch watch;
    watch.start();
    auto fail = [&](int status) {
        finish(status, &cleanup_path);
        return status;
    };
    if (cleanup_path.empty()) {
        report(msg::kWorkDirFailed, std::strerror(errno));
        return fail(1);
    }
    const std::string& work = cleanup_path;
    report(msg::kWorkDir, work.c_str());
    if (req.command) report(msg::kCommandLine, mask_secrets(*req.command).c_str());
    report("\n");

    ContainerConfig cfg;
    cfg.rootfs = req.rootfs;
    cfg.hostname = qv::cut_field(req.name, 63);
    cfg.command = req.command;
    cfg.bind_dir = req.bind_dir;
    cfg.persist_dir = req.persist_dir;
    cfg.merged = work + "/merged";
    cfg.upper = work + "/upper";
    cfg.workdir = work + "/workdir";
    cfg.exec_mask = watch.old_mask;
    mkdir_p(cfg.merged);
    mkdir_p(cfg.upper);
    mkdir_p(cfg.workdir);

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
    cfg.overlay = overlay;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        report(msg::kPipeFailed, std::strerror(errno));
        return fail(1);
    }
    qv::UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
    cfg.pipe_read = fds[0];
    cfg.pipe_write = fds[1];

    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) {
        report("%s", msg::kStackFailed);
        return fail(1);
    }
    struct StackOwner {
        void* p;
        ~StackOwner() { ::munmap(p, kStackSize); }
    } stack_owner{stack};

    // A signal that came while preparing ends the run before it starts.
    int stop_signal = watch.take();
    if (stop_signal) {
        remove_work_dir(&cleanup_path);
        std::exit(128 + stop_signal);
    }

    std::fflush(nullptr);
    pid_t pid = ::clone(container_entry, static_cast<char*>(stack) + kStackSize,
                        CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | SIGCHLD, &cfg);
    if (pid < 0) {
        report(msg::kCloneFailed, std::strerror(errno));
        return fail(1);
    }
    debug(msg::kContainerPid, static_cast<int>(pid));
    pipe_read.reset();
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();

    std::string proc = qv::strprintf("/proc/%d/", static_cast<int>(pid));
    if (!write_proc_file(proc + "setgroups", "deny\n")) debug(msg::kSetgroupsFailed, std::strerror(errno));
    bool maps_ok = true;
    if (!write_proc_file(proc + "uid_map", qv::strprintf("0 %d 1\n", static_cast<int>(uid)))) {
        report(msg::kUidMapFailed, std::strerror(errno));
        maps_ok = false;
    } else if (!write_proc_file(proc + "gid_map", qv::strprintf("0 %d 1\n", static_cast<int>(gid)))) {
        report(msg::kGidMapFailed, std::strerror(errno));
        maps_ok = false;
    }
    if (!maps_ok) {
        report("%s", msg::kMapsFailed);
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
        return fail(1);
    }
    debug(msg::kMaps, static_cast<int>(uid), static_cast<int>(gid));
    pipe_write.reset();

    stop_signal = 0;
    int status = wait_container(pid, watch, &stop_signal);
    if (stop_signal) {
        remove_work_dir(&cleanup_path);
        std::exit(128 + stop_signal);
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return fail(code);
}

}  // namespace unshare
