// The library's seams: pieces that its modules share and that tests and the
// fuzz target drive directly (the configuration line parser, the program
// directory search with its inputs made explicit, the system folders of the
// configuration fallback, the random device). Not for programs.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qvutil {

// --- configuration lines ---------------------------------------------------

// Reads a configuration file the way its format is defined: in pieces of at
// most 1023 bytes, each ending after a line feed or at that limit (a longer
// line becomes several pieces).
void config_read_pieces(FILE* in, const std::function<void(std::string_view piece)>& fn);

// Parses one piece: false for a comment ('#' first), an empty line, a line
// without '=' or with an empty key. Otherwise the key is the text before the
// first '=' without leading blanks and tabs, the value everything after it up
// to the first CR or LF, kept exactly. Key and value are cut to 63 and 511
// bytes; a NUL ends the piece's text.
bool config_parse_line(std::string_view piece, std::string* key, std::string* value);

// The folders tried, in order, when the program's folder is "." and brought
// no configuration: "/usr/local/bin" and "/usr/bin" unless a test set others.
void set_config_fallback_dirs(std::vector<std::string> dirs);
const std::vector<std::string>& config_fallback_dirs();

// The text a value of key shows in log lines: values of keys ending in
// "_API_KEY" are masked.
std::string config_log_value(std::string_view key, std::string_view value);

// --- program directory -----------------------------------------------------

struct ExeDirSources {
    std::string exe_link = "/proc/self/exe";
    std::string cmdline = "/proc/self/cmdline";
    std::optional<std::string> path;  // the value of PATH; none when unset
};

// The search of qv_exe_dir over explicit inputs.
int exe_dir_search(const ExeDirSources& src, char* buf, std::size_t size);

// Forgets the cached temporary directory, so the next qv_temp_dir reads
// TMPDIR again.
void reset_temp_dir_cache();

// --- random source ---------------------------------------------------------

// The device qv_random_bytes reads ("/dev/urandom").
void set_random_device(std::string path);

// The word lists of friendly names.
std::span<const char* const> friendly_adjectives();
std::span<const char* const> friendly_surnames();

// --- time stamp of log lines and trace records --------------------------------

// Local time of day with milliseconds, "HH:MM:SS.mmm"; "00:00:00.000" when
// the local time cannot be computed.
std::string log_stamp();

}  // namespace qvutil
