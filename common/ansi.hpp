// The terminal colours and styles of the suite's output, the one home of
// every escape sequence a program writes for them. They are written whether
// or not the output is a terminal, unless NO_COLOR is set and not empty, or
// standard output or error is the journal (the journal keeps lines with
// control bytes as blobs): then each of them is the empty text, and every
// message reads the same without them.
#pragma once

#include <cstdlib>

#include "common/service_manager.hpp"

namespace qv::ansi {

// True when NO_COLOR is set and not empty, or output goes to the journal.
inline bool colour_off() {
    const char* v = std::getenv("NO_COLOR");
    if (v != nullptr && v[0] != '\0') return true;
    return stream_is_journal(1) || stream_is_journal(2);
}

namespace detail {
inline const char* pick(const char* sequence) {
    return colour_off() ? "" : sequence;
}
}  // namespace detail

// Read from the environment once, when the program starts (before anything
// that is built from them in the same file).
inline const char* const kReset = detail::pick("\033[0m");
inline const char* const kBold = detail::pick("\033[1m");
inline const char* const kDim = detail::pick("\033[2m");
inline const char* const kRed = detail::pick("\033[31m");
inline const char* const kGreen = detail::pick("\033[32m");
inline const char* const kYellow = detail::pick("\033[33m");
inline const char* const kCyan = detail::pick("\033[36m");
inline const char* const kGrey = detail::pick("\033[90m");
// From the 256-colour palette: the headless runner's tool calls and results.
inline const char* const kOrange = detail::pick("\033[38;5;214m");
inline const char* const kLightGrey = detail::pick("\033[38;5;245m");

}  // namespace qv::ansi
