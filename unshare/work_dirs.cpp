#include "unshare/work_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/io.hpp"
#include "common/text.hpp"
#include "unshare/id_map.hpp"

namespace unshare {

namespace {

// The owner record: an extended attribute of the folder where the file
// system has them (it costs no disk block, so removing the folder frees
// nothing more), else a file in it.
constexpr const char* kOwnerAttr = "user.quelvane.owner";
constexpr const char* kOwnerFile = "owner";

std::optional<std::string> read_owner(int dir_fd, const std::string& path) {
    char buf[4096];
    ssize_t n = ::fgetxattr(dir_fd, kOwnerAttr, buf, sizeof buf);
    if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
    return qv::read_file(path + "/" + kOwnerFile);
}
// A folder without an owner record is a run being set up, unless it is
// older than this.
constexpr time_t kSetupSeconds = 60;

struct Entry {
    std::string path;
    bool alive = false;
    bool has_owner = false;
    time_t mtime = 0;
    LiveRun run;
};

std::vector<Entry> scan(const std::string& work_root) {
    std::vector<Entry> out;
    qv::UniqueDir dir(::opendir(work_root.c_str()));
    if (!dir) return out;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (!qv::starts_with(name, "qv")) continue;
        Entry en;
        en.path = work_root + "/" + name;
        qv::UniqueFd fd(::open(en.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        ::fstat(fd.get(), &st);
        en.mtime = st.st_mtime;
        en.alive = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        auto owner = read_owner(fd.get(), en.path);
        en.has_owner = owner.has_value();
        if (owner) {
            auto lines = qv::split(*owner, '\n');
            en.run.work_dir = en.path;
            en.run.pid = lines.empty() ? 0 : static_cast<long>(qv::leading_int(lines[0]));
            if (lines.size() > 1) en.run.rootfs = lines[1];
        }
        out.push_back(std::move(en));
    }
    return out;
}

}  // namespace

bool create_work_dir(const std::string& work_root, const std::string& rootfs, WorkDir* out) {
    std::string templ =
        qv::strprintf("%s/qv%ld-XXXXXX", work_root.c_str(), static_cast<long>(::time(nullptr)));
    if (!::mkdtemp(templ.data())) return false;
    qv::UniqueFd fd(::open(templ.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX) != 0) {
        int e = errno;
        ::rmdir(templ.c_str());
        errno = e;
        return false;
    }
    std::string owner = qv::strprintf("%ld\n%s\n", static_cast<long>(::getpid()), rootfs.c_str());
    if (::fsetxattr(fd.get(), kOwnerAttr, owner.data(), owner.size(), XATTR_CREATE) == 0) {
        out->path = templ;
        out->lock = std::move(fd);
        return true;
    }
    qv::UniqueFd of(
        ::openat(fd.get(), kOwnerFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!of || !qv::write_all(of.get(), owner)) {
        int e = errno;
        ::unlinkat(fd.get(), kOwnerFile, 0);
        ::rmdir(templ.c_str());
        errno = e;
        return false;
    }
    out->path = templ;
    out->lock = std::move(fd);
    return true;
}

std::vector<LiveRun> live_runs(const std::string& work_root) {
    std::vector<LiveRun> out;
    for (Entry& e : scan(work_root)) {
        if (e.alive) {
            if (e.run.work_dir.empty()) e.run.work_dir = e.path;
            out.push_back(std::move(e.run));
        }
    }
    return out;
}

void remove_stale_work_dirs(const std::string& work_root) {
    time_t now = ::time(nullptr);
    for (const Entry& e : scan(work_root)) {
        if (e.alive) continue;
        if (!e.has_owner && now - e.mtime < kSetupSeconds) continue;
        remove_mapped_tree(e.path);
    }
}

}  // namespace unshare
