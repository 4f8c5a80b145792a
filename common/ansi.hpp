// The terminal colours of the suite's output. They are written whether or
// not the output is a terminal.
#pragma once

namespace qv::ansi {

inline constexpr const char* kReset = "\033[0m";
inline constexpr const char* kBold = "\033[1m";
inline constexpr const char* kDim = "\033[2m";
inline constexpr const char* kRed = "\033[31m";
inline constexpr const char* kGreen = "\033[32m";
inline constexpr const char* kYellow = "\033[33m";
inline constexpr const char* kCyan = "\033[36m";
inline constexpr const char* kGrey = "\033[90m";

}  // namespace qv::ansi
