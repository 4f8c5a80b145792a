/*
 * Gathers formatted request lines in one buffer and writes them together, once 16384 bytes are
 * held or the oldest line is 50 ms old. The caller brings the clock: add notes when the first line
 * came, due_in_ms turns that into a waiting time, and flush_if_due writes when it has passed. No
 * destructor writes the buffer, so the owner must call flush before letting go of the object.
 */
#include "host/request_log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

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

namespace {

constexpr std::size_t kDueBytes = 16384;
constexpr std::int64_t kDueMs = 50;

}  // namespace

void RequestLog::add(std::string_view method, std::string_view path, std::int64_t now_ms) {
    if (!foreground_ && !file_) return;
    if (buf_.empty()) first_ms_ = now_ms;
    std::int64_t now = now_seconds();
    // The printed time has whole seconds, so it is formatted anew when the second changes and
    // reused for other requests within it.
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
        // "<time> <method, padded to 4> <path>": the line on the screen
        // without its colours.
        buf_ += stamp_;
        buf_ += ' ';
        buf_ += m;
        if (m.size() < 4) buf_.append(4 - m.size(), ' ');
        buf_ += ' ';
        buf_ += p;
        buf_ += '\n';
    }
}

void RequestLog::flush_if_due(std::int64_t now_ms) {
    if (!buf_.empty() && (buf_.size() >= kDueBytes || now_ms - first_ms_ >= kDueMs)) flush();
}

int RequestLog::due_in_ms(std::int64_t now_ms) const {
    if (buf_.empty()) return -1;
    // With the first line added at 1000, a call at 1020 gives 30 and one at 1060 gives 0.
    return static_cast<int>(std::max<std::int64_t>(0, first_ms_ + kDueMs - now_ms));
}

void RequestLog::flush() {
    if (buf_.empty()) return;
    qv::write_all(foreground_ ? STDOUT_FILENO : file_.get(), buf_);
    buf_.clear();
}

}  // namespace host
