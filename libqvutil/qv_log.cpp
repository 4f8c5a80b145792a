/*
 * Formats leveled log lines and sends them to one process-wide destination. A write call first
 * tests the level, then builds the head from time stamp and level name, adds the formatted message
 * and hands the finished string to emit, which writes and flushes it. The level, the open file and
 * its path sit in one LogState that writers, setters and the open and close calls share without a
 * lock, so calls must stay on one thread. An empty file handle stands for standard error, so
 * closing the file is enough to redirect later lines.
 */
#include "libqvutil/qv_log.hpp"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "common/fd.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "libqvutil/qv_internal.hpp"
#include "libqvutil/qv_time.hpp"

namespace {

// The log path is a field of 511 bytes.
constexpr std::size_t kPathMax = 511;

struct LogState {
    unsigned level = static_cast<unsigned>(qv_log_level::info);
    qv::UniqueFile file;  // empty: standard error
    std::string path;
};

LogState& state() {
    // Built on first use, so a log call made while another module's statics are being initialized
    // finds it ready.
    static LogState s;
    return s;
}

FILE* destination() {
    FILE* f = state().file.get();
    return f ? f : stderr;
}

// Local time of day with milliseconds; "00:00:00.000" when the local time
// cannot be computed.
std::string stamp() {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    auto clock = qv::local_time_text(tv.tv_sec, "%H:%M:%S");
    if (!clock) return "00:00:00.000";
    // tv_usec stays below 1000000, so the division gives 0 to 999 and fits three digits: 45678
    // microseconds become ".045".
    return qv::strprintf("%s.%03d", clock->c_str(), static_cast<int>(tv.tv_usec / 1000));
}

const char* base_name(const char* path) {
    if (!path) return "?";
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// One write per line, flushed, so a reader of the log file sees every line as
// soon as it is written and lines of different processes do not interleave.
void emit(std::string line) {
    line += '\n';
    FILE* out = destination();
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace

std::string qvutil::log_stamp() { return stamp(); }

bool qv_log_enabled(qv_log_level level) {
    return static_cast<unsigned>(level) <= state().level;
}

void qv_log_write(qv_log_level level, const char* fmt, ...) {
    if (!qv_log_enabled(level)) return;
    std::string line = qv::strprintf("[%s] %s: ", stamp().c_str(), qv_log_level_name(level));
    va_list args;
    va_start(args, fmt);
    line += qv::vstrprintf(fmt, args);
    va_end(args);
    emit(std::move(line));
}

void qv_log_write_at(qv_log_level level, const char* file, int line_no, const char* fmt, ...) {
    if (!qv_log_enabled(level)) return;
    std::string line = qv::strprintf("[%s] %s [%s:%d]: ", stamp().c_str(), qv_log_level_name(level),
                                     base_name(file), line_no);
    va_list args;
    va_start(args, fmt);
    line += qv::vstrprintf(fmt, args);
    va_end(args);
    emit(std::move(line));
}

void qv_log_set_level(unsigned level) {
    // The range check keeps the cast in qv_log_get_level within the enumerators.
    if (level <= static_cast<unsigned>(qv_log_level::trace)) state().level = level;
}

void qv_log_set_level(qv_log_level level) {
    qv_log_set_level(static_cast<unsigned>(level));
}

qv_log_level qv_log_get_level() {
    return static_cast<qv_log_level>(state().level);
}

const char* qv_log_level_name(unsigned level) {
    static const char* const names[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
    return level < 5 ? names[level] : "?????";
}

const char* qv_log_level_name(qv_log_level level) {
    return qv_log_level_name(static_cast<unsigned>(level));
}

int qv_log_open(std::optional<std::string_view> path) {
    // The old file is closed before the new one is tried, which is why a failed open ends on
    // standard error and not on the old file.
    qv_log_close();
    if (!path) return 0;
    std::string p(*path);
    // "e": the log file is not inherited by programs the library starts.
    qv::UniqueFile f(std::fopen(p.c_str(), "ae"));
    if (!f) return -1;
    LogState& s = state();
    s.file = std::move(f);
    // fopen got the full path; only the copy that qv_log_path reports is cut.
    s.path = qv::cut_field(p, kPathMax);
    std::fprintf(s.file.get(), "\n# Log session started: %s\n", qv_time_datetime().c_str());
    std::fflush(s.file.get());
    return 0;
}

std::optional<std::string> qv_log_path() {
    const LogState& s = state();
    if (!s.file) return std::nullopt;
    return s.path;
}

void qv_log_close() {
    LogState& s = state();
    s.file.reset();
    s.path.clear();
}
