#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "fd.hpp"
#include "io.hpp"
#include "text.hpp"

namespace compact {

std::optional<std::string> read_whole_file(const std::string& path) {
    try {
        return qv::read_file(path);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<std::string> read_stdin_through_temp(int in_fd, StdinError* error) {
    qv::TempFile tmp(qv::temp_dir(), "quelvane-compact-");
    if (!tmp.valid()) {
        *error = StdinError::cannot_create_temp;
        return std::nullopt;
    }
    // Only our descriptor refers to the file from here on.
    ::unlink(tmp.path().c_str());
    tmp.keep();

    char buf[65536];
    for (;;) {
        ssize_t n = ::read(in_fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = StdinError::cannot_read;
            return std::nullopt;
        }
        if (!qv::write_all(tmp.fd(), std::string_view(buf, static_cast<std::size_t>(n)))) {
            // The copy is incomplete (a full disk): never go on with half of it.
            *error = StdinError::cannot_create_temp;
            return std::nullopt;
        }
    }
    std::string text;
    try {
        struct stat st{};
        if (::fstat(tmp.fd(), &st) == 0) text.reserve(static_cast<std::size_t>(st.st_size));
        if (::lseek(tmp.fd(), 0, SEEK_SET) != 0 || !qv::read_all(tmp.fd(), &text)) {
            *error = StdinError::cannot_load;
            return std::nullopt;
        }
    } catch (const std::bad_alloc&) {
        *error = StdinError::cannot_read;
        return std::nullopt;
    }
    *error = StdinError::none;
    return text;
}

bool replace_file(const std::string& path, std::string_view data, std::string* err) {
    std::string target = path;
    struct stat st{};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            if (err) *err = qv::strprintf("%s is a directory", path.c_str());
            return false;
        }
        qv::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!fd || !qv::write_all(fd.get(), data)) {
            if (err) *err = qv::strprintf("write %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    return qv::write_file_atomic(target, data, err);
}

}  // namespace compact
