// Talking to the service manager (systemd) that started a long-running loop:
// readiness and stop notices on NOTIFY_SOCKET, and whether a standard stream
// is the journal. Both are plain no-ops when the program was not started by a
// service manager.
#pragma once

#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace qv {

// Sends STATE ("READY=1", "STOPPING=1", ...) as one datagram to the socket
// NOTIFY_SOCKET names: a path, or an abstract name written with a leading
// '@'. False when the variable is unset or the datagram could not be sent;
// callers carry on either way.
bool notify_service_manager(std::string_view state);

// True when FD is the stream systemd connected to the journal: JOURNAL_STREAM
// holds "<device>:<inode>" of that stream, and FD still has both. A program
// whose output was redirected elsewhere by its own caller no longer matches.
inline bool stream_is_journal(int fd) {
    const char* v = std::getenv("JOURNAL_STREAM");
    if (v == nullptr || v[0] == '\0') return false;
    std::uintmax_t dev = 0, ino = 0;
    char extra = 0;
    if (std::sscanf(v, "%ju:%ju%c", &dev, &ino, &extra) != 2) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    return static_cast<std::uintmax_t>(st.st_dev) == dev && static_cast<std::uintmax_t>(st.st_ino) == ino;
}

}  // namespace qv
