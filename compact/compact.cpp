/*
 * Maps the action that parse_args picked to an exit status: help, version and option errors end
 * here, and the run action goes on to the session or stream mode.
 */
#include "compact/compact.hpp"

#include <cstdio>
#include <new>

#include "compact/messages.hpp"

namespace compact {

namespace {

void print_usage(const std::string& prog) {
    const char* p = prog.c_str();
    // The number of p arguments has to match the %s places in kUsage.
    std::fprintf(stderr, msg::kUsage, p, p, p, p, p);
}

}  // namespace

int run(const std::string& prog, const std::vector<std::string>& args) {
    ParsedArgs parsed = parse_args(args);
    switch (parsed.action) {
        case ParsedArgs::Action::help:
            print_usage(prog);
            return 0;
        case ParsedArgs::Action::version:
            std::printf(msg::kVersion, QV_VERSION_STAMP);
            // Printed text may still sit in the buffer; flushing here turns a failed write into
            // status 1.
            return std::fflush(stdout) == 0 ? 0 : 1;
        case ParsedArgs::Action::keep_required:
            std::fputs(msg::kKeepRequired, stderr);
            print_usage(prog);
            return 1;
        case ParsedArgs::Action::unknown_option:
            std::fprintf(stderr, msg::kUnknownOption, parsed.unknown.c_str());
            print_usage(prog);
            return 1;
        case ParsedArgs::Action::run:
            break;
    }
    try {
        // A session takes precedence over input and output files given with it.
        if (parsed.options.session) return run_session(parsed.options);
        return run_stream(parsed.options);
    } catch (const std::bad_alloc&) {
        // Every file is replaced from a finished buffer, so running out of
        // memory never leaves a half-written target.
        std::fputs(msg::kOutOfMemory, stderr);
        return 1;
    }
}

}  // namespace compact
