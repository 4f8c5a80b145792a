// Fetching with curl (wget where curl is missing) and unpacking with tar,
// each run through the shell with every value single-quoted, in a process
// group of its own that a stop signal ends with the run.
#pragma once

// clang-format off
#include "unshare/sched_compat.hpp"
// clang-format on

#include <optional>
#include <string>

namespace unshare {

// Runs a command line with /bin/sh -c in a session of its own, its standard
// output going to our standard error (or collected into *out); the exit
// code, 128 + the signal, 127 when the shell cannot be started, or none when
// a stop signal ended it.
std::optional<int> run_shell(const std::string& command_line, std::string* out = nullptr);

// Fetches url into dest with curl, or wget when curl is not installed. The
// tools' progress and errors reach the user; a failure is reported with
// what went wrong (the HTTP status, the tool's exit code) and, when the
// built-in server is in use, where images come from.
bool download(const std::string& url, const std::string& dest);

// Fetches url into dest quietly (curl, else wget), as the listing does.
bool fetch_quiet(const std::string& url, const std::string& dest);

// Fetches a file that may not exist (an image's digest) quietly: curl, or
// wget when curl is not installed; one request either way.
bool fetch_optional(const std::string& url, const std::string& dest);

// Unpacks archive into dest (which exists). Owners come from the archive's
// numbers, not from this machine's user names; with a subordinate range tar
// runs in a user namespace with the container's mapping, so the owners are
// right inside the container. Device nodes under dev/ are left out: the
// container's /dev is its own.
bool unpack(const std::string& archive, const std::string& dest);

// The size the server announces for url (a HEAD request), none when it
// cannot be learned.
std::optional<long long> remote_size(const std::string& url);

}  // namespace unshare
