#include "unshare/container.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/io.hpp"
#include "unshare/messages.hpp"
#include "unshare/settings.hpp"

namespace unshare {

namespace {

const char* err_text() { return std::strerror(errno); }

// The directories every root gets before anything is mounted on them.
constexpr const char* kRootDirs[] = {"proc", "sys", "dev", "dev/pts", "dev/shm", "tmp", "root", "run", "oldroot"};
// Host device nodes bound into the private /dev.
constexpr const char* kDevices[] = {"null", "zero", "random", "urandom", "tty"};

std::string in_root(const ContainerConfig& cfg, const char* rel) { return cfg.merged + "/" + rel; }

void mount_root(ContainerConfig& cfg) {
    if (cfg.overlay) {
        // In a user namespace the overlay keeps its metadata in user.*
        // extended attributes (userxattr); without that, renaming a folder
        // of the lower layer fails with EIO. Kernels that do not know the
        // option get a second try without it.
        // The upper layer is thrown away after the run, so it is mounted
        // volatile: the overlay then skips syncing the upper file system,
        // which otherwise flushes the host's whole disk when it goes away.
        std::string opts = "lowerdir=" + cfg.rootfs + ",upperdir=" + cfg.upper + ",workdir=" + cfg.workdir;
        for (const char* extra : {",userxattr,volatile", ",userxattr", ""}) {
            if (::mount("overlay", cfg.merged.c_str(), "overlay", MS_NODEV, (opts + extra).c_str()) == 0) return;
        }
        debug(msg::kOverlayFailed, err_text());
        cfg.overlay = false;
    }
    if (::mount(cfg.rootfs.c_str(), cfg.merged.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
        report(msg::kBindRootFailed, err_text());
        _exit(1);
    }
}

void bind_host_dir(const ContainerConfig& cfg, const std::optional<std::string>& host, const char* rel,
                   const char* failure) {
    if (!host || host->empty()) return;
    std::string target = in_root(cfg, rel);
    ::mkdir(target.c_str(), 0755);
    if (::mount(host->c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) debug(failure, err_text());
}

void setup_dev(const ContainerConfig& cfg) {
    std::string dev = in_root(cfg, "dev");
    ::mkdir(dev.c_str(), 0755);
    ::mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID, "mode=755,size=65536k");
    for (const char* name : kDevices) {
        std::string node = dev + "/" + name;
        int fd = ::open(node.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        std::string host = std::string("/dev/") + name;
        if (::mount(host.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) debug(msg::kBindDevice, name, err_text());
    }
    std::string pts = dev + "/pts", shm = dev + "/shm";
    ::mkdir(pts.c_str(), 0755);
    ::mkdir(shm.c_str(), 0755);
    ::mount("devpts", pts.c_str(), "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666");
    ::mount("tmpfs", shm.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777");
    int fd = ::open((dev + "/console").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

// Replaces the image's /etc/resolv.conf with the host's, or two public
// resolvers. The image decides what etc/ and resolv.conf are, and this runs
// before the root switch: a symbolic link there must not lead the write to
// a file of the host, so no link is followed and a linked resolv.conf is
// replaced by a plain file.
void write_resolver(const ContainerConfig& cfg) {
    qv::UniqueFd root(::open(cfg.merged.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!root) return;
    ::mkdirat(root.get(), "etc", 0755);
    qv::UniqueFd etc(::openat(root.get(), "etc", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!etc) return;
    struct stat st{};
    if (::fstatat(etc.get(), "resolv.conf", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        ::unlinkat(etc.get(), "resolv.conf", 0);
    qv::UniqueFd out(::openat(etc.get(), "resolv.conf", O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) return;
    qv::UniqueFd host(::open("/etc/resolv.conf", O_RDONLY | O_CLOEXEC));
    char buf[512];
    ssize_t n = host ? ::read(host.get(), buf, sizeof buf) : -1;
    if (n < 0) {
        qv::write_all(out.get(), "nameserver 1.1.1.1\nnameserver 8.8.8.8\n");
        return;
    }
    while (n > 0) {
        if (!qv::write_all(out.get(), std::string_view(buf, static_cast<std::size_t>(n)))) return;
        n = ::read(host.get(), buf, sizeof buf);
    }
}

void mount_proc(const ContainerConfig& cfg) {
    std::string proc = in_root(cfg, "proc");
    if (::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) return;
    report(msg::kProcRetry1, err_text());
    if (::mount("proc", proc.c_str(), "proc", MS_NOSUID | MS_NODEV, nullptr) == 0) {
        report("%s", msg::kProcOk1);
        return;
    }
    report(msg::kProcRetry2, err_text());
    if (::mount("proc", proc.c_str(), "proc", 0, nullptr) == 0) {
        report("%s", msg::kProcOk2);
        return;
    }
    report(msg::kProcFailed, err_text());
}

void mount_sys(const ContainerConfig& cfg) {
    std::string sys = in_root(cfg, "sys");
    if (::mount("sysfs", sys.c_str(), "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0) return;
    debug(msg::kSysfsFailed, err_text());
    // A new sysfs needs a network namespace of our own, which the container
    // does not get; the host's /sys, read-only, is what it sees instead.
    if (::mount("/sys", sys.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) return;
    struct mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY;
    if (::mount_setattr(AT_FDCWD, sys.c_str(), AT_RECURSIVE, &attr, sizeof attr) != 0) {
        // Older kernels: the top mount at least, keeping the flags the
        // host's mount is locked with.
        ::mount(nullptr, sys.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                nullptr);
    }
}

void switch_root(const ContainerConfig& cfg) {
    std::string old = in_root(cfg, "oldroot");
    if (::syscall(SYS_pivot_root, cfg.merged.c_str(), old.c_str()) != 0) {
        report(msg::kPivotFailed, err_text());
        _exit(1);
    }
    if (::chdir("/") != 0) {
        report(msg::kChdirFailed, err_text());
        _exit(1);
    }
    if (::umount2("/oldroot", MNT_DETACH) != 0) debug(msg::kUmountOldroot, err_text());
    ::rmdir("/oldroot");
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

}  // namespace

int container_main(ContainerConfig& cfg) {
    // Nothing of the container may outlive quelvane-unshare, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(cfg.pipe_write);
    char byte;
    while (::read(cfg.pipe_read, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(cfg.pipe_read);
    // The parent closes the pipe after writing the id maps, or by dying.
    if (::getuid() != 0) return 1;

    if (::sethostname(cfg.hostname.data(), cfg.hostname.size()) != 0) debug(msg::kSethostname, err_text());
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        report(msg::kPrivateFailed, err_text());
        return 1;
    }
    mount_root(cfg);
    for (const char* dir : kRootDirs) ::mkdir(in_root(cfg, dir).c_str(), 0755);
    bind_host_dir(cfg, cfg.bind_dir, "workspace", msg::kBindWorkspace);
    bind_host_dir(cfg, cfg.persist_dir, "persist", msg::kBindPersist);
    setup_dev(cfg);
    write_resolver(cfg);
    mount_proc(cfg);
    mount_sys(cfg);
    switch_root(cfg);

    if (::mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, nullptr) != 0) debug(msg::kTmpFailed, err_text());
    if (::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=755") != 0) debug(msg::kRunFailed, err_text());
    if (::access("/proc/self/exe", F_OK) != 0)
        report("%s", msg::kNoSelfExe);
    else
        debug("%s", msg::kSelfExeOk);
    provide_random_files();
    ::symlink("/proc/self/fd", "/dev/fd");
    ::symlink("/proc/self/fd/0", "/dev/stdin");
    ::symlink("/proc/self/fd/1", "/dev/stdout");
    ::symlink("/proc/self/fd/2", "/dev/stderr");
    ::symlink("/dev/pts/ptmx", "/dev/ptmx");

    return exec_in_container(cfg);
}

}  // namespace unshare
