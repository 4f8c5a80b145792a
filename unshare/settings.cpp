#include "unshare/settings.hpp"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
    std::string p = qv::cut_field(path, kPathMax);
    for (std::size_t i = 1; i < p.size(); ++i) {
        if (p[i] == '/') ::mkdir(p.substr(0, i).c_str(), 0755);
    }
    ::mkdir(p.c_str(), 0755);
}

bool is_directory(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace unshare
