// send: a text to one recipient through Messages, with osascript.
#include "imessage/send.hpp"

#include <cstdio>

#include "common/process.hpp"
#include "common/text.hpp"
#include "imessage/commands.hpp"
#include "imessage/database.hpp"
#include "imessage/messages.hpp"

namespace imessage {

namespace {

constexpr std::size_t kMessageMax = 65535;
constexpr std::size_t kProgramMax = 8191;
constexpr char kLineFeed[] = "\" & (ASCII character 10) & \"";

// The number of bytes of the UTF-8 character that starts at text[i] (1 for a
// byte that does not start one), never beyond the end of the text.
std::size_t char_length(std::string_view text, std::size_t i) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(len, text.size() - i);
}

}  // namespace

std::string applescript_message(std::string_view message) {
    std::string out;
    for (std::size_t i = 0; i < message.size();) {
        std::size_t len = char_length(message, i);
        std::string_view piece = message.substr(i, len);
        std::string escaped;
        if (piece == "\"") escaped = "\\\"";
        else if (piece == "\\") escaped = "\\\\";
        else if (piece == "\n") escaped = kLineFeed;
        else escaped = piece;
        if (out.size() + escaped.size() > kMessageMax) break;
        out += escaped;
        i += len;
    }
    return out;
}

std::string applescript_recipient(std::string_view recipient) {
    std::string out;
    for (char c : recipient) {
        if (out.size() > 252) break;
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string send_program(std::string_view recipient, std::string_view message) {
    std::string program = "tell application \"Messages\"\n";
    program += "    set targetService to 1st service whose service type = iMessage\n";
    program += "    set targetBuddy to buddy \"" + applescript_recipient(recipient) + "\" of targetService\n";
    program += "    send \"" + applescript_message(message) + "\" to targetBuddy\n";
    program += "end tell";
    return qv::cut_field(program, kProgramMax);
}

int run_send(const std::string& recipient, const std::string& message) {
    if (!regular_file_exists(kOsascriptPath)) {
        std::fputs(msg::kNoOsascript, stderr);
        return 1;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    qv::SpawnOptions opts;
    opts.err_to_out = true;
    qv::RunResult result;
    int code = 127;  // what a shell reports for a program it cannot start
    if (qv::run({kOsascriptPath, "-e", send_program(recipient, message)}, opts, {}, &result))
        code = result.status.shell_code();
    if (code == 0) {
        std::fprintf(stderr, msg::kSent, recipient.c_str());
        return 0;
    }
    std::fprintf(stderr, msg::kSendFailed, recipient.c_str(), code);
    return 1;
}

}  // namespace imessage
