// Move-only owners for the operating system's handles: a descriptor, a
// stdio stream and a directory stream. Each closes what it holds exactly once.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace qv {

// A negative number means empty. Descriptor 0 is a real one and is closed like the others, so the
// tests are for >= 0.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    // Gives the descriptor up without closing it; from here on the caller must.
    int release() { return std::exchange(fd_, -1); }
    // Closes the old descriptor before taking fd, so fd must not be the one already held: it would
    // be closed and then kept.
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* f) : f_(f) {}
    UniqueFile(UniqueFile&& other) noexcept : f_(other.release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;
    ~UniqueFile() { reset(); }

    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    FILE* release() { return std::exchange(f_, nullptr); }
    void reset(FILE* f = nullptr) {
        // The result of fclose is dropped here; a writer that must know whether the last buffered
        // bytes got out calls close() first.
        if (f_) std::fclose(f_);
        f_ = f;
    }
    // Closes now and reports whether everything buffered reached the file.
    bool close() {
        if (!f_) return false;
        // The pointer is cleared first because fclose ends the stream even when it fails; the
        // destructor must not close it again.
        return std::fclose(std::exchange(f_, nullptr)) == 0;
    }

private:
    FILE* f_ = nullptr;
};

class UniqueDir {
public:
    UniqueDir() = default;
    explicit UniqueDir(DIR* d) : d_(d) {}
    UniqueDir(UniqueDir&& other) noexcept : d_(std::exchange(other.d_, nullptr)) {}
    UniqueDir& operator=(UniqueDir&& other) noexcept {
        // Here the old stream is closed before other is emptied, so without this test a self-move
        // would close the stream and lose it.
        if (this != &other) {
            reset();
            d_ = std::exchange(other.d_, nullptr);
        }
        return *this;
    }
    UniqueDir(const UniqueDir&) = delete;
    UniqueDir& operator=(const UniqueDir&) = delete;
    ~UniqueDir() { reset(); }

    DIR* get() const { return d_; }
    explicit operator bool() const { return d_ != nullptr; }
    void reset() {
        if (d_) ::closedir(d_);
        d_ = nullptr;
    }

private:
    DIR* d_ = nullptr;
};

}  // namespace qv
