/*
 * Keeps the settings of the run in one shared object, works out the runtime home from it and the
 * environment, and prints reports on standard error. The printf-style functions pass their
 * arguments as a va_list to one writer, which decides whether colours stay. The functions that
 * make directories return nothing, so a caller learns of a failure only when it uses the path.
 */
#include "unshare/settings.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/ansi.hpp"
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
    // The flag decides, not the text, so an empty --home still wins over the environment.
    if (s.home_given) return s.home;
    const char* env = std::getenv("QUELVANE_HOME");
    if (env && *env) return env;
    const char* home = std::getenv("HOME");
    return qv::cut_field(std::string(home ? home : "/tmp") + "/.quelvane", kPathMax);
}

namespace {

// The report texts carry their colours (ESC [ digits m) in the format or in a
// message handed to "%s"; with colour off (NO_COLOR, or the journal) they are
// left out of what is written.
std::string drop_colours(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() &&
                   (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == ';'))
                ++end;
            // For ESC [1;31m at index 0, end stops at the m, index 6, and the loop's ++i goes on
            // at 7. A sequence that is cut short or ends in another letter is kept whole.
            if (end < text.size() && text[end] == 'm') {
                i = end;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void write_report(const char* format, std::va_list args) {
    if (!qv::ansi::colour_off()) {
        std::vfprintf(stderr, format, args);
        return;
    }
    std::string text = drop_colours(qv::vstrprintf(format, args));
    std::fwrite(text.data(), 1, text.size(), stderr);
}

// Lets step() hand loose arguments to write_report, which takes only a va_list.
void write_report_f(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_report(format, args);
    va_end(args);
}

}  // namespace

void report(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    write_report(format, args);
    va_end(args);
}

void debug(const char* format, ...) {
    if (!settings().verbose) return;
    std::va_list args;
    va_start(args, format);
    write_report(format, args);
    va_end(args);
}

void step(int n, const char* title_format, ...) {
    write_report_f(msg::kStep, n, msg::kSteps);
    std::va_list args;
    va_start(args, title_format);
    write_report(title_format, args);
    va_end(args);
}

void mkdir_p(const std::string& path) {
    qv::make_dirs(qv::cut_field(path, kPathMax));
}

void ensure_private_dir(const std::string& path) {
    // For "/a/b/c" this makes "/a/b" with the ordinary mode; only the last directory is private.
    mkdir_p(path.substr(0, path.rfind('/')));
    ::mkdir(path.c_str(), 0700);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at path is left alone, as is another user's
    // directory. Mode 0755 has bits in 077 and becomes 0700.
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077))
        ::chmod(path.c_str(), st.st_mode & 0700);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace unshare
