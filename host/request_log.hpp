// The gateway's request log: one line per request, the client's method and
// path shown with control bytes escaped. In the foreground the lines go to
// standard output in colour; a daemon appends them to ".quelvane/host.log".
// Lines gather in memory and are written together, a little later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/fd.hpp"

namespace host {

inline constexpr const char* kRequestLogPath = ".quelvane/host.log";

class RequestLog {
  public:
    // foreground: standard output; else the log file, opened for appending
    // (without following a link). Without the file the lines are dropped.
    explicit RequestLog(bool foreground);

    void add(std::string_view method, std::string_view path, std::int64_t now_ms);
    // Writes the gathered lines once they are due: kDueBytes of them, or the
    // oldest kDueMs old. A busy gateway writes a few times a second rather
    // than once per round; a quiet one within kDueMs of a request.
    void flush_if_due(std::int64_t now_ms);
    // Milliseconds until the gathered lines are due; -1 when there are none.
    int due_in_ms(std::int64_t now_ms) const;
    void flush();

  private:
    bool foreground_;
    qv::UniqueFd file_;
    std::string buf_;
    std::int64_t first_ms_ = 0;  // when the oldest gathered line was added
    std::int64_t stamp_second_ = -1;  // the second that stamp_ shows
    std::string stamp_;
};

}  // namespace host
