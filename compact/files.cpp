/*
 * Loads a whole file or stream into one private memory mapping that can grow, and writes data back
 * to a path. A FileText alone owns its mapping, with size_ bytes filled out of capacity_ mapped,
 * and a move hands it over. Standard input is first copied to an unlinked temporary file and then
 * loaded by the same read_fd that serves paths. replace_file writes through special files in place
 * and leaves the rest to an atomic write.
 */
#include "compact/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "common/fd.hpp"
#include "common/io.hpp"
#include "common/text.hpp"

namespace compact {

// The source is left null and empty, so its destructor unmaps nothing. The bytes keep their
// address, so views into them outlast the move.
FileText::FileText(FileText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FileText& FileText::operator=(FileText&& other) noexcept {
    // Without this check, assigning an object to itself would unmap the bytes it is about to keep.
    if (this != &other) {
        if (data_) ::munmap(data_, capacity_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

FileText::~FileText() {
    // The length must be capacity_, what was mapped, not size_, what was filled.
    if (data_) ::munmap(data_, capacity_);
}

// Only grows. The mapping may move, so pointers taken earlier are void afterwards; on failure the
// old mapping and its fields stay as they were.
bool FileText::reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* p = data_ ? ::mremap(data_, capacity_, capacity, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    ::madvise(p, capacity, MADV_HUGEPAGE);
    data_ = static_cast<char*>(p);
    capacity_ = capacity;
    return true;
}

std::optional<FileText> FileText::read_fd(int fd) {
    FileText text;
    struct stat st{};
    // Only a first guess, as a pipe has no useful size and a file can grow meanwhile; the read
    // loop decides where the text ends.
    std::size_t expected = ::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 0;
    // One byte more than the file holds, so its end shows without a regrow.
    if (!text.reserve(std::max<std::size_t>(expected + 1, 65536))) return std::nullopt;
    for (;;) {
        // Room must be made before reading: a read of zero bytes returns 0, which would pass for
        // the end of the file and cut the text short.
        if (text.size_ == text.capacity_ && !text.reserve(text.capacity_ * 2)) return std::nullopt;
        ssize_t n = ::read(fd, text.data_ + text.size_, text.capacity_ - text.size_);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.size_ += static_cast<std::size_t>(n);
    }
}

std::optional<FileText> FileText::read_path(const std::string& path) {
    qv::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return read_fd(fd.get());
}

FileText FileText::copy_of(std::string_view bytes) {
    FileText text;
    // An empty text gets no mapping, since mmap refuses a length of 0.
    if (!bytes.empty() && text.reserve(bytes.size())) {
        std::memcpy(text.data_, bytes.data(), bytes.size());
        text.size_ = bytes.size();
    }
    return text;
}

// Every return sets *error, which must not be null.
std::optional<FileText> read_stdin_through_temp(int in_fd, StdinError* error) {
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
    // Writing left the offset at the end; without going back, read_fd would find nothing to read.
    if (::lseek(tmp.fd(), 0, SEEK_SET) != 0) {
        *error = StdinError::cannot_load;
        return std::nullopt;
    }
    auto text = FileText::read_fd(tmp.fd());
    if (!text) {
        *error = StdinError::cannot_load;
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
        // Writing to the resolved path keeps the link and replaces the file behind it. If realpath
        // fails, as for a dangling link, target stays the given path.
        if (::realpath(path.c_str(), resolved)) target = resolved;
    }
    if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) {
            if (err) *err = qv::strprintf("%s is a directory", path.c_str());
            return false;
        }
        // A device or pipe is written in place, because renaming a new file over it would replace
        // the node itself. This write is not atomic.
        qv::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
        if (!fd || !qv::write_all(fd.get(), data)) {
            if (err) *err = qv::strprintf("write %s: %s", path.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    // Reached for a regular file and also when stat fails, as for a path that does not exist yet.
    return qv::write_file_atomic(target, data, err);
}

}  // namespace compact
