// quelvane-imessage: the bridge between macOS Messages and agent sessions.
// This file only reads the command line and hands over to the commands.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/stop_signal.hpp"
#include "common/text.hpp"
#include "imessage/commands.hpp"
#include "imessage/messages.hpp"
#include "imessage/settings.hpp"

namespace {

// The value of the last "<name> <value>" pair among argv[from...]; a lone
// option at the end and every other argument are skipped.
std::optional<std::string> option_value(int argc, char** argv, int from, const char* name) {
    std::optional<std::string> value;
    for (int i = from; i < argc; ++i) {
        if (std::strcmp(argv[i], name) == 0 && i + 1 < argc) value = argv[++i];
    }
    return value;
}

int limit_option(int argc, char** argv, int from, int fallback) {
    auto value = option_value(argc, argv, from, "--limit");
    if (!value) return fallback;
    long long n = qv::leading_int(*value);
    if (n > 2147483647LL) return 2147483647;
    if (n < -2147483647LL) return -2147483647;
    return static_cast<int>(n);
}

void usage() { std::fprintf(stderr, imessage::msg::kUsage, imessage::msg::kVersion); }

}  // namespace

int main(int argc, char** argv) {
    imessage::load_settings();
    qv::install_stop_handlers({SIGINT, SIGTERM});
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        usage();
        return 1;
    }
    std::string command = argv[1];
    if (command == "-v" || command == "--version") {
        std::printf(imessage::msg::kVersionLine, imessage::msg::kVersion);
        return 0;
    }
    if (command == "-h" || command == "--help") {
        usage();
        return 0;
    }
    if (command == "status") return imessage::run_status();
    if (command == "chats") return imessage::run_chats(limit_option(argc, argv, 2, 10));
    if (command == "history") {
        if (argc < 3) {
            std::fputs(imessage::msg::kHistoryUsage, stderr);
            return 1;
        }
        return imessage::run_history(argv[2], limit_option(argc, argv, 3, 20));
    }
    if (command == "send") {
        if (argc < 4) {
            std::fputs(imessage::msg::kSendUsage, stderr);
            return 1;
        }
        return imessage::run_send(argv[2], argv[3]);
    }
    if (command == "listen") return imessage::run_listen(option_value(argc, argv, 2, "--session"));
    std::fprintf(stderr, imessage::msg::kUnknownCommand, argv[1]);
    usage();
    return 1;
}
