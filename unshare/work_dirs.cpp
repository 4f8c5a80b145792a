#include "unshare/work_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "common/io.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "unshare/id_map.hpp"

namespace unshare {

namespace {

// The owner record: an extended attribute of the record where the file
// system has them (kept in the inode, no disk block), else the record's
// content. Records of older versions are folders with an "owner" file.
constexpr const char* kOwnerAttr = "user.quelvane.owner";
constexpr const char* kOldOwnerFile = "owner";
constexpr const char* kUpperSuffix = ".upper";
constexpr const char* kWorkSuffix = ".work";
constexpr const char* kSpare = "spare";
// Enough for several runs at once. Every overlay run returns three folders
// more than it takes (the overlay makes its own work folders), so the spares
// may grow up to kSpareMax at the end of a run, and the next run trims them
// to kSpareKept while its container starts, where the wait costs no time.
constexpr std::size_t kSpareKept = 32;
constexpr std::size_t kSpareMax = 64;
// A record without an owner is a run being set up, unless it is older than
// this.
constexpr time_t kSetupSeconds = 60;

std::optional<std::string> read_owner(int fd, const std::string& path, bool is_dir) {
    char buf[4096];
    ssize_t n = ::fgetxattr(fd, kOwnerAttr, buf, sizeof buf);
    if (n >= 0) return std::string(buf, static_cast<std::size_t>(n));
    auto text = qv::read_file(is_dir ? path + "/" + kOldOwnerFile : path);
    if (text && text->empty()) return std::nullopt;
    return text;
}

bool is_layer(const std::string& name) {
    return qv::ends_with(name, kUpperSuffix) || qv::ends_with(name, kWorkSuffix);
}

std::string record_of_layer(const std::string& name) {
    return name.substr(0, name.rfind('.'));
}

struct Entry {
    std::string path;
    bool alive = false;
    bool has_owner = false;
    time_t mtime = 0;
    LiveRun run;
};

struct Scan {
    std::vector<Entry> records;
    std::vector<std::string> layers;  // names
};

Scan scan(const std::string& work_root) {
    Scan out;
    qv::UniqueDir dir(::opendir(work_root.c_str()));
    if (!dir) return out;
    while (dirent* e = ::readdir(dir.get())) {
        std::string name = e->d_name;
        if (!qv::starts_with(name, "qv")) continue;
        if (is_layer(name)) {
            out.layers.push_back(name);
            continue;
        }
        Entry en;
        en.path = work_root + "/" + name;
        qv::UniqueFd fd(::open(en.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        ::fstat(fd.get(), &st);
        en.mtime = st.st_mtime;
        en.alive = ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        auto owner = read_owner(fd.get(), en.path, S_ISDIR(st.st_mode));
        en.has_owner = owner.has_value();
        if (owner) {
            auto lines = qv::split(*owner, '\n');
            en.run.work_dir = en.path;
            en.run.pid = lines.empty() ? 0 : static_cast<long>(qv::leading_int(lines[0]));
            if (lines.size() > 1) en.run.rootfs = lines[1];
        }
        out.records.push_back(std::move(en));
    }
    return out;
}

// The spare folders: empty, owned by this user, without extended
// attributes.
class Spares {
  public:
    explicit Spares(const std::string& work_root) : dir_(work_root + "/" + kSpare) {}

    // Moves a spare folder to path; false when there is none.
    bool take(const std::string& path) {
        qv::UniqueDir dir(::opendir(dir_.c_str()));
        if (!dir) return false;
        while (dirent* e = ::readdir(dir.get())) {
            if (e->d_name[0] == '.') continue;
            // Another run may take the same one first.
            std::string from = dir_ + "/" + e->d_name;
            if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
                return true;
            if (errno != ENOENT) return false;
        }
        return false;
    }

    // Keeps the empty folder at path; false when there are enough.
    bool put(const std::string& path) {
        if (count() >= kSpareMax) return false;
        if (count_ == 0) ::mkdir(dir_.c_str(), 0700);
        for (int attempt = 0; attempt < 4; ++attempt) {
            unsigned char bytes[8];
            if (!qv::random_bytes(bytes, sizeof bytes)) return false;
            std::string name = "d";
            for (unsigned char b : bytes) qv::append_printf(name, "%02x", b);
            std::string to = dir_ + "/" + name;
            if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
                ++count_;
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Removes spares beyond kSpareKept.
    void trim() {
        std::vector<std::string> names;
        {
            qv::UniqueDir dir(::opendir(dir_.c_str()));
            while (dir) {
                dirent* e = ::readdir(dir.get());
                if (!e) break;
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            }
        }
        for (std::size_t i = kSpareKept; i < names.size(); ++i) ::rmdir((dir_ + "/" + names[i]).c_str());
        count_ = kUnknown;
    }

  private:
    std::size_t count() {
        if (count_ != kUnknown) return count_;
        count_ = 0;
        qv::UniqueDir dir(::opendir(dir_.c_str()));
        while (dir && ::readdir(dir.get())) ++count_;
        count_ = count_ >= 2 ? count_ - 2 : 0;  // "." and ".."
        return count_;
    }

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::string dir_;
    std::size_t count_ = kUnknown;
};

void strip_xattrs(const std::string& path) {
    char names[4096];
    ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    for (ssize_t at = 0; n > 0 && at < n;) {
        const char* name = names + at;
        ::lremovexattr(path.c_str(), name);
        at += static_cast<ssize_t>(std::strlen(name)) + 1;
    }
}

// Empties the folder at path (a folder of this user) and keeps it and the
// folders in it as spares, or removes them where there are enough. False
// when something in it is not this user's to remove; what could be done is
// done.
bool recycle_folder(const std::string& path, Spares& spares) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // Only folders of this user and group become spares: a spare becomes
    // the root folder of a later container.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) return false;
    // The overlay leaves its work folder with mode 000.
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) return false;
    std::vector<std::string> names;
    {
        qv::UniqueDir dir(::opendir(path.c_str()));
        if (!dir) return false;
        while (dirent* e = ::readdir(dir.get())) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(std::move(name));
        }
    }
    bool ok = true;
    for (const std::string& name : names) ok = recycle_folder(path + "/" + name, spares) && ok;
    if (!ok) return false;
    strip_xattrs(path);
    if (spares.put(path)) return true;
    return ::rmdir(path.c_str()) == 0;
}

void recycle(const std::string& path, Spares& spares) {
    if (!recycle_folder(path, spares)) remove_mapped_tree(path);
}

void remove_record(const std::string& record) {
    struct stat st {};
    if (::lstat(record.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode))
        remove_mapped_tree(record);
    else
        ::unlink(record.c_str());
}

}  // namespace

std::string upper_dir_of(const std::string& record) {
    return record + kUpperSuffix;
}

std::string overlay_work_dir_of(const std::string& record) {
    return record + kWorkSuffix;
}

bool create_work_dir(const std::string& work_root, const std::string& rootfs, WorkDir* out) {
    std::string templ =
        qv::strprintf("%s/qv%ld-XXXXXX", work_root.c_str(), static_cast<long>(::time(nullptr)));
    qv::UniqueFd fd(::mkostemp(templ.data(), O_CLOEXEC));
    if (!fd) return false;
    std::string owner = qv::strprintf("%ld\n%s\n", static_cast<long>(::getpid()), rootfs.c_str());
    if (::flock(fd.get(), LOCK_EX) != 0 ||
        (::fsetxattr(fd.get(), kOwnerAttr, owner.data(), owner.size(), XATTR_CREATE) != 0 &&
         !qv::write_all(fd.get(), owner))) {
        int e = errno;
        ::unlink(templ.c_str());
        errno = e;
        return false;
    }
    out->path = templ;
    out->lock = std::move(fd);
    return true;
}

bool take_folder(const std::string& work_root, const std::string& path) {
    Spares spares(work_root);
    if (spares.take(path)) return true;
    return ::mkdir(path.c_str(), 0700) == 0;
}

void remove_run(const std::string& work_root, const std::string& record) {
    Spares spares(work_root);
    recycle(upper_dir_of(record), spares);
    recycle(overlay_work_dir_of(record), spares);
    remove_record(record);
}

void trim_spares(const std::string& work_root) {
    Spares(work_root).trim();
}

std::vector<LiveRun> live_runs(const std::string& work_root) {
    std::vector<LiveRun> out;
    for (Entry& e : scan(work_root).records) {
        if (e.alive) {
            if (e.run.work_dir.empty()) e.run.work_dir = e.path;
            out.push_back(std::move(e.run));
        }
    }
    return out;
}

void remove_stale_work_dirs(const std::string& work_root) {
    time_t now = ::time(nullptr);
    Scan found = scan(work_root);
    std::set<std::string> records;
    for (const Entry& e : found.records) {
        records.insert(e.path.substr(e.path.rfind('/') + 1));
        if (e.alive) continue;
        if (!e.has_owner && now - e.mtime < kSetupSeconds) continue;
        remove_run(work_root, e.path);
    }
    // A run makes its folders after its record and removes them before it,
    // so folders without a record are left over.
    Spares spares(work_root);
    for (const std::string& name : found.layers) {
        if (!records.count(record_of_layer(name))) recycle(work_root + "/" + name, spares);
    }
}

}  // namespace unshare
