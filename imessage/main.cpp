// quelvane-imessage: the bridge between macOS Messages and agent sessions.
// This file only reads the command line and hands over to the commands.
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/stop_signal.hpp"
#include "imessage/commands.hpp"
#include "imessage/messages.hpp"
#include "imessage/options.hpp"
#include "imessage/settings.hpp"

namespace {

// The format has a single %s, filled with the version. The text goes to standard error even for
// --help, which still exits with 0.
void usage() {
    std::fprintf(stderr, imessage::msg::kUsage, imessage::msg::kVersion);
}

}  // namespace

// Settings are loaded before any command runs, and each command's return value becomes the exit
// status. The signal setup also precedes the switch, so it holds for every command; with SIGPIPE
// ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
int main(int argc, char** argv) {
    using Action = imessage::CommandLine::Action;
    imessage::load_settings();
    qv::install_stop_handlers({SIGINT, SIGTERM});
    ::signal(SIGPIPE, SIG_IGN);
    // Skips the program name. With argc 0 both iterators equal argv, so the list is empty and the
    // action is usage.
    const imessage::CommandLine c =
        imessage::parse_command_line(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
    switch (c.action) {
        case Action::usage:
            usage();
            return 1;
        case Action::help:
            usage();
            return 0;
        case Action::version:
            std::printf(imessage::msg::kVersionLine, imessage::msg::kVersion);
            return 0;
        case Action::unknown:
            std::fprintf(stderr, imessage::msg::kUnknownCommand, c.word.c_str());
            usage();
            return 1;
        case Action::history_usage:
            std::fputs(imessage::msg::kHistoryUsage, stderr);
            return 1;
        case Action::send_usage:
            std::fputs(imessage::msg::kSendUsage, stderr);
            return 1;
        case Action::bad_limit:
            std::fprintf(stderr, imessage::msg::kBadLimit, c.word.c_str());
            return 1;
        case Action::status:
            return imessage::run_status();
        case Action::chats:
            return imessage::run_chats(c.limit);
        case Action::history:
            return imessage::run_history(c.handle, c.limit);
        case Action::send:
            return imessage::run_send(c.to, c.text);
        case Action::listen:
            return imessage::run_listen(c.session, c.resume);
    }
    // The switch has no default, so a compiler can warn about an unhandled Action; only a value
    // outside the listed cases gets here.
    return 1;
}
