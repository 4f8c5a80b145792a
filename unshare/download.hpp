// Fetching with curl (wget as the fall-back) and unpacking with tar, each
// run through the shell with every value single-quoted.
#pragma once

#include "unshare/sched_compat.hpp"

#include <optional>
#include <string>

namespace unshare {

// Runs a command line with /bin/sh -c, its standard output going to our
// standard error; the exit code, or
// 128 + the signal, or 127 when the shell cannot be started.
int run_shell(const std::string& command_line);

// Fetches url into dest with curl, else wget. Prints the tools' progress and,
// when both fail, the advice to install curl.
bool download(const std::string& url, const std::string& dest);

// Fetches url into dest quietly (curl, else wget), as the listing does.
bool fetch_quiet(const std::string& url, const std::string& dest);

// Unpacks archive into dest (created first). Device nodes under /dev are
// left out: the container's /dev is its own, and an unprivileged user could
// not create them anyway.
bool unpack(const std::string& archive, const std::string& dest);

// The size the server announces for url (a HEAD request), none when it
// cannot be learned.
std::optional<long long> remote_size(const std::string& url);

}  // namespace unshare
