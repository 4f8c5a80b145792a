/*
 * Each constructor saves a piece of process-wide state before changing it and the destructor puts
 * it back, so overlapping objects of one kind must be destroyed in reverse order of creation.
 */
#include "testing/scoped.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/io.hpp"

namespace qv::testing {

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    // Copied, because changing the variable can invalidate the pointer.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        ::setenv(name_.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_)
        ::setenv(name_.c_str(), old_->c_str(), 1);
    else
        ::unsetenv(name_.c_str());
}

// An open descriptor still leads back if the old directory is renamed meanwhile.
ScopedCwd::ScopedCwd(const std::string& dir) : old_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!old_ || ::chdir(dir.c_str()) != 0) throw std::runtime_error("cannot change into " + dir);
}

ScopedCwd::~ScopedCwd() {
    if (old_ && ::fchdir(old_.get()) != 0) std::perror("fchdir back");
}

StderrCapture::StderrCapture() {
    std::fflush(stderr);
    char templ[] = "/tmp/qv-stderr-XXXXXX";
    file_.reset(::mkostemp(templ, O_CLOEXEC));
    if (!file_) throw std::runtime_error("cannot create a file for standard error");
    ::unlink(templ);
    // A number from 3 up keeps the copy clear of the standard descriptors.
    saved_.reset(::fcntl(2, F_DUPFD_CLOEXEC, 3));
    if (!saved_ || ::dup2(file_.get(), 2) < 0) throw std::runtime_error("cannot redirect standard error");
}

StderrCapture::~StderrCapture() {
    std::fflush(stderr);
    if (saved_) ::dup2(saved_.get(), 2);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::string out;
    char buf[4096];
    for (off_t off = 0;;) {
        // pread() leaves the file offset alone, which descriptor 2 shares and writes at.
        ssize_t n = ::pread(file_.get(), buf, sizeof buf, off);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        off += n;
    }
    return out;
}

}  // namespace qv::testing
