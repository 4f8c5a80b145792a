/*
 * Turns the argument list into an App and runs one command on it. Options are read first and only
 * up to the first word that is none of them; the configuration is then loaded and checked, and the
 * command gets the remaining words. Its return value becomes the exit status.
 */
#include "mcp/cli.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "mcp/app.hpp"
#include "mcp/config.hpp"
#include "mcp/messages.hpp"
#include "mcp/server_file.hpp"

#ifndef QV_VERSION_STAMP
#define QV_VERSION_STAMP "unknown"
#endif

namespace mcp {

namespace {

void print_usage() {
    std::fprintf(stderr, msg::kUsage, msg::kBold, msg::kReset, msg::kBold, msg::kReset, msg::kBold, msg::kReset,
                 msg::kBold, msg::kReset, msg::kBold, msg::kReset, msg::kBold, msg::kReset, QV_VERSION_STAMP);
}

}  // namespace

int run(int argc, char** argv) {
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.empty()) {
        print_usage();
        return 1;
    }
    App app;
    LoadOptions load;
    std::size_t i = 0;
    // Stops at the command word and leaves i on it, so options after it go to the command
    // untouched. A --config or --mcp-file with no word behind it also ends the loop and is then
    // taken for the command.
    for (; i < a.size(); ++i) {
        const std::string& arg = a[i];
        if (arg == "--json") {
            app.json = true;
        } else if (arg == "-v" || arg == "--verbose") {
            app.diag.verbose = true;
        } else if ((arg == "--config" || arg == "--mcp-file") && i + 1 < a.size()) {
            (arg == "--config" ? load.config_path : load.mcp_file_path) = a[++i];
        } else if (arg == "-h" || arg == "--help") {
            print_usage();
            return 0;
        } else if (arg == "--version") {
            std::printf(msg::kVersionLine, QV_VERSION_STAMP);
            return 0;
        } else {
            break;
        }
    }
    // Without a command word the first argument is taken for one, so
    // "quelvane-mcp --json" reports "--json" as the unknown command.
    std::string command = i < a.size() ? a[i] : a[0];
    std::vector<std::string> rest;
    // For "-v list x", i is 1: the command is "list" and rest holds only "x".
    if (i < a.size()) rest.assign(a.begin() + static_cast<long>(i) + 1, a.end());

    // Has to follow the option loop, which sets the paths in load and the verbose flag that the
    // loading messages depend on.
    app.cfg = load_config(load, app.diag);
    if (!check_external_config(app.cfg, app.diag)) return 1;

    if (command == "list") return cmd_list(app, rest);
    if (command == "discover") return cmd_discover(app, rest);
    if (command == "call") return cmd_call(app, rest);
    if (command == "info") return cmd_info(app, rest);
    if (command == "test") return cmd_test(app, rest);
    app.diag.error(msg::kUnknownCommand, command.c_str());
    print_usage();
    return 1;
}

}  // namespace mcp
