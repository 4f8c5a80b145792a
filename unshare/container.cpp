#include "unshare/container.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/io.hpp"
#include "common/text.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"
#include "unshare/terminal_relay.hpp"

namespace unshare {

namespace {

const char* err_text() {
    return std::strerror(errno);
}

// Host device nodes bound into the private /dev.
constexpr const char* kDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};

// What a container may read but never change, and what it must not see:
// host-wide kernel settings and triggers, and kernel memory and key
// listings. Paths that this kernel lacks are skipped.
constexpr const char* kReadOnlyProc[] = {"/proc/sys", "/proc/sysrq-trigger", "/proc/irq", "/proc/bus",
                                         "/proc/fs"};
constexpr const char* kMaskedFiles[] = {"/proc/kcore",       "/proc/keys",          "/proc/timer_list",
                                        "/proc/sched_debug", "/proc/latency_stats", "/proc/timer_stats"};
constexpr const char* kMaskedDirs[] = {"/proc/acpi", "/proc/scsi", "/proc/asound", "/sys/firmware",
                                       "/sys/devices/virtual/powercap"};

// The capabilities a container's processes keep: what package managers,
// su and ordinary services need. Everything that could undo a mount, load a
// module, reach raw devices or change the host's clock or settings is gone.
constexpr int kKeptCaps[] = {0 /* CHOWN */,
                             1 /* DAC_OVERRIDE */,
                             3 /* FOWNER */,
                             4 /* FSETID */,
                             5 /* KILL */,
                             6 /* SETGID */,
                             7 /* SETUID */,
                             8 /* SETPCAP */,
                             10 /* NET_BIND_SERVICE */,
                             13 /* NET_RAW */,
                             18 /* SYS_CHROOT */,
                             27 /* MKNOD */,
                             29 /* AUDIT_WRITE */,
                             31 /* SETFCAP */};

// Mounts of the host and fresh file systems, made before the root switch and
// attached inside the new root after it.
struct Detached {
    qv::UniqueFd devices[std::size(kDevices)];
    qv::UniqueFd proc, sys, workspace, persist;
    std::optional<std::string> resolver;  // the host's resolver configuration
};

qv::UniqueFd clone_tree(const char* path, bool recursive) {
    unsigned flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | (recursive ? AT_RECURSIVE : 0);
    return qv::UniqueFd(::open_tree(AT_FDCWD, path, flags));
}

bool set_attrs(int fd, unsigned long attrs, bool recursive) {
    struct mount_attr attr {};
    attr.attr_set = attrs;
    return ::mount_setattr(fd, "", AT_EMPTY_PATH | (recursive ? AT_RECURSIVE : 0), &attr, sizeof attr) == 0;
}

bool attach(const qv::UniqueFd& tree, const char* target) {
    return tree && ::move_mount(tree.get(), "", AT_FDCWD, target, MOVE_MOUNT_F_EMPTY_PATH) == 0;
}

// A new file system instance as a detached mount; -1 with errno on failure.
qv::UniqueFd new_fs(const char* type, unsigned attrs,
                    const std::vector<std::pair<const char*, std::string>>& strings = {},
                    const std::vector<const char*>& flags = {}) {
    qv::UniqueFd fs(::fsopen(type, FSOPEN_CLOEXEC));
    if (!fs) return fs;
    for (const auto& [key, value] : strings) {
        if (::fsconfig(fs.get(), FSCONFIG_SET_STRING, key, value.c_str(), 0) != 0) return qv::UniqueFd();
    }
    for (const char* flag : flags) {
        if (::fsconfig(fs.get(), FSCONFIG_SET_FLAG, flag, nullptr, 0) != 0) return qv::UniqueFd();
    }
    if (::fsconfig(fs.get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) != 0) return qv::UniqueFd();
    return qv::UniqueFd(::fsmount(fs.get(), FSMOUNT_CLOEXEC, attrs));
}

// The overlay, its layers handed over as descriptors: the paths of the
// runtime home may hold "," or ":" (or be long), and the kernel reads
// "/proc/self/fd/N" as it is.
bool mount_overlay(const ContainerConfig& cfg) {
    qv::UniqueFd lower(::open(cfg.rootfs.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    qv::UniqueFd upper(::open(cfg.upper.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    qv::UniqueFd work(::open(cfg.workdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!lower || !upper || !work) return false;
    std::vector<std::pair<const char*, std::string>> layers = {
        {"lowerdir", qv::strprintf("/proc/self/fd/%d", lower.get())},
        {"upperdir", qv::strprintf("/proc/self/fd/%d", upper.get())},
        {"workdir", qv::strprintf("/proc/self/fd/%d", work.get())},
    };
    // In a user namespace the overlay keeps its metadata in user.* extended
    // attributes; without them renaming a folder of the lower layer fails.
    // The upper layer is thrown away after the run, so it is volatile: no
    // syncing of the host's disk when it goes away. Kernels that lack an
    // option get a try without it.
    qv::UniqueFd tree;
    int first_errno = 0;
    for (const auto& flags : {std::vector<const char*>{"userxattr", "volatile"},
                              std::vector<const char*>{"userxattr"}, std::vector<const char*>{}}) {
        tree = new_fs("overlay", MOUNT_ATTR_NODEV, layers, flags);
        if (tree) break;
        if (!first_errno) first_errno = errno;
    }
    if (!tree) {
        errno = first_errno;
        return false;
    }
    return attach(tree, cfg.merged.c_str());
}

bool mount_root(ContainerConfig& cfg) {
    if (cfg.overlay) {
        if (mount_overlay(cfg)) return true;
        // Never a silent change from "changes are discarded" to "changes
        // are kept": say it whatever the verbose flag.
        report(msg::kOverlayFailed, err_text(), cfg.rootfs.c_str());
        cfg.overlay = false;
    }
    if (::mount(cfg.rootfs.c_str(), cfg.merged.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        report(msg::kBindRootFailed, err_text());
        return false;
    }
    return true;
}

qv::UniqueFd new_proc() {
    qv::UniqueFd proc = new_fs("proc", MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC);
    if (proc) return proc;
    report(msg::kProcRetry1, err_text());
    proc = new_fs("proc", MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV);
    if (proc) {
        report("%s", msg::kProcOk1);
        return proc;
    }
    report(msg::kProcRetry2, err_text());
    proc = new_fs("proc", 0);
    if (proc) {
        report("%s", msg::kProcOk2);
        return proc;
    }
    report(msg::kProcFailed, err_text());
    return proc;
}

qv::UniqueFd new_sys() {
    constexpr unsigned kAttrs = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
    qv::UniqueFd sys = new_fs("sysfs", kAttrs);
    if (sys) return sys;
    debug(msg::kSysfsFailed, err_text());
    // A new sysfs needs a network namespace of our own, which the container
    // does not get; the host's /sys, read-only throughout, is what it sees.
    sys = clone_tree("/sys", true);
    if (sys && !set_attrs(sys.get(), kAttrs, true)) sys.reset();
    return sys;
}

void take_from_host(const ContainerConfig& cfg, Detached* d) {
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
        std::string host = std::string("/dev/") + kDevices[i];
        d->devices[i] = clone_tree(host.c_str(), false);
        if (!d->devices[i]) debug(msg::kBindDevice, kDevices[i], err_text());
    }
    d->proc = new_proc();
    d->sys = new_sys();
    if (cfg.bind_dir && !cfg.bind_dir->empty()) {
        d->workspace = clone_tree(cfg.bind_dir->c_str(), true);
        if (!d->workspace) debug(msg::kBindWorkspace, err_text());
    }
    if (cfg.persist_dir && !cfg.persist_dir->empty()) {
        d->persist = clone_tree(cfg.persist_dir->c_str(), true);
        if (!d->persist) debug(msg::kBindPersist, err_text());
    }
    d->resolver = qv::read_file("/etc/resolv.conf");
}

// pivot_root with the new root as its own put-old: the old root ends up on
// top of the new one and is detached at once. No folder of the image is
// used for it.
bool switch_root(const ContainerConfig& cfg) {
    if (::chdir(cfg.merged.c_str()) != 0 || ::syscall(SYS_pivot_root, ".", ".") != 0) {
        report(msg::kPivotFailed, err_text());
        return false;
    }
    if (::umount2(".", MNT_DETACH) != 0) debug(msg::kUmountOldroot, err_text());
    if (::chdir("/") != 0) {
        report(msg::kChdirFailed, err_text());
        return false;
    }
    return true;
}

// A folder at path of the new root for something to be mounted on: an
// image's link or file there is replaced, so the mount lands where it is
// meant to.
void ensure_dir(const char* path) {
    struct stat st {};
    if (::lstat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        ::unlink(path);
    }
    ::mkdir(path, 0755);
}

void touch(const char* path, mode_t mode) {
    qv::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode));
}

void setup_dev(Detached& d) {
    ensure_dir("/dev");
    ::mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=755,size=65536k");
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
        std::string node = std::string("/dev/") + kDevices[i];
        touch(node.c_str(), 0666);
        if (d.devices[i] && !attach(d.devices[i], node.c_str()))
            debug(msg::kBindDevice, kDevices[i], err_text());
    }
    ::mkdir("/dev/pts", 0755);
    ::mkdir("/dev/shm", 0755);
    ::mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=620");
    ::mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    touch("/dev/console", 0600);
    ::symlink("/proc/self/fd", "/dev/fd");
    ::symlink("/proc/self/fd/0", "/dev/stdin");
    ::symlink("/proc/self/fd/1", "/dev/stdout");
    ::symlink("/proc/self/fd/2", "/dev/stderr");
    ::symlink("/dev/pts/ptmx", "/dev/ptmx");
}

void mask_paths() {
    for (const char* path : kReadOnlyProc) {
        qv::UniqueFd tree = clone_tree(path, true);
        if (tree &&
            set_attrs(tree.get(),
                      MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC, true))
            attach(tree, path);
    }
    for (const char* path : kMaskedFiles) {
        struct stat st {};
        if (::lstat(path, &st) != 0 || S_ISDIR(st.st_mode)) continue;
        attach(clone_tree("/dev/null", false), path);
    }
    for (const char* path : kMaskedDirs) {
        struct stat st {};
        if (::lstat(path, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        ::mount("tmpfs", path, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=0");
    }
}

// The container's /etc/resolv.conf: the host's, or two public resolvers,
// in a file of the container's /dev memory file system bound over the
// image's and then unlinked there, so only the bound copy remains. The
// container may change its copy; nothing reaches the image or the disk (on
// a disk mounted with discard, every block a run frees costs a wait), and no
// file system of its own has to be made and dropped for it. A linked or
// missing resolv.conf becomes a plain file first.
void provide_resolver(const std::optional<std::string>& host) {
    std::string text = host ? *host : std::string("nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
    ensure_dir("/etc");
    struct stat st {};
    if (::lstat("/etc/resolv.conf", &st) != 0 || !S_ISREG(st.st_mode)) {
        ::unlink("/etc/resolv.conf");
        touch("/etc/resolv.conf", 0644);
    }
    constexpr const char* kStaged = "/dev/.resolv.conf";
    qv::UniqueFd file(::open(kStaged, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    bool bound = file && qv::write_all(file.get(), text) &&
                 ::mount(kStaged, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    ::unlink(kStaged);
    if (bound) return;
    // Without it: the image's file takes the text.
    qv::UniqueFd out(::open("/etc/resolv.conf", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out) qv::write_all(out.get(), text);
}

void write_readonly(const char* path, const std::string& text) {
    qv::UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0444));
    if (!fd) return;
    qv::write_all(fd.get(), text);
    ::fchmod(fd.get(), 0444);
}

// Programs that read the kernel's random identifiers find them even where
// /proc/sys is not readable.
void provide_random_files() {
    if (::access("/proc/sys/kernel/random/uuid", R_OK) == 0) return;
    const char* dir = "/proc/sys/kernel/random";
    ::mkdir(dir, 0555);
    if (::mount("tmpfs", dir, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=555,size=4k") != 0) return;
    write_readonly("/proc/sys/kernel/random/boot_id", random_uuid() + "\n");
    write_readonly("/proc/sys/kernel/random/uuid", random_uuid() + "\n");
    write_readonly("/proc/sys/kernel/random/entropy_avail", "256\n");
    write_readonly("/proc/sys/kernel/random/poolsize", "4096\n");
}

void build_tree(Detached& d, const ContainerConfig& cfg) {
    for (const char* dir : {"/proc", "/sys", "/tmp", "/run"}) ensure_dir(dir);
    ::mkdir("/root", 0700);
    setup_dev(d);
    if (d.proc) attach(d.proc, "/proc");
    if (d.sys) attach(d.sys, "/sys");
    mask_paths();
    if (cfg.bind_dir && !cfg.bind_dir->empty()) {
        ensure_dir("/workspace");
        if (d.workspace && !attach(d.workspace, "/workspace")) debug(msg::kBindWorkspace, err_text());
    }
    if (cfg.persist_dir && !cfg.persist_dir->empty()) {
        ensure_dir("/persist");
        if (d.persist && !attach(d.persist, "/persist")) debug(msg::kBindPersist, err_text());
    }
    provide_resolver(d.resolver);
    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, nullptr) != 0)
        debug(msg::kTmpFailed, err_text());
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0)
        debug(msg::kRunFailed, err_text());
    if (::access("/proc/self/exe", F_OK) != 0)
        report("%s", msg::kNoSelfExe);
    else
        debug("%s", msg::kSelfExeOk);
    provide_random_files();
}

// The container's own terminal: a pair of its devpts instance, so "tty"
// names a device of the container, with /dev/console bound to it. The master
// goes to the parent, which relays it. Returns the slave's path.
std::string open_terminal(const ContainerConfig& cfg) {
    qv::UniqueFd master(::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!master || ::unlockpt(master.get()) != 0) return {};
    char name[64];
    if (::ptsname_r(master.get(), name, sizeof name) != 0) return {};
    ::ioctl(master.get(), TIOCSWINSZ, &cfg.window);
    ::mount(name, "/dev/console", nullptr, MS_BIND, nullptr);
    if (!send_fd(cfg.pty_socket, master.get())) return {};
    return name;
}

void drop_bounding_capabilities() {
    for (int cap = 0; cap < 64; ++cap) {
        bool keep = false;
        for (int k : kKeptCaps) keep = keep || k == cap;
        if (keep) continue;
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0 && errno == EINVAL) break;
    }
}

}  // namespace

int container_main(ContainerConfig& cfg) {
    // Nothing of the container may outlive quelvane-unshare, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(cfg.pipe_write);
    char byte;
    ssize_t n;
    while ((n = ::read(cfg.pipe_read, &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(cfg.pipe_read);
    // The parent writes a byte once the id maps are written; the pipe ends
    // without one when it died.
    if (n != 1 || ::getuid() != 0) return 1;

    if (::sethostname(cfg.hostname.data(), cfg.hostname.size()) != 0) debug(msg::kSethostname, err_text());
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report(msg::kPrivateFailed, err_text());
        return 1;
    }
    if (!mount_root(cfg)) return 1;
    Detached host;
    take_from_host(cfg, &host);
    if (!switch_root(cfg)) return 1;
    build_tree(host, cfg);

    std::string slave;
    if (cfg.interactive) slave = open_terminal(cfg);
    if (cfg.pty_socket >= 0) ::close(cfg.pty_socket);
    drop_bounding_capabilities();
    return run_init(cfg, slave);
}

}  // namespace unshare
