/*
 * Deletes a tree depth first, working relative to open directory descriptors. remove_tree handles
 * a missing path, a file or a link itself and hands a directory to Walk, which empties it by
 * recursion before the directory is removed. Failures do not stop the walk; the first one is kept
 * and decides the result.
 */
#include "common/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/fd.hpp"
#include "common/text.hpp"

namespace qv {

namespace {

struct Walk {
    dev_t dev = 0;
    std::string first_error;

    // Later errors are often consequences, such as a parent that is not empty, so only the first
    // is kept.
    void fail(const std::string& path, int e) {
        if (first_error.empty()) first_error = strprintf("%s: %s", path.c_str(), std::strerror(e));
    }

    // Opens the directory name in parent, giving it owner permissions back
    // when it has none for us.
    int open_dir(int parent, const char* name) {
        // O_NOFOLLOW makes the open fail if a symbolic link has taken the directory's place since
        // it was examined.
        int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int fd = ::openat(parent, name, flags);
        if (fd < 0 && errno == EACCES && ::fchmodat(parent, name, 0700, 0) == 0) fd = ::openat(parent, name, flags);
        return fd;
    }

    // Empties the directory open at fd (path is for messages only).
    void empty(int fd, const std::string& path) {
        struct stat st{};
        // Deleting entries needs write and search permission on the directory itself: mode 0555
        // becomes 0755 here.
        if (::fstat(fd, &st) == 0 && (st.st_mode & 0700) != 0700) ::fchmod(fd, (st.st_mode & 07777) | 0700);
        // The directory stream takes over the descriptor it is given and closes it. A duplicate
        // leaves fd with the caller and usable for the calls below.
        int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup < 0) return fail(path, errno);
        UniqueDir dir(::fdopendir(dup));
        if (!dir) {
            ::close(dup);
            return fail(path, errno);
        }
        while (dirent* e = ::readdir(dir.get())) {
            const char* name = e->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
            std::string child = path + "/" + name;
            struct stat cst{};
            if (::fstatat(fd, name, &cst, AT_SYMLINK_NOFOLLOW) != 0) {
                // ENOENT means that the entry vanished in the meantime, which is the wanted
                // outcome.
                if (errno != ENOENT) fail(child, errno);
                continue;
            }
            if (S_ISDIR(cst.st_mode)) {
                // A directory on another file system than the top one is not entered; only the
                // removal below is tried on it.
                if (cst.st_dev == dev) {
                    UniqueFd sub(open_dir(fd, name));
                    if (sub) empty(sub.get(), child);
                    else fail(child, errno);
                }
                if (::unlinkat(fd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) fail(child, errno);
            } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
                fail(child, errno);
            }
        }
    }
};

}  // namespace

bool remove_tree(const std::string& path, std::string* err) {
    Walk walk;
    struct stat st{};
    // lstat looks at a link itself, so a link at the top is unlinked and its target left alone.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        walk.fail(path, errno);
    } else if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) walk.fail(path, errno);
    } else {
        walk.dev = st.st_dev;
        UniqueFd fd(walk.open_dir(AT_FDCWD, path.c_str()));
        if (fd) walk.empty(fd.get(), path);
        else walk.fail(path, errno);
        fd.reset();
        if (::rmdir(path.c_str()) != 0 && errno != ENOENT) walk.fail(path, errno);
    }
    // An empty text replaces whatever err held when nothing failed.
    if (err) *err = walk.first_error;
    return walk.first_error.empty();
}

}  // namespace qv
