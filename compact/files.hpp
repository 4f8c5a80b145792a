// The compactor's file handling: reading its input whole, taking standard
// input through a temporary file, and replacing what it writes atomically.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace compact {

// The whole file, or none when it cannot be opened or read (or does not fit
// in memory).
std::optional<std::string> read_whole_file(const std::string& path);

enum class StdinError {
    none,
    cannot_create_temp,  // the temporary file cannot be created or filled
    cannot_read,         // standard input cannot be read, or its copy does not fit in memory
    cannot_load,         // the copy cannot be read back
};

// Copies standard input into a temporary file made with mkstemp in $TMPDIR
// (default /tmp) and reads it back. The file is unlinked as soon as it exists,
// so nothing is left behind on any path, an interrupt included. On an error
// the result is none and *error says which.
std::optional<std::string> read_stdin_through_temp(int in_fd, StdinError* error);

// Replaces the file at path with data: a temporary file in the same folder,
// renamed over it, so a failure leaves the old file whole. A symbolic link is
// followed (the file it names is replaced, the link stays) and a target that
// is not a regular file (a device, a pipe) is written in place.
bool replace_file(const std::string& path, std::string_view data, std::string* err);

}  // namespace compact
