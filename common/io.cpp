/*
 * Moves whole contents through raw descriptors and replaces files without a moment in which a
 * reader sees half of one. The replacement runs in a fixed order: a temporary file beside the
 * target is written, given its mode, synced, closed and renamed, and its destructor removes it if
 * a step before that returns early. Failures are passed on through errno, so clean-up code saves
 * and restores it. An empty path in the temporary file's owner means there is nothing left to
 * remove.
 */
#include "common/io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace qv {

bool read_all(int fd, std::string* out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            return false;
        }
    }
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n > 0) {
            data.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> read_file(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string data;
    struct stat st{};
    // The size is a hint that saves reallocations; read_all still goes on to end of file, so a
    // size of 0 or a file that grows does no harm.
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    if (!read_all(fd.get(), &data)) return std::nullopt;
    return data;
}

bool make_dirs(const std::string& path, unsigned mode) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    // Each prefix ending before a slash, then the whole path; an existing
    // prefix is fine. Whether it worked shows at the end; the first mkdir
    // that failed tells why (a parent without write permission rather than
    // the missing parent that follows from it).
    int first_error = 0;
    // For "/a/b//c" the prefixes tried are "/a", "/a/b" and "/a/b//c"; the second slash is skipped
    // because the byte before it is a slash too.
    for (std::size_t i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        if (path[i - 1] == '/') continue;
        std::string prefix = path.substr(0, i);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST && first_error == 0) first_error = errno;
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) {
        if (first_error != 0) errno = first_error;
        return false;
    }
    // A plain file at path made mkdir fail with EEXIST, which the loop passes over, so it is
    // caught here.
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}

std::string temp_dir() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

TempFile::TempFile(const std::string& dir, const std::string& prefix, const std::string& suffix) {
    std::string templ = dir;
    templ += '/';
    templ += prefix;
    templ += "XXXXXX";
    templ += suffix;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = ::mkostemps(buf.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
    if (fd < 0) {
        errno_ = errno;
        return;
    }
    fd_.reset(fd);
    path_ = buf.data();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), errno_(other.errno_) {
    // A moved-from string may hold anything; left uncleared, its destructor could unlink the file
    // the new owner has.
    other.path_.clear();
}

TempFile::~TempFile() {
    // Clean-up on an error path must not hide the error's errno.
    int saved = errno;
    fd_.reset();
    if (!path_.empty()) ::unlink(path_.c_str());
    errno = saved;
}

bool TempFile::close_fd() {
    if (!fd_) return true;
    // Released before the close, so that the destructor does not close the number again after a
    // failure.
    return ::close(fd_.release()) == 0;
}

bool TempFile::commit_to(const std::string& target) {
    if (path_.empty()) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        errno_ = errno;
        return false;
    }
    path_.clear();
    return true;
}

bool write_file_atomic(const std::string& path, std::string_view data, std::string* err, unsigned mode) {
    auto fail = [&](const char* step, int e) {
        if (err) *err = strprintf("%s %s: %s", step, path.c_str(), std::strerror(e));
        errno = e;
        return false;
    };
    std::string dir = ".";
    std::string base = path;
    if (auto slash = path.rfind('/'); slash != std::string::npos) {
        dir = slash == 0 ? "/" : path.substr(0, slash);
        base = path.substr(slash + 1);
    }
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;

    TempFile tmp(dir, "." + base + ".tmp-");
    if (!tmp.valid()) return fail("create temporary file for", tmp.err_no());
    if (!write_all(tmp.fd(), data)) return fail("write", errno);
    // mkostemps creates the file with 0600, and fchmod, unlike a mode given to open, is not
    // narrowed by the umask.
    if (::fchmod(tmp.fd(), mode) != 0) return fail("chmod", errno);
    // Synced before the rename: after a crash the target's name could otherwise lead to a file
    // whose data had not reached the disk.
    if (::fsync(tmp.fd()) != 0) return fail("sync", errno);
    if (!tmp.close_fd()) return fail("close", errno);
    if (!tmp.commit_to(path)) return fail("rename over", tmp.err_no());
    return true;
}

}  // namespace qv
