// quelvane-tmux: picks the command from the first argument and hands it its
// arguments. Options are compared exactly.
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "tmux/commands.hpp"
#include "tmux/dashboard.hpp"
#include "tmux/messages.hpp"
#include "tmux/settings.hpp"

namespace {

// Returns the exit status, so it can share a conditional expression with the command functions.
int missing(const char* message) {
    std::fputs(message, stderr);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // A program starts in the "C" locale; this takes the character set from the environment before
    // any text is handled.
    std::setlocale(LC_ALL, "");
    // No command function below is passed a Settings object, so this precedes all of them, help
    // and version included.
    tmux::init_settings();

    std::string prog = argc > 0 ? argv[0] : "quelvane-tmux";
    // Must come before argv[1] is used and args is built: with argc 1, argv + 2 would lie beyond
    // argv + argc.
    if (argc < 2) return tmux::run_dashboard();
    std::string cmd = argv[1];
    // The arguments after the option.
    std::vector<std::string> args(argv + 2, argv + argc);

    if (cmd == "--help" || cmd == "-h") return tmux::cmd_help(prog);
    if (cmd == "--version") return tmux::cmd_version();
    if (cmd == "--list" || cmd == "--ls" || cmd == "--list-sessions")
        return tmux::cmd_list(!args.empty() && args[0] == "--json");
    if (cmd == "--projects") return tmux::cmd_projects();
    // The whole list is passed on, because a mode may follow the name. Commands given args[0]
    // alone ignore further arguments.
    if (cmd == "--new") return args.empty() ? missing(tmux::msg::kNewRequires) : tmux::cmd_new(args);
    if (cmd == "--kill") return args.empty() ? missing(tmux::msg::kKillRequires) : tmux::cmd_kill(args[0]);
    if (cmd == "--restart")
        return args.empty() ? missing(tmux::msg::kRestartRequires) : tmux::cmd_restart(args);
    if (cmd == "--peek" || cmd == "--capture")
        return args.empty() ? missing(tmux::msg::kPeekRequires) : tmux::cmd_capture(args[0], false);
    if (cmd == "--watch")
        return args.empty() ? missing(tmux::msg::kWatchRequires) : tmux::cmd_capture(args[0], true);
    if (cmd == "--send") {
        if (args.size() < 2) return missing(tmux::msg::kSendRequires);
        // The message stays a list of separate words here; joining them is left to cmd_send.
        return tmux::cmd_send(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (cmd == "--resume" || cmd == "--attach")
        return args.empty() ? missing(tmux::msg::kResumeRequires) : tmux::cmd_attach(args[0]);
    if (cmd == "--enter") return args.empty() ? missing(tmux::msg::kEnterRequires) : tmux::cmd_enter(args);
    return tmux::cmd_unknown(prog, cmd);
}
