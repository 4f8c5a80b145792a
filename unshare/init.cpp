// The container's init, process 1 of its PID namespace. A shell as process 1
// ignores SIGTERM and leaves orphans unreaped; this small loop does what a
// container's init must and nothing else.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "unshare/container.hpp"

namespace unshare {

namespace {

constexpr int kForwarded[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGWINCH};

// Returns only when nothing could be executed; the caller returns that
// status up to the end of the cloned process (no exit call on its stack).
int start_command(const ContainerConfig& cfg, const std::string& pty_slave) {
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    // A session of its own: no terminal of the host is its controlling
    // terminal, so nothing inside can push keys into it (TIOCSTI).
    ::setsid();
    if (!pty_slave.empty()) {
        int fd = ::open(pty_slave.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            ::ioctl(fd, TIOCSCTTY, 0);
            for (int target = 0; target < 3; ++target) ::dup2(fd, target);
            ::close(fd);
        }
    }
    ::sigprocmask(SIG_SETMASK, &cfg.exec_mask, nullptr);
    if (cfg.lock_fd >= 0) ::close(cfg.lock_fd);
    return exec_in_container(cfg);
}

struct CommandStart {
    const ContainerConfig* cfg;
    const std::string* pty_slave;
    int signal_fd;
};

int command_entry(void* arg) {
    auto* start = static_cast<CommandStart*>(arg);
    ::close(start->signal_fd);
    return start_command(*start->cfg, *start->pty_slave);
}

// Init needs no capability once the command runs: it only signals and
// reaps processes of its own user.
void drop_all_capabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ::syscall(SYS_capset, &header, data);
}

int status_of(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
}

}  // namespace

int run_init(const ContainerConfig& cfg, const std::string& pty_slave) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGCHLD);
    for (int sig : kForwarded) sigaddset(&set, sig);
    ::sigprocmask(SIG_BLOCK, &set, nullptr);
    int sfd = ::signalfd(-1, &set, SFD_CLOEXEC);

    // The command's process shares init's memory until it executes (as with
    // vfork): no page tables are copied and no page is copied on write,
    // which is most of what starting a process costs here.
    constexpr std::size_t kStackSize = 262144;
    void* stack = ::mmap(nullptr, kStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) return 1;
    CommandStart start{&cfg, &pty_slave, sfd};
    pid_t child = ::clone(command_entry, static_cast<char*>(stack) + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD,
                          &start);
    ::munmap(stack, kStackSize);
    if (child < 0) return 1;
    drop_all_capabilities();
    if (sfd < 0) {
        // Without a signalfd: at least wait for the command.
        int raw = 0;
        while (::waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
        return status_of(raw);
    }
    for (;;) {
        signalfd_siginfo si{};
        if (::read(sfd, &si, sizeof si) != static_cast<ssize_t>(sizeof si)) {
            if (errno == EINTR) continue;
            int raw = 0;
            ::waitpid(child, &raw, 0);
            return status_of(raw);
        }
        int sig = static_cast<int>(si.ssi_signo);
        if (sig != SIGCHLD) {
            // The command's process group; the command itself when it has
            // left its group.
            if (::kill(-child, sig) != 0) ::kill(child, sig);
            continue;
        }
        int raw = 0;
        pid_t pid;
        while ((pid = ::waitpid(-1, &raw, WNOHANG)) > 0) {
            if (pid == child) return status_of(raw);
        }
    }
}

}  // namespace unshare
