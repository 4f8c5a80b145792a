// quelvane-host: the session gateway server and its client. The first word
// decides the command.
#include <cstdio>
#include <string_view>
#include <vector>

#include "host/client.hpp"
#include "host/http_server.hpp"
#include "host/messages.hpp"

int main(int argc, char** argv) {
    using namespace host;
    // Skips the program name. The views point into argv, which stays valid until main returns.
    std::vector<std::string_view> words(argv + 1, argv + argc);
    // A missing command prints the same text as help but returns 1, so a script can notice it;
    // this check also makes words[0] valid below.
    if (words.empty()) {
        std::fputs(usage_text().c_str(), stdout);
        return 1;
    }
    std::string_view cmd = words[0];
    Words rest(words.begin() + 1, words.end());
    if (cmd == "-h" || cmd == "--help" || cmd == "help") {
        std::fputs(usage_text().c_str(), stdout);
        return 0;
    }
    if (cmd == "--version" || cmd == "-v") {
        std::printf(msg::kVersionLine, msg::kVersion);
        return 0;
    }
    if (cmd == "serve") {
        ServeOptions options;
        if (!parse_serve_args(rest, &options)) {
            std::fprintf(stderr, msg::kInvalidPort, msg::kRed, msg::kReset);
            return 1;
        }
        // In the foreground this returns only after the server has stopped; with --daemon the
        // parent returns once the child is serving.
        return serve(options);
    }
    if (cmd == "list" || cmd == "ls") return cmd_list(rest);
    if (cmd == "status") return cmd_status(rest);
    if (cmd == "events") return cmd_events(rest);
    if (cmd == "stop") return cmd_stop();
    if (cmd == "--register") return cmd_register(rest);
    if (cmd == "message") return cmd_message(rest);
    if (cmd == "--event") return cmd_event(rest);
    // argv[1] is the same word as cmd, but NUL-terminated as a printf string must be, which a
    // string_view does not promise.
    std::fprintf(stderr, msg::kUnknownCommand, msg::kRed, msg::kReset, argv[1]);
    std::fputs(msg::kRunHelp, stderr);
    return 1;
}
