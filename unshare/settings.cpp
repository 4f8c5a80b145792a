#include "unshare/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "common/io.hpp"
#include "common/text.hpp"
#include "unshare/messages.hpp"

namespace unshare {

Settings& settings() {
    static Settings s;
    return s;
}

std::string runtime_home() {
    const Settings& s = settings();
    if (s.home_given) return s.home;
    const char* env = std::getenv("QUELVANE_HOME");
    if (env && *env) return env;
    const char* home = std::getenv("HOME");
    return qv::cut_field(std::string(home ? home : "/tmp") + "/.quelvane", kPathMax);
}

void report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void debug(const char* format, ...) {
    if (!settings().verbose) return;
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void step(int n, const char* title_format, ...) {
    std::fprintf(stderr, msg::kStep, n, msg::kSteps);
    std::va_list args;
    va_start(args, title_format);
    std::vfprintf(stderr, title_format, args);
    va_end(args);
}

void mkdir_p(const std::string& path) {
    qv::make_dirs(qv::cut_field(path, kPathMax));
}

void ensure_private_dir(const std::string& path) {
    mkdir_p(path.substr(0, path.rfind('/')));
    ::mkdir(path.c_str(), 0700);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077))
        ::chmod(path.c_str(), st.st_mode & 0700);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace unshare
