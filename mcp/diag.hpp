// Diagnostic lines on standard error: "info: " lines only when verbose,
// "error: " lines always, each ending with a line feed.
#pragma once

#include <cstdio>

namespace mcp {

struct Diag {
    bool verbose = false;
    std::FILE* out = stderr;

    void info(const char* format, ...) const __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

}  // namespace mcp
