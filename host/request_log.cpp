#include "host/request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "common/io.hpp"
#include "common/terminal_text.hpp"
#include "common/text.hpp"
#include "host/gateway_time.hpp"
#include "host/messages.hpp"

namespace host {

RequestLog::RequestLog(bool foreground) : foreground_(foreground) {
    if (!foreground_)
        file_.reset(::open(kRequestLogPath, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
}

void RequestLog::add(std::string_view method, std::string_view path) {
    if (!foreground_ && !file_) return;
    std::int64_t now = now_seconds();
    if (now != stamp_second_) {
        stamp_second_ = now;
        stamp_ = gateway_timestamp(now).text;
    }
    // Method and path are the client's, refused requests' too: shown
    // terminal-safe, in the file as on the screen.
    std::string m = qv::visible(method), p = qv::visible(path);
    if (foreground_) {
        qv::append_printf(buf_, msg::kRequestLog, msg::kDim, stamp_.c_str(), msg::kReset, msg::kGreen,
                          m.c_str(), msg::kReset, p.c_str());
    } else {
        qv::append_printf(buf_, msg::kRequestLogFile, stamp_.c_str(), m.c_str(), p.c_str());
    }
}

void RequestLog::flush() {
    if (buf_.empty()) return;
    qv::write_all(foreground_ ? STDOUT_FILENO : file_.get(), buf_);
    buf_.clear();
}

}  // namespace host
