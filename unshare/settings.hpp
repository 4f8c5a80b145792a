// The process-wide settings of one quelvane-unshare invocation and the small
// report helpers every module uses.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <string>

namespace unshare {

struct Settings {
    bool verbose = false;
    bool home_given = false;
    std::string home;      // --home, cut to the path size
    std::string base_url;  // IMAGE_BASE_URL or the built-in default
    bool base_url_is_default = false;
    // The memory of the command line (argv[0] to the end of the last
    // argument), which a process that stays behind writes its title over.
    char* args = nullptr;
    std::size_t args_size = 0;
};

Settings& settings();

// Paths and the home hold at most this many bytes; longer values are cut.
inline constexpr std::size_t kPathMax = 4095;

// The built-in image distribution address.
inline constexpr const char* kDefaultBaseUrl = "https://images.quelvane.dev/container-images/";

// The runtime home: --home, else QUELVANE_HOME when set and not empty, else
// "$HOME/.quelvane" ("/tmp" standing in for an unset HOME).
std::string runtime_home();

// Formatted output on standard error; debug() only with the verbose flag.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The heading of progress step n of 5 followed by its title.
void step(int n, const char* title_format, ...) __attribute__((format(printf, 2, 3)));

// Creates path and every parent with mode 0755; errors are ignored, the next
// step that needs the directory finds out.
void mkdir_p(const std::string& path);

bool is_directory(const std::string& path);

// Creates path (mode 0700) when missing and takes group and others' access
// away from it when it is ours: what a run unpacks (an image's setuid
// programs among it) is reachable by no other user of the machine.
void ensure_private_dir(const std::string& path);

}  // namespace unshare
