// The gateway's request log: one line per request, the client's method and
// path shown with control bytes escaped. In the foreground the lines go to
// standard output in colour; a daemon appends them to ".quelvane/host.log".
// Lines gather in memory and are written once per round of the event loop.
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

    void add(std::string_view method, std::string_view path);
    void flush();

  private:
    bool foreground_;
    qv::UniqueFd file_;
    std::string buf_;
    std::int64_t stamp_second_ = -1;  // the second that stamp_ shows
    std::string stamp_;
};

}  // namespace host
