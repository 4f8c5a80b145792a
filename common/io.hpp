// Reading and writing whole files and descriptors, temporary files and the
// temp-file-then-rename replacement of files that hold a user's data.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/fd.hpp"

namespace qv {

// Reads until end of file; retries EINTR. False on a read error.
bool read_all(int fd, std::string* out);

// Writes every byte; retries EINTR and short writes. False on a write error.
bool write_all(int fd, std::string_view data);

// The whole content of a file, or none when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path);

// Replaces path with data atomically: a temporary file in the same folder is
// written, flushed to disk and renamed over the target, keeping the target's
// permission bits (mode for a new file). On failure the target is untouched,
// the temporary file is gone, err says which step failed and errno holds the
// cause (for callers that word their own message).
bool write_file_atomic(const std::string& path, std::string_view data, std::string* err,
                       unsigned mode = 0644);

// Creates a directory and its missing parents, each with mode (before the
// umask), as "mkdir -p" does. True when path is a directory afterwards;
// otherwise errno holds the cause.
bool make_dirs(const std::string& path, unsigned mode = 0755);

// TMPDIR when set and not empty, else "/tmp".
std::string temp_dir();

// A file created with mkstemp (never a guessable name opened with truncation)
// and removed when the owner goes away unless it was kept.
class TempFile {
public:
    // Creates "<dir>/<prefix>XXXXXX<suffix>". Check valid() afterwards; err_no()
    // holds the failure's errno. A suffix keeps an extension that tools read
    // the file format from (".jpg").
    TempFile(const std::string& dir, const std::string& prefix, const std::string& suffix = {});
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&&) = delete;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    bool valid() const { return fd_.valid(); }
    int err_no() const { return errno_; }
    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    // Closes the descriptor; false if the close reported an error.
    bool close_fd();
    // Renames the file over target; afterwards nothing is removed.
    bool commit_to(const std::string& target);
    // Leaves the file in place.
    void keep() { path_.clear(); }

private:
    UniqueFd fd_;
    std::string path_;
    int errno_ = 0;
};

}  // namespace qv
