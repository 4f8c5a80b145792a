/*
 * Takes the program from its command line to one of two modes and returns that mode's exit status.
 * Options are parsed first, then the prompt is put together from standard input and -p, and the
 * checks follow. Each failed step prints a message and returns 1 before any mode starts. Signal
 * handling is installed last, so it is in place when a mode starts its work.
 */
#include "sdk/cli.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text.hpp"
#include "common/time.hpp"
#include "sdk/agent_mode.hpp"
#include "sdk/messages.hpp"
#include "sdk/options.hpp"
#include "sdk/print_mode.hpp"
#include "sdk/prompt.hpp"
#include "sdk/signals.hpp"

namespace sdk {

namespace {

constexpr std::size_t kSessionIdMax = 63;

void print_usage(const char* prog) {
    // The arguments must follow the order of the placeholders in kUsage; the last four names go to
    // the four examples.
    std::fprintf(stderr, msg::kUsage, msg::kVersionStamp, prog, msg::kDefaultImage, prog, prog, prog, prog);
}

}  // namespace

std::string make_session_id(std::time_t now, pid_t pid) {
    // The fallback has the same shape as a real time, and the process id still tells runs apart.
    std::string id = qv::local_time_text(now, "sdk_%04Y%m%d_%H%M%S").value_or("sdk_00000000_000000");
    qv::append_printf(id, "_%d", static_cast<int>(pid));
    return id;
}

int run(int argc, char** argv) {
    const char* prog = argc > 0 && argv[0] ? argv[0] : "quelvane-sdk";
    Options opts;
    ParseResult parsed =
        parse_options(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), &opts);
    // With argc 0 both ends are argv, which gives an empty list.
    switch (parsed.action) {
        case ParseResult::Action::help:
            print_usage(prog);
            return 0;
        case ParseResult::Action::version:
            std::printf(msg::kVersion, msg::kVersionStamp);
            return 0;
        case ParseResult::Action::unknown:
            std::fprintf(stderr, msg::kUnknownOption, parsed.word.c_str());
            print_usage(prog);
            return 1;
        case ParseResult::Action::run:
            break;
    }

    std::string input;
    // A terminal is not read here, as that would wait for typing.
    if (!::isatty(0)) input = read_prompt_input(0);
    std::optional<std::string> prompt = assemble_prompt(input, opts.prompt);
    if (!prompt) {
        std::fprintf(stderr, msg::kNoPrompt, prog);
        return 1;
    }

    // Checked in print mode as well, so a command line means the same
    // whichever mode wins.
    if (opts.agent && !opts.repo) {
        const char* url = std::getenv("AGENTS_REPO_URL");
        if (!url || !*url) {
            std::fputs(msg::kAgentNeedsRepo, stderr);
            return 1;
        }
    }

    if (opts.cwd && ::chdir(opts.cwd->c_str()) != 0) {
        std::fprintf(stderr, msg::kCannotChdir, opts.cwd->c_str(), std::strerror(errno));
        return 1;
    }

    std::string session_id = make_session_id(std::time(nullptr), ::getpid());
    if (opts.session_id) {
        // Cut before the check, so the name that is checked is the one used.
        session_id = qv::cut_field(*opts.session_id, kSessionIdMax);
        // The id names a folder below .quelvane/sessions and must stay there.
        if (!qv::is_plain_name(session_id)) {
            std::fputs(msg::kBadSessionId, stderr);
            return 1;
        }
    }

    signals::install();

    // Print mode wins when both are given.
    if (opts.print) return run_print_mode(opts, *prompt, session_id);
    if (opts.agent) return run_agent_mode(opts, *prompt, session_id);
    std::fputs(msg::kNoMode, stderr);
    return 1;
}

}  // namespace sdk
