/*
 * Formats a diagnostic with its coloured head into one string and writes it at once; info returns
 * early unless verbose is on.
 */
#include "mcp/diag.hpp"

#include <cstdarg>
#include <string>

#include "common/text.hpp"
#include "mcp/messages.hpp"

namespace mcp {

namespace {

void emit(std::FILE* out, const char* colour, const char* format, std::va_list args) {
    // The head is chosen by comparing pointers, so info must pass msg::kDim itself, not an equal
    // text.
    std::string line = qv::strprintf(colour == msg::kDim ? msg::kInfoHead : msg::kErrorHead, colour, msg::kReset);
    line += qv::vstrprintf(format, args);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), out);
    std::fflush(out);
}

}  // namespace

void Diag::info(const char* format, ...) const {
    if (!verbose) return;
    std::va_list args;
    va_start(args, format);
    emit(out, msg::kDim, format, args);
    va_end(args);
}

void Diag::error(const char* format, ...) const {
    std::va_list args;
    va_start(args, format);
    emit(out, msg::kRed, format, args);
    va_end(args);
}

}  // namespace mcp
