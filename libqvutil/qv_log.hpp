// The library's leveled diagnostic log. A line is "[HH:MM:SS.mmm] LEVEL: msg"
// (or "[HH:MM:SS.mmm] LEVEL [file:line]: msg" for located lines) on standard
// error, or appended to a log file once one is opened. The level and the
// destination are process-wide; calls come from one thread.
//
// Library modules log through the QV_LOG_* macros, which name the source file
// and line. Programs' user-facing output never goes through here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A lower value is more severe. A message is written when its level is at most
// the current level (initially info).
enum class qv_log_level : unsigned { error = 0, warn = 1, info = 2, debug = 3, trace = 4 };

// Writes one line "[stamp] NAME: <formatted message>" if the level passes.
void qv_log_write(qv_log_level level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// As qv_log_write with the head "[stamp] NAME [file:line]: ". Only the base
// name of file is shown (after the last '/' or '\\'); a null file shows "?".
void qv_log_write_at(qv_log_level level, const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// True when a message of this level would be written.
bool qv_log_enabled(qv_log_level level);

// Sets the current level; a value above 4 is ignored.
void qv_log_set_level(unsigned level);
void qv_log_set_level(qv_log_level level);
qv_log_level qv_log_get_level();

// "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE" (always five characters);
// "?????" for a value above 4.
const char* qv_log_level_name(unsigned level);
const char* qv_log_level_name(qv_log_level level);

// Closes the current log file (if any), then appends every later line to
// path, starting with a "# Log session started: <date time>" header. With none,
// lines go to standard error again and 0 is returned. -1 when the file cannot
// be opened; lines then go to standard error.
int qv_log_open(std::optional<std::string_view> path);

// The path of the open log file, none while lines go to standard error.
std::optional<std::string> qv_log_path();

// Closes the log file; later lines go to standard error.
void qv_log_close();

// Reloads the configuration store (see qv_config.hpp) from dir, or from the
// program's directory with none, and sets the level from LOG_LEVEL: "ERROR"
// or "0", "WARN" or "1", "INFO" or "2", "DEBUG" or "3", "TRACE" or "4" (exact
// case); any other value sets info. When the program's directory cannot be
// found, nothing changes. Discards configuration values set in memory.
void qv_log_init(std::optional<std::string_view> dir = std::nullopt);

// Located log lines for library and program code. Arguments are evaluated
// only when the level passes.
#define QV_LOG_AT_(level, ...)                                                              \
    do {                                                                                    \
        if (qv_log_enabled(level)) qv_log_write_at(level, __FILE__, __LINE__, __VA_ARGS__); \
    } while (0)
#define QV_LOG_ERROR(...) QV_LOG_AT_(qv_log_level::error, __VA_ARGS__)
#define QV_LOG_WARN(...) QV_LOG_AT_(qv_log_level::warn, __VA_ARGS__)
#define QV_LOG_INFO(...) QV_LOG_AT_(qv_log_level::info, __VA_ARGS__)
#define QV_LOG_DEBUG(...) QV_LOG_AT_(qv_log_level::debug, __VA_ARGS__)
#define QV_LOG_TRACE(...) QV_LOG_AT_(qv_log_level::trace, __VA_ARGS__)
